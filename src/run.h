// The run sequence: read the count, load the tree, read the queries, grow the tree,
// allocate the table and fill it with its trace, and the failures that end a run early.
#pragma once

#include <cstdint>
#include <vector>

#include "ancestors.h"
#include "system.h"
#include "trace.h"
#include "tree.h"

namespace ancestry {

// The largest count whose row count 2Q+5 fits in 32 bits.
inline constexpr int32_t max_count = 1073741821;

// The query vertices in input order; in huge pages, since the fill reads it at random.
using query_list = std::vector<int32_t, huge_allocator<int32_t>>;

// Returns the bytes of the query list of count Q.
inline uint64_t query_list_bytes(int32_t Q) {
  return Q > 0 ? static_cast<uint64_t>(Q) * sizeof(int32_t) : 0;
}

// Everything a run keeps, from the phase that creates it until the process ends.
struct run_state {
  int32_t Q = 0;  // the count, 0 until a read stores one
  int32_t X = 0;  // the query vertex last read, 0 until a read stores one
  query_list Qs;
  tree_stores stores;     // T, par and depth; par borrows Qs
  query_entries entries;  // the depths that the growth writes, until the fill takes them over
  table anc;
};

// What tells apart the programs that run the sequence.
struct run_options {
  const char* program = "ancestry";  // the name that its messages begin with
  // The memory it allocates once the fill has ended and given back its own, beside the
  // table and the query list: a block (os::allocate_block) of block_bytes_per_query bytes a
  // query where there are queries, and bytes_fixed beside it.
  uint64_t block_bytes_per_query = 0;
  uint64_t bytes_fixed = 0;
};

// The memory a run takes at its peak, in the terms of each kind of limit on it.
using memory_need = os::memory_terms;

// Returns the peak memory of a run of count Q on a system of pages p (this program's own,
// the reader's, the query list's, the tree's, the table's and the fill's, or in place of
// the fill's what options add), with what the blocks' alignment reserves in the address
// space.
memory_need bytes_needed(int32_t Q, const run_options& options = {},
                         const os::page_sizes& p = os::pages());

// Fills anc from the grown stores t a group at a time, writing each group's trace lines to
// trace where it is not null, until the table is full or a write has failed. The fill's
// state (entries, where the growth wrote the depths and which the fill takes over, and its
// buffer of recent rows) is freed on return.
void fill_and_trace(table& anc, const tree_stores& t, query_entries entries, trace_writer* trace);

// Runs every phase on s, reading in_fd and writing the trace to out_fd (no trace when
// out_fd < 0). Returns the exit status: 0, or 1 after a message on standard error.
int run(run_state& s, int in_fd, int out_fd, const run_options& options = {});

// Writes the message that an allocation failed in a run of count Q, and returns 1.
int fail_allocation(int32_t Q, const run_options& options);

}  // namespace ancestry
