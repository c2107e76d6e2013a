#include "dump.h"

namespace ancestry {

namespace internal {

template <class Entries>
void dump_pairs(std::string& out, const char* name, const Entries& all) {
  for (const auto& [key, value] : all) {
    out += name;
    out += ' ' + std::to_string(key) + ' ' + std::to_string(value) + '\n';
  }
}

}  // namespace internal

std::string dump(const run_state& s) {
  std::string out = "Q " + std::to_string(s.Q) + "\nQs";
  for (int32_t v : s.Qs) out += ' ' + std::to_string(v);
  out += '\n';
  for (const auto& [key, set] : children_entries(s.stores)) {
    out += "T " + std::to_string(key) + ':';
    for (int32_t child : members(set)) out += ' ' + std::to_string(child);
    out += '\n';
  }
  internal::dump_pairs(out, "par", parent_entries(s.stores));
  internal::dump_pairs(out, "depth", depth_entries(s.stores));
  for (int64_t r = 0; r < s.anc.rows; ++r) {
    out += "anc " + std::to_string(r);
    for (int j = 0; j < levels; ++j) out += ' ' + std::to_string(s.anc.entry[levels * r + j]);
    out += '\n';
  }
  return out;
}

}  // namespace ancestry
