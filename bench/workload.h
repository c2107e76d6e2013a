// The workloads of the benchmarks: query lists of five kinds from a fixed-seed generator.
//
//   random   query k names a node chosen uniformly among those that exist, 0 .. 2k+3
//   chain    query 0 names 1, query k names 2(k-1)+5, the second new node of the query
//            before: one deep path, so every level of the table is used
//   star     every query names 0, 1, 2 or 3
//   outside  every query names a vertex outside the tree: negative or above 2Q+4,
//            uniformly over the rest of the 32-bit range
//   mixed    each query on its own: 60% random, 30% chain, 10% outside
#pragma once

#include <cassert>
#include <cstdint>
#include <string_view>
#include <utility>

namespace workload {

inline constexpr uint64_t default_seed = 0x5eed'a11c'e5'7a7eULL;
inline constexpr int64_t largest_count = 1073741821;  // the largest count ancestry accepts

enum class kind { random, chain, star, outside, mixed };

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
  }
  return 0;
}

// The kinds by name, in the order of the enumeration.
inline constexpr std::pair<std::string_view, kind> kinds[] = {{"random", kind::random},
                                                              {"chain", kind::chain},
                                                              {"star", kind::star},
                                                              {"outside", kind::outside},
                                                              {"mixed", kind::mixed}};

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
