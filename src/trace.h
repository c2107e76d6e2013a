// The trace: the lines "D <r>\n", twice for each row r of the table from 1, in row order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "line_writer.h"

namespace ancestry {

// A writer of the trace. The rows are traced in order from 1, so the writer keeps the next
// row's line and counts it up in place: the line holds the row's tens and above, its last
// digit stands apart.
struct trace_writer {
  line_writer out;
  char line[16] = {};  // "D <next row with its last digit 0>\n"
  size_t line_size = 0;
  int last_digit = 0;  // of the next row
};

// Returns a writer to fd with a buffer of capacity bytes (at least 64), at row 1.
trace_writer make_trace_writer(int fd, size_t capacity = default_output_capacity);

// Appends "D <r>\n" twice for each of the next `count` rows r.
void trace_rows(trace_writer& trace, int64_t count);

// Writes out what the buffer holds. Returns false once any write has failed.
inline bool flush(trace_writer& trace) {
  return flush(trace.out);
}

}  // namespace ancestry
