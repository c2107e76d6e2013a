// ancestry-dump: runs like ancestry without the trace, then prints what it kept.
#include "dump.h"

#include <unistd.h>

int main() {
  ancestry::run_state state;  // the run's whole state, kept until the process ends
  return ancestry::run_dump(state, STDIN_FILENO, STDOUT_FILENO);
}
