// A fast oracle for whole runs of any size: the growth steps and the textbook doubling rule
// over dense arrays, one entry per key from 0 to one past the last node, with the few keys
// outside that range kept in a sorted list. Its state is flat: every store entry in key
// order and the table as one vector, so that a run of the library and a run of the plain
// model (tests/model.h) are each turned into the same form and compared field by field.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "dump.h"
#include "model.h"
#include "run.h"

namespace oracle {

inline constexpr int levels = 20;

// A set of children in ascending order, child[0 .. count-1].
struct children {
  int32_t count = 0;
  std::array<int32_t, 3> child = {};
  friend bool operator==(const children&, const children&) = default;
};

// Everything a run keeps, flat: the stores' entries in ascending key order, the table
// row-major.
struct state {
  int32_t Q = 0, X = 0;
  std::vector<int32_t> Qs;
  std::vector<std::pair<int32_t, children>> T;
  std::vector<std::pair<int32_t, int32_t>> par, depth;
  int64_t rows = 0;
  std::vector<int32_t> anc;
};

namespace internal {

// One store over keys 0 .. size-1 held densely: whether a lookup entered key k, and its
// value.
template <class Value>
struct dense_store {
  std::vector<uint8_t> in;
  std::vector<Value> value;
};

template <class Value>
dense_store<Value> make_store(int64_t size) {
  return {std::vector<uint8_t>(static_cast<size_t>(size), 0),
          std::vector<Value>(static_cast<size_t>(size))};
}

// Returns the entry for key (0 <= key < size), entering it with a zero value when absent.
template <class Value>
Value& at(dense_store<Value>& s, int64_t key) {
  const auto i = static_cast<size_t>(key);
  if (!s.in[i]) s.value[i] = Value{};
  s.in[i] = 1;
  return s.value[i];
}

// Returns the entries of s in key order, with the sorted entries of the keys below and
// above its range on either side.
template <class Value>
std::vector<std::pair<int32_t, Value>> entries(
    const dense_store<Value>& s, const std::vector<std::pair<int32_t, Value>>& outside) {
  std::vector<std::pair<int32_t, Value>> out;
  auto above = std::lower_bound(outside.begin(), outside.end(), 0,
                                [](const auto& e, int32_t key) { return e.first < key; });
  out.insert(out.end(), outside.begin(), above);
  for (size_t k = 0; k < s.in.size(); ++k) {
    if (s.in[k]) out.emplace_back(static_cast<int32_t>(k), s.value[k]);
  }
  out.insert(out.end(), above, outside.end());
  return out;
}

}  // namespace internal

// Returns the state that a run of count Q >= 0 and query list Qs leaves: the initial tree,
// the growth steps of each query in order, then rows 1 .. 2Q+4 of the table by the rule
// "level j of row r is level j-1 of the row that level j-1 of r names, where depth[r] >= 2^j".
inline state run(int32_t Q, std::span<const int32_t> Qs) {
  assert(Q >= 0 && Qs.size() == static_cast<size_t>(Q));
  const int64_t past = 2 * int64_t{Q} + 4;  // the key one past the last node
  auto T = internal::make_store<children>(past + 1);
  auto par = internal::make_store<int32_t>(past + 1);
  auto depth = internal::make_store<int32_t>(past + 1);
  // Keys outside 0 .. past are query vertices alone: in T with the pair of the latest query
  // naming them, in depth with 0.
  std::vector<std::pair<int32_t, int64_t>> named_outside;
  const auto inside = [past](int64_t key) { return key >= 0 && key <= past; };

  at(T, 0) = {3, {1, 2, 3}};
  at(par, 0) = -1;
  at(depth, 0) = 0;
  for (int n = 1; n <= 3; ++n) {
    at(T, n) = {};
    at(par, n) = 0;
    at(depth, n) = 1;
  }
  for (int64_t k = 0; k < Q; ++k) {
    const int32_t v = Qs[static_cast<size_t>(k)];
    const int64_t a = 2 * k + 4, b = a + 1;
    const children pair{2, {static_cast<int32_t>(a), static_cast<int32_t>(b), 0}};
    if (inside(v)) {
      at(T, v) = pair;
    } else {
      named_outside.emplace_back(v, k);
    }
    at(T, b) = {};
    at(T, a) = {};
    at(par, b) = v;
    at(par, a) = v;
    const int32_t d = inside(v) ? at(depth, v) : 0;
    at(depth, b) = d + 1;
    at(depth, a) = d + 1;
  }

  state s;
  s.Q = Q;
  s.X = Q > 0 ? Qs.back() : 0;
  s.Qs.assign(Qs.begin(), Qs.end());
  s.rows = past + 1;
  s.anc.assign(static_cast<size_t>(s.rows * levels), 0);
  int32_t* const anc = s.anc.data();
  for (int64_t r = 1; r <= past; ++r) {
    int32_t* const row = anc + r * levels;
    row[0] = at(par, r);
    const int32_t d = at(depth, r);
    for (int j = 1; j < levels; ++j) {
      if (d < (int32_t{1} << j)) continue;  // the entry stays 0
      const int32_t up = row[j - 1];
      assert(1 <= up && up < r);  // an ancestor, filled before
      row[j] = anc[int64_t{up} * levels + j - 1];
    }
  }

  // The latest naming of each outside key wins: a stable sort keeps the namings in query
  // order within a key.
  std::stable_sort(named_outside.begin(), named_outside.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::pair<int32_t, children>> T_outside;
  std::vector<std::pair<int32_t, int32_t>> depth_outside;
  for (size_t i = 0; i < named_outside.size(); ++i) {
    const auto [key, k] = named_outside[i];
    if (i + 1 < named_outside.size() && named_outside[i + 1].first == key) continue;
    T_outside.emplace_back(
        key, children{2, {static_cast<int32_t>(2 * k + 4), static_cast<int32_t>(2 * k + 5), 0}});
    depth_outside.emplace_back(key, 0);
  }
  s.T = internal::entries(T, T_outside);
  s.par = internal::entries(par, {});
  s.depth = internal::entries(depth, depth_outside);
  return s;
}

// Returns the state that the library's run s keeps, through its stores' entry functions.
inline state of_run(const ancestry::run_state& s) {
  state out;
  out.Q = s.Q;
  out.X = s.X;
  out.Qs.assign(s.Qs.begin(), s.Qs.end());
  for (const auto& [key, set] : ancestry::children_entries(s.stores)) {
    const ancestry::child_list m = ancestry::members(set);
    children c{m.count, {}};
    std::copy(m.child, m.child + m.count, c.child.begin());
    out.T.emplace_back(key, c);
  }
  out.par = ancestry::parent_entries(s);
  out.depth = ancestry::depth_entries(s);
  out.rows = s.anc.rows;
  out.anc.assign(s.anc.entry.get(), s.anc.entry.get() + s.anc.rows * levels);
  return out;
}

// Returns the state that the plain model's run m keeps.
inline state of_model(const model::state& m) {
  state out;
  out.Q = m.Q;
  out.X = m.X;
  out.Qs = m.Qs;
  for (const auto& [key, set] : m.T) {
    assert(set.size() <= 3);
    children c{static_cast<int32_t>(set.size()), {}};
    std::copy(set.begin(), set.end(), c.child.begin());
    out.T.emplace_back(key, c);
  }
  out.par.assign(m.par.begin(), m.par.end());
  out.depth.assign(m.depth.begin(), m.depth.end());
  out.rows = m.rows;
  out.anc = m.anc;
  return out;
}

namespace internal {

// Returns what differs first between two lists of entries of one store, or "".
template <class Value, class Show>
std::string first_difference(const char* store, const std::vector<std::pair<int32_t, Value>>& got,
                             const std::vector<std::pair<int32_t, Value>>& want, Show show) {
  const auto entry = [&](const std::vector<std::pair<int32_t, Value>>& list, size_t i) {
    return i < list.size() ? std::to_string(list[i].first) + " -> " + show(list[i].second)
                           : std::string("no entry");
  };
  for (size_t i = 0; i < got.size() || i < want.size(); ++i) {
    if (i < got.size() && i < want.size() && got[i] == want[i]) continue;
    return std::string(store) + " entry " + std::to_string(i) + ": " + entry(got, i) +
           ", expected " + entry(want, i);
  }
  return "";
}

}  // namespace internal

// Returns what differs first between got and want, or "" where they are the same.
inline std::string first_difference(const state& got, const state& want) {
  const auto number = [](int32_t v) { return std::to_string(v); };
  const auto set = [](const children& c) {
    std::string text = "{";  // appends: GCC 12 warns falsely on "literal" + std::string
    for (int i = 0; i < c.count; ++i) {
      if (i > 0) text += ' ';
      text += std::to_string(c.child[i]);
    }
    text += '}';
    return text;
  };
  if (got.Q != want.Q) return "Q " + number(got.Q) + ", expected " + number(want.Q);
  if (got.X != want.X) return "X " + number(got.X) + ", expected " + number(want.X);
  if (got.Qs != want.Qs) {
    const auto at = std::mismatch(got.Qs.begin(), got.Qs.end(), want.Qs.begin(), want.Qs.end());
    return "Qs differ from entry " + std::to_string(at.first - got.Qs.begin()) + " on";
  }
  std::string d = internal::first_difference("T", got.T, want.T, set);
  if (d.empty()) d = internal::first_difference("par", got.par, want.par, number);
  if (d.empty()) d = internal::first_difference("depth", got.depth, want.depth, number);
  if (!d.empty()) return d;
  if (got.rows != want.rows) {
    return "rows " + std::to_string(got.rows) + ", expected " + std::to_string(want.rows);
  }
  if (got.anc == want.anc) return "";
  const auto at = std::mismatch(got.anc.begin(), got.anc.end(), want.anc.begin(), want.anc.end());
  const auto i = at.first - got.anc.begin();
  return "anc row " + std::to_string(i / levels) + " level " + std::to_string(i % levels) + ": " +
         number(*at.first) + ", expected " + number(*at.second);
}

}  // namespace oracle
