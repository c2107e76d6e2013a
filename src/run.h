// The run sequence: read the count, load the tree, read the queries, grow the tree,
// allocate the table and fill it with its trace, and the failures that end a run early.
#pragma once

#include <cstdint>
#include <vector>

#include "ancestors.h"
#include "trace.h"
#include "tree.h"

namespace ancestry {

// The largest count whose row count 2Q+5 fits in 32 bits.
inline constexpr int32_t max_count = 1073741821;

// The query vertices in input order; in huge pages, since the fill reads it at random.
using query_list = std::vector<int32_t, huge_allocator<int32_t>>;

// Everything a run keeps, from the phase that creates it until the process ends.
struct run_state {
  int32_t Q = 0;  // the count, 0 until a read stores one
  int32_t X = 0;  // the query vertex last read, 0 until a read stores one
  query_list Qs;
  tree_stores stores;  // T, par and depth; par borrows Qs
  depth_array depths;  // the depths that the growth writes, until the fill takes them over
  table anc;
  fill_state fill;  // the fill of anc, a group of queries at a time
};

// What tells apart the programs that run the sequence.
struct run_options {
  const char* program = "ancestry";  // the name that its messages begin with
  uint64_t bytes_per_query = 0;      // the memory it needs beyond the run's own, per query
  uint64_t bytes_fixed = 0;          // and beside that
};

// Returns the bytes that a run of count Q takes (the table, the stores, the query list and
// the buffers), with what options add.
uint64_t bytes_needed(int32_t Q, const run_options& options = {});

// Returns the most memory this process can have: the least of its address-space and
// data limits, the machine's memory plus swap, and memory_limit_under("") (its cgroups'
// limits and the memory and swap still available).
uint64_t bytes_available();

// Runs every phase on s, reading in_fd and writing the trace to out_fd (no trace when
// out_fd < 0). Returns the exit status: 0, or 1 after a message on standard error.
int run(run_state& s, int in_fd, int out_fd, const run_options& options = {});

// Writes the message that an allocation failed in a run of count Q, and returns 1.
int fail_allocation(int32_t Q, const run_options& options);

}  // namespace ancestry
