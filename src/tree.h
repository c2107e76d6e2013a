// The tree: the children, parent and depth stores, the initial tree and the growth rule.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ancestry {

// The numbering of the nodes. The initial tree is nodes 0 .. initial_nodes - 1: the root,
// root_node (0), at depth 0 and its children, the others, at root_children_depth (1). Query
// k creates the pair first_node(k) and first_node(k) + 1 (2k+4 and 2k+5).
inline constexpr int32_t initial_nodes = 4;
inline constexpr int32_t root_node = 0;
inline constexpr int32_t root_children_depth = 1;

// Returns the first of the two nodes that query k creates; for k the count of queries, the
// key one past the nodes. It fits 32 bits for every count that ancestry accepts.
inline int32_t first_node(int32_t k) {
  assert(k >= 0 && k <= (INT32_MAX - initial_nodes) / 2);
  return 2 * k + initial_nodes;
}

// Returns the depth of vertex v where no query has created it: root_children_depth for the
// root's children, 0 for the root and for a key that is no node (a lookup enters it with 0).
inline int32_t initial_depth(int32_t v) {
  return static_cast<uint32_t>(v) - 1u < uint32_t{initial_nodes} - 1u ? root_children_depth : 0;
}

// The stores `T`, `par` and `depth` of the tree that the query list grows. The initial
// nodes never change but for `T`, query k creates its pair with one parent and one depth,
// and every other entry that a lookup enters follows from the list. So the stores keep just
// that parent, borrowed from the list: each node's depth follows from the list
// (write_depths) and each node's set in T from the latest query naming it (node_children).
// Nothing writes them after the growth.
struct tree_stores {
  std::span<const int32_t> par;  // par of query k's nodes: entry k of the list
};

// Returns the number of queries applied to t: its nodes are those below first_node(n).
inline int32_t query_count(const tree_stores& t) {
  return static_cast<int32_t>(t.par.size());
}

// Returns the query that created node v (v >= initial_nodes), the inverse of first_node.
// The shift is unsigned: equal to a division by 2 there, and cheaper than a signed one.
inline int32_t creating_query(int32_t v) {
  assert(v >= initial_nodes);
  return static_cast<int32_t>((static_cast<uint32_t>(v) - uint32_t{initial_nodes}) >> 1);
}

// Returns creating_query(v) where `created` holds, else 0: an index into per-query arrays
// for any vertex, without a branch on it.
inline uint32_t creating_query_or_0(int32_t v, bool created) {
  return (static_cast<uint32_t>(v) - uint32_t{initial_nodes}) >> 1 &
         -static_cast<uint32_t>(created);
}

// Tells whether vertex v (any value) is a node created by one of the first k queries:
// initial_nodes <= v < first_node(k).
inline bool created_before(int32_t v, int64_t k) {
  return static_cast<uint32_t>(v) - uint32_t{initial_nodes} < 2 * static_cast<uint64_t>(k);
}

// Returns where the parent of a node of a query (v >= initial_nodes) is held: its query's
// list entry.
inline const int32_t* listed_parent(const tree_stores& t, int32_t v) {
  assert(v >= initial_nodes && v < first_node(query_count(t)));
  return t.par.data() + creating_query(v);
}

// Returns par[v] for a node v: -1 for the root, the root for its children, and entry k of
// the list for the nodes of query k. A node's entry never changes after its query.
inline int32_t node_parent(const tree_stores& t, int32_t v) {
  assert(v >= 0 && v < first_node(query_count(t)));
  if (v < initial_nodes) return v == root_node ? -1 : root_node;
  return *listed_parent(t, v);
}

// Returns the depth of node v where entry k of query_depths is the depth of query k's
// nodes.
inline int32_t node_depth_in(const int32_t* query_depths, int32_t v) {
  assert(v >= 0);
  if (v < initial_nodes) return initial_depth(v);
  return query_depths[creating_query(v)];
}

// Creates the stores holding the initial tree.
tree_stores load_initial();

// Applies query k for every entry k of Qs in order: its pair is attached under node Qs[k],
// at the depth that Qs[k] has when query k runs, plus 1, which goes to depths[k]. t must
// hold the initial tree, and Qs must outlive t, which borrows it.
void grow(tree_stores& t, std::span<const int32_t> Qs, std::span<int32_t> depths);

// Writes the depth of query k's nodes to depths[k] for every k of Qs: the depth that Qs[k]
// has after the queries before it, plus 1.
void write_depths(std::span<const int32_t> Qs, int32_t* depths);

// A set of children. The growth rule only makes three shapes of it, so one number names
// the set: 1 is {}, 2 is the root's initial {1, 2, 3} and c >= initial_nodes is the pair
// {c, c + 1}.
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
  const int32_t created_by = x >= initial_nodes ? creating_query(x) : -1;
  if (k > created_by) return first_node(k);
  return x == root_node ? initial_children : no_children;
}

}  // namespace ancestry
