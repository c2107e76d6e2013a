// ancestry: reads a count and that many node numbers, grows the tree, fills the
// ancestor table and writes its trace lines.
#include <unistd.h>

#include "run.h"

int main() {
  ancestry::run_state state;  // the run's whole state, kept until the process ends
  return ancestry::run(state, STDIN_FILENO, STDOUT_FILENO);
}
