// The rule that a selective dump follows, as a filter of the full dump's text: the lines of
// the stores named, and of T, par, depth and anc only those of the keys in a range.
#pragma once

#include <charconv>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace harness {

// Returns the key of a line of a keyed store: the number after its name, without the
// colon that ends it in a T line.
inline int64_t line_key(std::string_view line) {
  const size_t at = line.find(' ') + 1;
  int64_t key = 0;
  std::from_chars(line.data() + at, line.data() + line.size(), key);
  return key;
}

// Returns the lines of the full dump `full` whose store is one of `stores`, those of T, par,
// depth and anc only where their key lies in first .. last; in their order. Its lines may end
// in LF or, as a text stream writes them on Windows, in CR LF.
inline std::string filter_dump(const std::string& full, const std::set<std::string>& stores,
                               int64_t first, int64_t last) {
  std::string kept;
  for (size_t at = 0; at < full.size();) {
    const size_t end = full.find('\n', at) + 1;
    const std::string_view line(full.data() + at, end - at);
    const std::string name(line.substr(0, line.find_first_of(" \r\n")));
    const bool keyed = name != "Q" && name != "Qs";
    if (stores.count(name) != 0) {
      const int64_t key = keyed ? line_key(line) : 0;
      if (!keyed || (first <= key && key <= last)) kept += line;
    }
    at = end;
  }
  return kept;
}

}  // namespace harness
