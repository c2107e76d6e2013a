// Writing a whole buffer to a descriptor, and waiting on one in non-blocking mode, whose
// reads and writes fail with EAGAIN where they would otherwise block. Its mode is the
// parent's to set and is left as it is.
#pragma once

#include <cerrno>
#include <cstddef>

namespace ancestry {

// Tells whether errno value `error` means only that a non-blocking descriptor is not
// ready yet.
inline bool would_block(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

// Waits until fd is ready for `events` (POLLIN or POLLOUT) or poll(2) reports an error,
// a hang-up or an invalid descriptor, retrying when a signal interrupts; the caller then
// retries its read or write, which reports the end or the error itself. Returns 0, or
// the errno of a failed poll(2).
int wait_ready(int fd, short events);

// Writes data[0, size) to fd, retrying when a signal interrupts and waiting while a
// non-blocking fd is full. Returns 0, or the errno of the write that failed.
int write_all(int fd, const char* data, size_t size);

}  // namespace ancestry
