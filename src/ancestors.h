// The ancestor table and the trace lines written while it is filled.
#pragma once

#include <cstddef>
#include <cstdint>

#include "memory.h"
#include "trace.h"
#include "tree.h"

namespace ancestry {

inline constexpr int levels = 20;

namespace internal {

// Tuning: the queries whose rows are filled together, level by level. Their reads of
// other rows are independent within a level, so their cache misses overlap. A power of two.
inline constexpr int32_t group_queries = 128;

// Tuning: the latest queries whose rows are also kept in a small buffer, so that a read
// of a near ancestor comes from there and not from the table. A power of two, at least
// twice group_queries.
inline constexpr int32_t recent_queries = 4096;
static_assert((recent_queries & (recent_queries - 1)) == 0 && recent_queries >= 2 * group_queries &&
              (group_queries & (group_queries - 1)) == 0);

}  // namespace internal

// The table `anc`: `rows` rows of 20 entries in one row-major block; row r, level j is
// entry 20 * r + j, the ancestor 2^j steps up from node r or 0.
struct table {
  huge_array<int32_t> entry;
  int64_t rows = 0;
};

// Returns the row count 2Q+5 of count Q, or 0 where that is below 1.
int64_t table_rows(int32_t Q);

// Returns the bytes of a table of `rows` rows.
inline uint64_t table_bytes(int64_t rows) {
  return static_cast<uint64_t>(rows) * levels * sizeof(int32_t);
}

// Allocates a table of `rows` rows, its pages mapped now (see map_now) and its entries
// still to be written.
table make_table(int64_t rows);

// The memory that fill_table allocates beside the table.
extern const uint64_t fill_buffer_bytes;

// Fills rows 1 .. rows-1 of anc from par and depth (read through lookup-or-insert), after
// setting row 0 to 0, and traces each row in increasing order (when trace is not null).
// Stops early when a write fails. Takes t's depth array for its own use (take_depths).
void fill_table(table& anc, tree_stores& t, trace_writer* trace);

}  // namespace ancestry
