// ancestry-launch: runs one program and reports its wall time and peak resident memory.
//
//   ancestry-launch FD PROGRAM [ARG...]
//
// runs PROGRAM with this process's standard streams, waits for it and writes
// "<exit status> <wall seconds> <peak RSS kilobytes>\n" to file descriptor FD. The child's
// peak RSS is taken from wait4. That figure cannot go below the RSS that the parent had
// when it forked (Linux keeps the larger one across exec), so the fork has to come from
// a small process like this one: forked straight from the Python runner, every child
// would show the runner's own 15-20 MiB.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>

namespace {

namespace internal {

// Returns the monotonic clock in seconds.
double now() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Returns the exit status of a wait status: the code, or 128 + the signal number.
int exit_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}

}  // namespace internal

}  // namespace

int main(int argc, char** argv) {
  int fd = -1;
  const std::string_view fd_text = argc > 1 ? argv[1] : "";
  const auto [ptr, ec] = std::from_chars(fd_text.data(), fd_text.data() + fd_text.size(), fd);
  if (argc < 3 || ec != std::errc{} || ptr != fd_text.data() + fd_text.size() || fd < 0) {
    std::fprintf(stderr, "usage: ancestry-launch FD PROGRAM [ARG...]\n");
    return 2;
  }
  const double start = internal::now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::fprintf(stderr, "ancestry-launch: fork: %s\n", std::strerror(errno));
    return 1;
  }
  if (pid == 0) {
    ::close(fd);  // the report channel is the launcher's, not the program's
    ::execv(argv[2], argv + 2);
    std::fprintf(stderr, "ancestry-launch: %s: %s\n", argv[2], std::strerror(errno));
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "ancestry-launch: wait4: %s\n", std::strerror(errno));
      return 1;
    }
  }
  const double seconds = internal::now() - start;
  char line[96];
  const int size = std::snprintf(line, sizeof line, "%d %.6f %ld\n", internal::exit_status(status),
                                 seconds, usage.ru_maxrss);
  if (size <= 0 || ::write(fd, line, static_cast<size_t>(size)) != size) {
    std::fprintf(stderr, "ancestry-launch: cannot write the report: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}
