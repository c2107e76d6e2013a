#include "tree.h"

#include <algorithm>

namespace ancestry {

namespace internal {

// Orders a log of entries for keys outside the node range by key, keeping the latest
// entry of each key, and merges it around the node range's entries (outside keys are
// either negative or above every node number).
template <class V>
std::vector<std::pair<int32_t, V>> merge_outside(std::vector<std::pair<int32_t, V>> nodes,
                                                 std::vector<std::pair<int32_t, V>> log) {
  std::stable_sort(log.begin(), log.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::pair<int32_t, V>> latest;
  for (size_t i = 0; i < log.size(); ++i) {
    if (i + 1 < log.size() && log[i + 1].first == log[i].first) continue;
    latest.push_back(log[i]);
  }
  const auto high =
      std::partition_point(latest.begin(), latest.end(), [](const auto& e) { return e.first < 0; });
  std::vector<std::pair<int32_t, V>> all(latest.begin(), high);
  all.insert(all.end(), nodes.begin(), nodes.end());
  all.insert(all.end(), high, latest.end());
  return all;
}

// Queries between a vertex's prefetch and its use.
inline constexpr int32_t grow_ahead = 32;

}  // namespace internal

dense_map make_dense_map(int32_t capacity) {
  assert(capacity >= 0);
  const auto n = static_cast<size_t>(capacity);
  dense_map m;
  m.value = make_huge_array<int32_t>(n);
  m.present = std::make_unique<uint64_t[]>(n / 64 + 1);  // zeroed: every key absent
  m.capacity = capacity;
  return m;
}

std::vector<std::pair<int32_t, int32_t>> entries(const dense_map& m) {
  std::vector<std::pair<int32_t, int32_t>> all;
  for (int32_t key = 0; key < m.capacity; ++key) {
    if (contains(m, key)) all.emplace_back(key, m.value[key]);
  }
  return all;
}

std::vector<int32_t> members(child_set s) {
  if (s == no_children) return {};
  if (s == initial_children) return {1, 2, 3};
  assert(s >= 4);
  return {s, s + 1};
}

std::vector<std::pair<int32_t, child_set>> entries(const children_store& T) {
  std::vector<std::pair<int32_t, child_set>> nodes;
  for (int32_t key = 0; key < T.capacity; ++key) {
    if (T.nodes[key].children != 0) nodes.emplace_back(key, T.nodes[key].children);
  }
  return internal::merge_outside(std::move(nodes), T.outside);
}

std::vector<std::pair<int32_t, int32_t>> entries(const depth_store& depth) {
  std::vector<std::pair<int32_t, int32_t>> nodes;
  for (int32_t key = 0; key < depth.capacity; ++key) {
    if (depth.nodes[key].depth != 0) nodes.emplace_back(key, depth.nodes[key].depth - 1);
  }
  std::vector<std::pair<int32_t, int32_t>> log;
  log.reserve(depth.outside.size());
  for (int32_t key : depth.outside) log.emplace_back(key, 0);
  return internal::merge_outside(std::move(nodes), std::move(log));
}

int32_t node_capacity(int32_t Q) {
  assert(Q <= 1073741821);
  return Q >= 0 ? 2 * Q + 5 : 4;
}

void load_initial(node_entries& nodes, children_store& T, dense_map& par, depth_store& depth,
                  int32_t capacity) {
  assert(capacity >= 4);
  const auto size = static_cast<size_t>(capacity);
  nodes = make_huge_array<node_entry>(size);
  std::fill_n(nodes.get(), size, node_entry{0, 0});  // every key absent from both stores
  T = children_store{nodes.get(), capacity, {}};
  par = make_dense_map(capacity);
  depth = depth_store{nodes.get(), capacity, {}};
  assign(T, 0, initial_children);
  lookup_or_insert(par, 0) = -1;
  set_depth(depth, 0, 0);
  for (int32_t n = 1; n <= 3; ++n) {
    assign(T, n, no_children);
    lookup_or_insert(par, n) = 0;
    set_depth(depth, n, 1);
  }
}

void grow(children_store& T, dense_map& par, depth_store& depth, const std::vector<int32_t>& Qs) {
  assert(2 * Qs.size() + 4 <= static_cast<size_t>(par.capacity));
  assert(T.nodes == depth.nodes);  // one prefetch fetches a vertex's entries in both
  const auto count = static_cast<int32_t>(Qs.size());
  // The logs of vertices outside the node range get their exact size up front: a
  // growing vector would leave the memory of its smaller copies to the process.
  const auto outside = static_cast<size_t>(
      std::count_if(Qs.begin(), Qs.end(), [&](int32_t v) { return v < 0 || v >= T.capacity; }));
  T.outside.reserve(T.outside.size() + outside);
  depth.outside.reserve(depth.outside.size() + outside);
  for (int32_t k = 0; k < count; ++k) {
    const int32_t v = Qs[static_cast<size_t>(k)];
    // The entries of the vertex a few queries on are fetched now, so that the cache
    // misses of random vertices overlap instead of coming one by one: this took the
    // growth of 10^6 random queries from 0.2-0.36 s to 0.02-0.06 s.
    if (k + internal::grow_ahead < count) {
      const int32_t w = Qs[static_cast<size_t>(k + internal::grow_ahead)];
      if (0 <= w && w < T.capacity) __builtin_prefetch(&T.nodes[w], 1);  // depth's entry too
    }
    const int32_t a = 2 * k + 4;
    const int32_t b = a + 1;
    assign(T, v, a);  // the pair {a, b}
    assign(T, b, no_children);
    assign(T, a, no_children);
    lookup_or_insert(par, b) = v;
    lookup_or_insert(par, a) = v;
    const int32_t d = lookup(depth, v);
    set_depth(depth, b, d + 1);
    set_depth(depth, a, d + 1);
  }
}

}  // namespace ancestry
