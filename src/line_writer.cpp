/*
 * Appended bytes reach the descriptor only through flush, so the caller flushes once more after
 * its last append.
 */
#include "line_writer.h"

#include "system.h"

namespace ancestry {

line_writer make_line_writer(int fd, size_t capacity) {
  assert(capacity > 0);
  line_writer out;
  out.fd = fd;
  out.buffer = std::make_unique_for_overwrite<char[]>(capacity);
  out.capacity = capacity;
  return out;
}

bool flush(line_writer& out) {
  if (out.error == 0) out.error = os::write_all(out.fd, out.buffer.get(), out.size);
  // Emptied after a failure too, so room_for still returns space for its bytes.
  out.size = 0;
  return out.error == 0;
}

}  // namespace ancestry
