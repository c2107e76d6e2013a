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

// Returns the (key, value of query k) entries for the vertices of queries outside the
// node range 0 .. capacity-1, in query order.
template <class V, class F>
std::vector<std::pair<int32_t, V>> outside_log(const std::vector<int32_t>* queries,
                                               int32_t capacity, F value) {
  std::vector<std::pair<int32_t, V>> log;
  if (queries == nullptr) return log;
  for (size_t k = 0; k < queries->size(); ++k) {
    const int32_t v = (*queries)[k];
    if (v < 0 || v >= capacity) log.emplace_back(v, value(static_cast<int32_t>(k)));
  }
  return log;
}

// Queries between a vertex's prefetch and its use.
inline constexpr int32_t grow_ahead = 32;

}  // namespace internal

std::vector<std::pair<int32_t, int32_t>> entries(const parent_store& par) {
  std::vector<std::pair<int32_t, int32_t>> all;
  for (int32_t key = 0; key < par.capacity; ++key) {
    if (!contains(par, key)) continue;
    all.emplace_back(key, key == 0 ? par.root : pair_of_node(par.pairs, key).parent);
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
    const child_set set = pair_of_node(T.pairs, key).children[key & 1];
    if (set != 0) nodes.emplace_back(key, set);
  }
  // Query k assigns its vertex the pair 2k+4, 2k+5.
  auto log =
      internal::outside_log<child_set>(T.queries, T.capacity, [](int32_t k) { return 2 * k + 4; });
  return internal::merge_outside(std::move(nodes), std::move(log));
}

std::vector<std::pair<int32_t, int32_t>> entries(const depth_store& depth) {
  std::vector<std::pair<int32_t, int32_t>> nodes;
  for (int32_t key = 0; key < depth.capacity; ++key) {
    const int32_t d = pair_of_node(depth.pairs, key).depth[key & 1];
    if (d != 0) nodes.emplace_back(key, d - 1);
  }
  auto log =
      internal::outside_log<int32_t>(depth.queries, depth.capacity, [](int32_t) { return 0; });
  return internal::merge_outside(std::move(nodes), std::move(log));
}

int32_t node_capacity(int32_t Q) {
  assert(Q <= 1073741821);
  return Q >= 0 ? 2 * Q + 5 : 4;
}

void load_initial(node_pairs& pairs, children_store& T, parent_store& par, depth_store& depth,
                  int32_t capacity) {
  assert(capacity >= 4);
  const size_t records = record_count(capacity);
  pairs = make_huge_array<node_pair>(records);
  std::fill_n(pairs.get(), records, node_pair{});  // every key absent, no ancestors
  T = children_store{pairs.get(), capacity, nullptr};
  const auto words = static_cast<size_t>(capacity) / 64 + 1;
  par = parent_store{pairs.get(), std::make_unique<uint64_t[]>(words), capacity, 0};
  depth = depth_store{pairs.get(), capacity, nullptr};
  assign(T, 0, initial_children);
  lookup_or_insert(par, 0) = -1;
  set_depth(depth, 0, 0);
  for (int32_t n = 1; n <= 3; ++n) {
    assign(T, n, no_children);
    lookup_or_insert(par, n) = 0;
    set_depth(depth, n, 1);
  }
}

void grow(children_store& T, parent_store& par, depth_store& depth,
          const std::vector<int32_t>& Qs) {
  assert(2 * Qs.size() + 4 <= static_cast<size_t>(par.capacity));
  assert(T.pairs == par.pairs && par.pairs == depth.pairs);  // one record serves all three
  assert(T.queries == nullptr && depth.queries == nullptr);  // the growth runs once
  node_pair* const pairs = T.pairs;
  const auto count = static_cast<int32_t>(Qs.size());
  T.queries = &Qs;  // the entries of the vertices outside the node range
  depth.queries = &Qs;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t v = Qs[static_cast<size_t>(k)];
    // The record of the vertex a few queries on is fetched now, so that the cache
    // misses of random vertices overlap instead of coming one by one: this took the
    // growth of 10^6 random queries from 0.2-0.36 s to 0.02-0.06 s.
    if (k + internal::grow_ahead < count) {
      const int32_t w = Qs[static_cast<size_t>(k + internal::grow_ahead)];
      if (0 <= w && w < T.capacity) __builtin_prefetch(&pair_of_node(pairs, w), 1);
    }
    const int32_t a = 2 * k + 4;
    const int32_t b = a + 1;
    // v's depth and record are read before the pair's entries are written: v may be a
    // or b itself, not yet created (at depth 0).
    const int32_t d = lookup(depth, v);
    node_pair near{};  // v's parent and ancestors 2 and 3 up where v is that deep, else 0
    if (d >= 1) near = pair_of_node(pairs, v);
    if (0 <= v && v < T.capacity) assign(T, v, a);  // the pair {a, b}
    assign(T, b, no_children);
    assign(T, a, no_children);
    enter_pair(par, a, v);
    set_depth(depth, b, d + 1);
    set_depth(depth, a, d + 1);
    node_pair& created = pair_of_node(pairs, a);
    created.up2 = near.parent;
    created.up3 = near.up2;
    created.up4 = near.up3;
  }
}

}  // namespace ancestry
