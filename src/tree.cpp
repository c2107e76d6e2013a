#include "tree.h"

namespace ancestry {

namespace internal {

// Queries between the prefetch of a vertex's depth and its use, so that the cache misses
// of random vertices overlap.
inline constexpr size_t grow_ahead = 32;

// Returns the depth of key v after the first k queries (depth holding theirs).
inline int32_t depth_after(const int32_t* depth, int32_t v, int64_t k) {
  if (created_before(v, k)) return depth[creating_query(v)];
  return initial_depth(v);
}

}  // namespace internal

void write_depths(std::span<const int32_t> Qs, int32_t* depth) {
  const size_t n = Qs.size();
  for (size_t k = 0; k < n; ++k) {
    const auto at = static_cast<int64_t>(k);
    if (k + internal::grow_ahead < n) {  // no branch on the vertex: its kind varies at random
      const int32_t w = Qs[k + internal::grow_ahead];
      __builtin_prefetch(depth + creating_query_or_0(w, created_before(w, at)));
    }
    // v's depth is read before the pair's is written: v may be one of the pair itself.
    depth[k] = internal::depth_after(depth, Qs[k], at) + 1;
  }
}

tree_stores load_initial() {
  return tree_stores{};
}

void grow(tree_stores& t, std::span<const int32_t> Qs, std::span<int32_t> depths) {
  assert(t.par.empty() && depths.size() == Qs.size());
  t.par = Qs;
  write_depths(Qs, depths.data());
}

child_list members(child_set s) {
  if (s == no_children) return {};
  if (s == initial_children) return {{1, 2, 3}, 3};
  assert(s >= initial_nodes);
  return {{s, s + 1}, 2};
}

}  // namespace ancestry
