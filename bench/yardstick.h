// What ancestry-bound and ancestry-paths share: the rows that they write as the floor does
// around their own (the initial nodes' rows and the last one, all zeros), the store of a
// query's two rows with the same streaming stores, and the list read of a parent.
#pragma once

#include <algorithm>
#include <cstdint>

#include "ancestors.h"
#include "queries.h"
#include "trace.h"
#include "tree.h"

namespace bench {

// The 16-byte blocks of a row, for stream_copy.
inline constexpr size_t row_blocks = ancestry::levels * sizeof(int32_t) / 16;

namespace internal {
alignas(16) inline constexpr int32_t zero_row[ancestry::levels] = {};
}  // namespace internal

// Returns where the parent of vertex v is read at query k: v's list entry where v is a node
// of an earlier query, else a 0.
inline const int32_t* parent_entry(const int32_t* list, int32_t v, int32_t k) {
  static constexpr int32_t none = 0;
  return ancestry::created_before(v, k) ? list + ancestry::creating_query(v) : &none;
}

// Writes row to both rows of query k in the table whose entries start at e, as the fill does.
inline void store_query_rows(int32_t* e, int32_t k, const int32_t* row) {
  ancestry::internal::store_both_rows(e + ancestry::levels * int64_t{ancestry::first_node(k)}, row);
}

// Writes the initial nodes' rows of anc and traces those from row 1.
inline void write_initial_rows(ancestry::table& anc, ancestry::trace_writer& out) {
  const int64_t shallow = std::min<int64_t>(anc.rows, ancestry::initial_nodes);
  for (int64_t r = 0; r < shallow; ++r)
    ancestry::stream_copy(anc.entry.get() + ancestry::levels * r, internal::zero_row, row_blocks);
  if (shallow > 1) ancestry::trace_rows(out, shallow - 1);
}

// Writes and traces the last row of anc where it is not an initial node's, ends the
// streaming stores and flushes out. Returns 0, or prints a message as program and returns
// the exit status.
inline int finish_table(const char* program, ancestry::table& anc, ancestry::trace_writer& out) {
  int32_t* const e = anc.entry.get();
  if (anc.rows > ancestry::initial_nodes) {
    ancestry::stream_copy(e + ancestry::levels * (anc.rows - 1), internal::zero_row, row_blocks);
    ancestry::trace_rows(out, 1);
  }
  ancestry::stream_fence();
  // Keeps the table's stores from being optimised away: nothing in these programs reads it.
  asm volatile("" : : "r"(e) : "memory");
  if (!ancestry::flush(out)) return fail(program, "cannot write standard output", out.out.error);
  return 0;
}

}  // namespace bench
