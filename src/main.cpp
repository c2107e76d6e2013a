// ancestry: reads a count and that many node numbers, grows the tree, fills the
// ancestor table and writes its trace lines.
#include "run.h"
#include "system.h"

int main() {
  ancestry::run_state state;  // the run's whole state, kept until the process ends
  return ancestry::run(state, ancestry::os::standard_input, ancestry::os::standard_output);
}
