// ancestry-dump: runs like ancestry without the trace, then prints what it kept.
#include "dump.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

int main() {
  ancestry::run_state state;
  if (const int status = ancestry::run(state, STDIN_FILENO, -1); status != 0) return status;
  const std::string text = ancestry::dump(state);
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "ancestry-dump: cannot write standard output: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}
