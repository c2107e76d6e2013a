#include "descriptor.h"

#include <poll.h>

namespace ancestry {

int wait_ready(int fd, short events) {
  pollfd entry{fd, events, 0};
  while (::poll(&entry, 1, -1) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace ancestry
