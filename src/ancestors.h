// The ancestor table and the trace lines written while it is filled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "memory.h"
#include "tree.h"

namespace ancestry {

inline constexpr int levels = 20;

// The table `anc`: `rows` rows of 20 entries in one row-major block; row r, level j is
// entry 20 * r + j, the ancestor 2^j steps up from node r or 0.
struct table {
  huge_array<int32_t> entry;
  int64_t rows = 0;
};

// Returns the row count 2Q+5 of count Q, or 0 where that is below 1.
int64_t table_rows(int32_t Q);

// Allocates a table of `rows` rows whose entries are still to be written.
table make_table(int64_t rows);

// Has the kernel map the table's pages now rather than at the fill's first writes
// (see map_now). Returns whether it did.
bool map_table(table& anc);

// A buffer of trace lines in front of a file descriptor.
struct trace_writer {
  int fd = -1;
  std::unique_ptr<char[]> buffer;
  size_t capacity = 0;
  size_t size = 0;
  int error = 0;  // errno of the first failed write(2); later output is dropped
};

inline constexpr size_t default_output_capacity = size_t{1} << 16;

// Returns a writer to fd with a buffer of capacity bytes (at least 64).
trace_writer make_trace_writer(int fd, size_t capacity = default_output_capacity);

// Writes out what the buffer holds. Returns false once any write has failed.
bool flush(trace_writer& out);

// Fills rows 1 .. rows-1 of anc in increasing order from par and depth (read through
// lookup-or-insert) and the ancestors that the growth recorded beside them, after
// setting row 0 to 0, and writes "D <row>\n" to trace (when not null) after level 0 and
// again after the other levels of each row. Stops early when a write fails.
void fill_table(table& anc, parent_store& par, depth_store& depth, trace_writer* trace);

}  // namespace ancestry
