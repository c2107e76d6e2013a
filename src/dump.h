// A text rendering of everything a run keeps, for inspection and tests.
#pragma once

#include <string>

#include "run.h"

namespace ancestry {

// Returns s as lines "Q <count>", "Qs <v>...", "T <key>: <child>..." per key,
// "par <key> <value>" and "depth <key> <value>" per key, and "anc <row> <20 levels>"
// per row, keys in ascending order, single spaces, each line ending in '\n'.
std::string dump(const run_state& s);

}  // namespace ancestry
