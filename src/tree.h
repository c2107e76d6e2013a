// The tree: the children, parent and depth stores, the initial tree and the growth rule.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ancestry {

// The stores `T`, `par` and `depth` of the tree that the query list grows. The initial
// nodes 0 .. 3 never change but for `T`, query k creates nodes 2k+4 and 2k+5 with one
// parent and one depth, and every other entry that a lookup enters follows from the list.
// So the stores keep just that parent, borrowed from the list: each node's depth follows
// from the list (write_depths) and each node's set in T from the latest query naming it
// (node_children). Nothing writes them after the growth.
struct tree_stores {
  std::span<const int32_t> par;  // par of query k's nodes: entry k of the list
};

// Returns the number of queries applied to t: its nodes are 0 .. 2n+3.
inline int32_t query_count(const tree_stores& t) {
  return static_cast<int32_t>(t.par.size());
}

// Returns the query that created node v (v >= 4). The shift is unsigned: equal to
// (v - 4) / 2 there, and cheaper than a signed division.
inline int32_t creating_query(int32_t v) {
  assert(v >= 4);
  return static_cast<int32_t>((static_cast<uint32_t>(v) - 4u) >> 1);
}

// Returns creating_query(v) where `created` holds, else 0: an index into per-query arrays
// for any vertex, without a branch on it.
inline uint32_t creating_query_or_0(int32_t v, bool created) {
  return (static_cast<uint32_t>(v) - 4u) >> 1 & -static_cast<uint32_t>(created);
}

// Tells whether vertex v (any value) is a node created by one of the first k queries:
// 4 <= v < 2k+4.
inline bool created_before(int32_t v, int64_t k) {
  return static_cast<uint32_t>(v) - 4u < 2 * static_cast<uint64_t>(k);
}

// Returns where the parent of a node of a query (v >= 4) is held: its query's list entry.
inline const int32_t* listed_parent(const tree_stores& t, int32_t v) {
  assert(v >= 4 && v <= 2 * int64_t{query_count(t)} + 3);
  return t.par.data() + creating_query(v);
}

// Returns par[v] for a node v (0 .. 2n+3): -1 for the root, 0 for 1 .. 3, and entry k of
// the list for the nodes of query k. A node's entry never changes after its query.
inline int32_t node_parent(const tree_stores& t, int32_t v) {
  assert(v >= 0 && v <= 2 * int64_t{query_count(t)} + 3);
  if (v <= 3) return v == 0 ? -1 : 0;
  return *listed_parent(t, v);
}

// Returns the depth of node v (0 .. 2n+3) where entry k of query_depths is the depth of
// query k's nodes: 0 for the root, 1 for 1 .. 3.
inline int32_t node_depth_in(const int32_t* query_depths, int32_t v) {
  assert(v >= 0);
  if (v <= 3) return v == 0 ? 0 : 1;
  return query_depths[creating_query(v)];
}

// Creates the stores holding the initial tree: root 0 with parent -1 and depth 0, its
// children 1, 2, 3 at depth 1.
tree_stores load_initial();

// Applies query k for every entry k of Qs in order: nodes 2k+4 and 2k+5 are attached
// under node Qs[k], at the depth that Qs[k] has when query k runs, plus 1, which goes to
// depths[k]. t must hold the initial tree, and Qs must outlive t, which borrows it.
void grow(tree_stores& t, std::span<const int32_t> Qs, std::span<int32_t> depths);

// Writes the depth of query k's nodes to depths[k] for every k of Qs: the depth that Qs[k]
// has after the queries before it, plus 1.
void write_depths(std::span<const int32_t> Qs, int32_t* depths);

// A set of children. The growth rule only makes three shapes of it, so one number names
// the set: 1 is {}, 2 is the root's initial {1, 2, 3} and c >= 4 is the pair {c, c + 1}.
using child_set = int32_t;
inline constexpr child_set no_children = 1;
inline constexpr child_set initial_children = 2;

// The members of a child set in ascending order: child[0 .. count-1].
struct child_list {
  int32_t child[3] = {};
  int count = 0;
};

// Returns the members of s.
child_list members(child_set s);

// Returns T's set for node x, given the latest query k naming it (-1 for none). A query
// assigns its vertex the pair it creates, and the query creating x assigns x the empty set.
inline child_set node_children(int32_t x, int32_t k) {
  const int32_t created_by = x >= 4 ? creating_query(x) : -1;
  if (k > created_by) return 2 * k + 4;
  return x == 0 ? initial_children : no_children;
}

}  // namespace ancestry
