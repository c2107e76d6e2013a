// A plain reference model of one ancestry run: standard ordered maps and sets for the
// stores, `operator>>` for input, each step in its given order, the table as a vector.
// Deliberately slow and literal, so that the real program can be checked against it.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <istream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace model {

// Everything one run keeps, as plain containers.
struct state {
  int32_t Q = 0, X = 0;  // 0 until a read stores a value
  std::vector<int32_t> Qs;
  std::map<int32_t, std::set<int32_t>> T;
  std::map<int32_t, int32_t> par, depth;
  int64_t rows = 0;          // 2Q+5, or 0 where that is below 1
  std::vector<int32_t> anc;  // rows * 20 entries, row-major
};

inline constexpr int levels = 20;

namespace internal {

// Enters the fixed initial tree: root 0 with children 1, 2 and 3.
inline void load_initial(state& s) {
  s.T[0] = {1, 2, 3};
  s.par[0] = -1;
  s.depth[0] = 0;
  for (int32_t n = 1; n <= 3; ++n) {
    s.T[n] = {};
    s.par[n] = 0;
    s.depth[n] = 1;
  }
}

// Applies query k: attaches the new nodes 2k+4 and 2k+5 under the vertex Qs[k].
inline void apply_query(state& s, int32_t k) {
  const int32_t v = s.Qs[static_cast<size_t>(k)];
  const int32_t a = (k + 2) * 2;
  const int32_t b = a + 1;
  s.T[v] = {a, b};
  // b's entry is written first and a's copies it, so a query naming its own a or b
  // sees its pair overwritten by the empty set.
  std::set<int32_t>& tb = s.T[b];
  tb = {};
  s.T[a] = tb;
  int32_t& pb = s.par[b];
  pb = v;
  s.par[a] = pb;
  const int32_t d = s.depth[v];
  int32_t& db = s.depth[b];
  db = d + 1;
  s.depth[a] = db;
}

// Allocates the table and fills rows 1 .. rows-1, tracing each row twice.
inline void fill_table(state& s, std::FILE* trace) {
  const int64_t row_count = 2 * int64_t{s.Q} + 5;
  s.rows = row_count < 1 ? 0 : row_count;
  s.anc.assign(static_cast<size_t>(s.rows * levels), 0);
  if (s.rows == 0) return;
  auto at = [&s](int64_t r, int j) -> int32_t& {
    assert(0 <= r && r < s.rows);
    return s.anc[static_cast<size_t>(r * levels + j)];
  };
  for (int j = 0; j < levels; ++j) at(0, j) = 0;
  for (int32_t r = 1; r <= 2 * int64_t{s.Q} + 4; ++r) {
    at(r, 0) = s.par[r];
    if (trace) std::fprintf(trace, "D %d\n", r);
    for (int j = 1; j < levels; ++j) {
      if (s.depth[r] < (int32_t{1} << j)) {
        at(r, j) = 0;
      } else {
        const int32_t up = at(r, j - 1);
        // An entry is only used as a row number when it is an already filled row.
        assert(1 <= up && up < r);
        at(r, j) = at(up, j - 1);
      }
    }
    if (trace) std::fprintf(trace, "D %d\n", r);
  }
}

}  // namespace internal

// Runs every phase on `in` (the caller has imbued/left the C locale); prints every trace
// line with std::fprintf(trace, "D %d\n", r) when trace is not null. Precondition: the
// count read is at most 1073741821 and small enough to allocate.
inline void run(std::istream& in, state& s, std::FILE* trace) {
  in >> s.Q;
  assert(s.Q <= 1073741821);
  internal::load_initial(s);
  s.Qs.clear();
  for (int32_t k = 0; k < s.Q; ++k) {
    in >> s.X;
    s.Qs.push_back(s.X);
  }
  for (int32_t k = 0; k < s.Q; ++k) internal::apply_query(s, k);
  internal::fill_table(s, trace);
}

// Renders s in the ancestry-dump format: Q, Qs, T, par, depth and anc lines.
inline std::string dump(const state& s) {
  // Appends are used throughout: GCC 12 warns falsely on "literal" + std::string.
  std::string out;
  auto number = [&out](int64_t v) {
    out += ' ';
    out += std::to_string(v);
  };
  out += "Q";
  number(s.Q);
  out += "\nQs";
  for (int32_t v : s.Qs) number(v);
  out += '\n';
  for (const auto& [key, children] : s.T) {
    out += "T";
    number(key);
    out += ':';
    for (int32_t c : children) number(c);
    out += '\n';
  }
  for (const auto& [key, value] : s.par) {
    out += "par";
    number(key);
    number(value);
    out += '\n';
  }
  for (const auto& [key, value] : s.depth) {
    out += "depth";
    number(key);
    number(value);
    out += '\n';
  }
  for (int64_t r = 0; r < s.rows; ++r) {
    out += "anc";
    number(r);
    for (int j = 0; j < levels; ++j) number(s.anc[static_cast<size_t>(r * levels + j)]);
    out += '\n';
  }
  return out;
}

}  // namespace model
