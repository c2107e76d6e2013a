#include "trace.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace ancestry {

namespace internal {

// Counts up the tens and above of the line "D <r>\n" (its last digit stays 0).
inline void count_up_tens(trace_writer& trace) {
  size_t i = trace.line_size - 3;  // the tens digit, or the space before a one-digit row
  for (; i >= 2 && trace.line[i] == '9'; --i) trace.line[i] = '0';
  if (i >= 2) {
    ++trace.line[i];
    return;
  }
  // All nines, or no tens yet: one digit more, "10...0".
  trace.line[2] = '1';
  trace.line[trace.line_size - 1] = '0';
  trace.line[trace.line_size++] = '\n';
}

}  // namespace internal

trace_writer make_trace_writer(int fd, size_t capacity) {
  assert(capacity >= 64);
  trace_writer trace;
  trace.out = make_line_writer(fd, capacity);
  std::memcpy(trace.line, "D 0\n", 4);
  trace.line_size = 4;
  trace.last_digit = 1;
  return trace;
}

void trace_rows(trace_writer& trace, int64_t count) {
  line_writer& out = trace.out;
  while (count > 0 && out.error == 0) {
    const size_t size = trace.line_size;
    const size_t pair = 2 * size;  // a row's two lines
    // The rows up to the next change of the tens share the line but for its last digit;
    // a buffer too small for them all takes as many as it holds, one at least.
    auto run = static_cast<int>(std::min<int64_t>(count, 10 - trace.last_digit));
    if (out.capacity - out.size < pair * static_cast<size_t>(run) + sizeof trace.line) {
      if (!flush(out)) return;
      const size_t room = (out.capacity - sizeof trace.line) / pair;
      run = static_cast<int>(std::min(static_cast<size_t>(run), room));
    }
    // The whole 16-byte line is copied, the next one over its tail (a fixed-size copy is a
    // few moves), then the last digit is set in the copies: the line itself does not change
    // within the run, so it stays in a register and its copies never wait on a store to it.
    char line[sizeof trace.line];
    std::memcpy(line, trace.line, sizeof line);
    const int first_digit = trace.last_digit;  // kept apart: the stores below may alias trace
    char* p = out.buffer.get() + out.size;
    for (int i = 0; i < run; ++i, p += pair) {
      const auto digit = static_cast<char>('0' + first_digit + i);
      std::memcpy(p, line, sizeof line);
      std::memcpy(p + size, line, sizeof line);
      p[size - 2] = digit;
      p[2 * size - 2] = digit;
    }
    out.size += pair * static_cast<size_t>(run);
    count -= run;
    trace.last_digit += run;
    if (trace.last_digit == 10) {
      trace.last_digit = 0;
      internal::count_up_tens(trace);
    }
  }
}

}  // namespace ancestry
