/*
 * Makes partial, interrupted and would-block writes look like one blocking write, sleeping in poll
 * rather than spinning.
 */
#include "descriptor.h"

#include <poll.h>
#include <unistd.h>

namespace ancestry {

int wait_ready(int fd, short events) {
  pollfd entry{fd, events, 0};
  while (::poll(&entry, 1, -1) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = would_block(errno) ? wait_ready(fd, POLLOUT) : errno;
      if (error != 0) return error;
      continue;
    }
    // A write may be partial: 3 of 10 bytes taken leave 7 to send.
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace ancestry
