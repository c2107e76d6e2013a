// The workloads of the benchmarks: query lists of ten kinds from a fixed-seed generator.
//
//   random   query k names a node chosen uniformly among those that exist, 0 .. 2k+3
//   chain    query 0 names 1, query k names 2(k-1)+5, the second new node of the query
//            before: one deep path, so every level of the table is used
//   star     every query names 0, 1, 2 or 3
//   outside  every query names a vertex outside the tree: negative or above 2Q+4,
//            uniformly over the rest of the 32-bit range
//   mixed    each query on its own: 60% random, 30% chain, 10% outside
//   deep     a chain through the first 3/5 of the queries (deeper than 2^19 from Q = 10^6),
//            then each query names a random node of the chain's deeper half: rows that need
//            up to all 19 levels, each read from a row anywhere in the chain
//   recent   query k names a random node of one of the 64 queries before it: a bushy tree
//            whose depth grows with the count, ancestors at no fixed stride
//   broom    a chain of 2^19 + 2^16 queries (all of them below that count), then as in deep
//            every later query names a random node of its deeper half: at large counts
//            nearly every row needs all 19 levels
//   braid    two chains, from nodes 1 and 2, extended in turn: query k names the second new
//            node of query k-2, so that half the rows lie on a deep path other than the
//            latest one
//   strands  32 chains, from the root's children, extended in turn: query k names the second
//            new node of query k-32. A row's ancestor 2^j up lies 32 * 2^j queries back, so
//            from level 9 on each level reads a row older than the fill's buffer of recent
//            rows, one that no other row of its group reads: the slowest shape for the fill
//            found so far
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <string_view>
#include <utility>

namespace workload {

inline constexpr uint64_t default_seed = 0x5eed'a11c'e5'7a7eULL;
inline constexpr int64_t largest_count = 1073741821;  // the largest count ancestry accepts

// The chains of the strands kind.
inline constexpr int64_t strand_count = 32;

enum class kind { random, chain, star, outside, mixed, deep, recent, broom, braid, strands };

// splitmix64: a fast generator whose every output depends only on the seed and the step.
struct rng {
  uint64_t state;

  // Returns the next 64 pseudo-random bits.
  uint64_t next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

  // Returns a number in 0 .. n-1 (n >= 1); multiply-shift, whose bias at n < 2^32 is
  // below 2^-32 and does not matter here.
  uint64_t below(uint64_t n) {
    assert(n >= 1);
    return static_cast<uint64_t>((static_cast<unsigned __int128>(next()) * n) >> 64);
  }
};

namespace internal {

// Returns a vertex that names no node after Q queries: below 0 or above 2Q+4.
inline int32_t outside_vertex(rng& g, int64_t Q) {
  const int64_t last = 2 * Q + 4;
  for (;;) {
    const auto v = static_cast<int32_t>(static_cast<uint32_t>(g.next() >> 32));
    if (v < 0 || v > last) return v;  // at least half of all 32-bit values qualify
  }
}

// Returns the vertex of query k on a chain through queries 0 .. chain-1 that later
// queries name random nodes of, in the chain's deeper half.
inline int32_t chain_then_attached(rng& g, int64_t k, int64_t chain) {
  if (k < chain) return static_cast<int32_t>(k == 0 ? 1 : 2 * (k - 1) + 5);
  const int64_t from = chain / 2;  // the first query of the deeper half
  const auto c = from + static_cast<int64_t>(g.below(static_cast<uint64_t>(chain - from)));
  return static_cast<int32_t>(2 * c + 4 + static_cast<int64_t>(g.below(2)));
}

}  // namespace internal

// Returns the vertex of query k (0 <= k) of the given kind.
inline int32_t vertex(kind how, rng& g, int64_t k, int64_t Q) {
  assert(k >= 0);
  const auto chained = static_cast<int32_t>(k == 0 ? 1 : 2 * (k - 1) + 5);
  switch (how) {
    case kind::random:
      return static_cast<int32_t>(g.below(static_cast<uint64_t>(2 * k + 4)));
    case kind::chain:
      return chained;
    case kind::star:
      return static_cast<int32_t>(g.below(4));
    case kind::outside:
      return internal::outside_vertex(g, Q);
    case kind::mixed: {
      const uint64_t pick = g.below(10);
      if (pick < 6) return static_cast<int32_t>(g.below(static_cast<uint64_t>(2 * k + 4)));
      if (pick < 9) return chained;
      return internal::outside_vertex(g, Q);
    }
    case kind::deep:
      return internal::chain_then_attached(g, k, std::max<int64_t>(Q * 3 / 5, 1));
    case kind::recent: {
      if (k == 0) return static_cast<int32_t>(g.below(4));
      const auto back =
          1 + static_cast<int64_t>(g.below(static_cast<uint64_t>(std::min<int64_t>(k, 64))));
      return static_cast<int32_t>(2 * (k - back) + 4 + static_cast<int64_t>(g.below(2)));
    }
    case kind::broom:
      return internal::chain_then_attached(g, k, (int64_t{1} << 19) + (int64_t{1} << 16));
    case kind::braid:
      return static_cast<int32_t>(k < 2 ? k + 1 : 2 * (k - 2) + 5);
    case kind::strands:
      return static_cast<int32_t>(k < strand_count ? 1 + k % 3 : 2 * (k - strand_count) + 5);
  }
  return 0;
}

// The kinds by name, in the order of the enumeration.
inline constexpr std::pair<std::string_view, kind> kinds[] = {
    {"random", kind::random},   {"chain", kind::chain}, {"star", kind::star},
    {"outside", kind::outside}, {"mixed", kind::mixed}, {"deep", kind::deep},
    {"recent", kind::recent},   {"broom", kind::broom}, {"braid", kind::braid},
    {"strands", kind::strands}};

// Returns whether name is a kind, storing it in how.
inline bool parse_kind(std::string_view name, kind& how) {
  for (const auto& [n, k] : kinds) {
    if (n == name) {
      how = k;
      return true;
    }
  }
  return false;
}

}  // namespace workload
