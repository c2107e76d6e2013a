// A buffer of output lines in front of a file descriptor, written out whole when full.
#pragma once

#include <cassert>
#include <cstddef>
#include <memory>

namespace ancestry {

// A writer to fd: buffer[0, size) is written, in order, before anything appended later.
struct line_writer {
  int fd = -1;
  std::unique_ptr<char[]> buffer;
  size_t capacity = 0;
  size_t size = 0;
  int error = 0;  // errno of the first failed write; later output is dropped
};

inline constexpr size_t default_output_capacity = size_t{1} << 16;

// Returns a writer to fd with an empty buffer of capacity bytes.
line_writer make_line_writer(int fd, size_t capacity = default_output_capacity);

// Writes out what the buffer holds and empties it. Returns false once any write has failed.
bool flush(line_writer& out);

// Returns where the next `bytes` bytes (at most the capacity) are appended, after writing
// out the buffer where fewer are free; the caller adds what it appends to out.size.
inline char* room_for(line_writer& out, size_t bytes) {
  assert(bytes <= out.capacity);
  if (out.capacity - out.size < bytes) flush(out);
  return out.buffer.get() + out.size;
}

}  // namespace ancestry
