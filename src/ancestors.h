// The ancestor table and the trace lines written while it is filled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "memory.h"
#include "tree.h"

namespace ancestry {

inline constexpr int levels = 20;

namespace internal {

#ifndef ANCESTRY_SMALL_TUNING
// Tuning: the queries whose rows are filled together, level by level. Their reads of
// other rows are independent within a level, so their cache misses overlap. A power of two.
inline constexpr int32_t group_queries = 128;

// Tuning: the latest queries whose rows are also kept in a small buffer, so that a read
// of a near ancestor comes from there and not from the table. A power of two, at least
// twice group_queries.
inline constexpr int32_t recent_queries = 4096;
#else
// Test builds only: the same fill with tiny sizes, so that inputs of a few dozen queries
// cross groups and leave the buffer as large inputs do with the sizes above.
inline constexpr int32_t group_queries = 4;
inline constexpr int32_t recent_queries = 16;
#endif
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

// A buffer of trace lines in front of a file descriptor. The rows are traced in order
// from 1, so the writer keeps the next row's line and counts it up in place: the line
// holds the row's tens and above, its last digit stands apart.
struct trace_writer {
  int fd = -1;
  std::unique_ptr<char[]> buffer;
  size_t capacity = 0;
  size_t size = 0;
  int error = 0;       // errno of the first failed write(2); later output is dropped
  char line[16] = {};  // "D <next row with its last digit 0>\n"
  size_t line_size = 0;
  int last_digit = 0;  // of the next row
};

inline constexpr size_t default_output_capacity = size_t{1} << 16;

// Returns a writer to fd with a buffer of capacity bytes (at least 64), at row 1.
trace_writer make_trace_writer(int fd, size_t capacity = default_output_capacity);

// Appends "D <r>\n" twice for each of the next `count` rows r.
void trace_rows(trace_writer& out, int64_t count);

// Writes out what the buffer holds. Returns false once any write has failed.
bool flush(trace_writer& out);

// The memory that fill_table allocates beside the table.
extern const uint64_t fill_buffer_bytes;

// Fills rows 1 .. rows-1 of anc from par and depth (read through lookup-or-insert), after
// setting row 0 to 0, and traces each row in increasing order (when trace is not null).
// Stops early when a write fails. Takes t's depth array for its own use (take_depths).
void fill_table(table& anc, tree_stores& t, trace_writer* trace);

}  // namespace ancestry
