// The dump of a run's state as a string, for comparisons in tests and fuzz targets.
#pragma once

#include <cstdlib>
#include <string>

#include "dump.h"
#include "harness.h"

namespace harness {

// Returns what write_dump writes for s with the selection d (by default everything). Aborts
// when it cannot write to its scratch file.
inline std::string dump_text(const ancestry::run_state& s, const ancestry::dump_selection& d = {}) {
  const int fd = scratch_file();
  if (ancestry::write_dump(s, fd, d) != 0) std::abort();
  std::string text = contents(fd);
  close(fd);
  return text;
}

}  // namespace harness
