// The workloads of the benchmarks: query lists of ten named kinds from a fixed-seed
// generator, and a kind of K chains in turn.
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
//   chains:K K chains, from the root's children, extended in turn (K in 1 .. 1024): query
//            k < K names 1 + k % 3, query k >= K the second new node of query k-K. chains:1
//            is chain, chains:2 braid and chains:32 strands, byte for byte
#pragma once

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <utility>

namespace workload {

inline constexpr uint64_t default_seed = 0x5eed'a11c'e5'7a7eULL;
inline constexpr int64_t largest_count = 1073741821;  // the largest count ancestry accepts

// The chains of the strands kind.
inline constexpr int64_t strand_count = 32;

// The most chains that chains:K takes.
inline constexpr int64_t most_chains = 1024;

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

// Returns the vertex of query k of `chains` chains from the root's children extended in
// turn: the first `chains` queries start them under 1, 2, 3, 1, ..., each later one extends
// the chain of the query `chains` before it.
inline int32_t in_turn(int64_t k, int64_t chains) {
  assert(chains >= 1);
  return static_cast<int32_t>(k < chains ? 1 + k % 3 : 2 * (k - chains) + 5);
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
      return internal::in_turn(k, 2);  // from nodes 1 and 2
    case kind::strands:
      return internal::in_turn(k, strand_count);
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

// What ancestry-gen makes: a named kind, or (chains >= 1) that many chains in turn.
struct recipe {
  kind how = kind::random;
  int64_t chains = 0;  // K of chains:K, else 0
};

// Returns whether name is a named kind or "chains:K" with K in 1 .. most_chains, in decimal
// digits without a leading 0 (one name a workload), storing it in s.
inline bool parse_recipe(std::string_view name, recipe& s) {
  constexpr std::string_view prefix = "chains:";
  if (!name.starts_with(prefix)) {
    s.chains = 0;
    return parse_kind(name, s.how);
  }
  const std::string_view digits = name.substr(prefix.size());
  int64_t k = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), k);
  if (ec != std::errc{} || end != digits.data() + digits.size() || digits[0] == '0' || k < 1 ||
      k > most_chains)
    return false;
  s.chains = k;
  return true;
}

// Returns the vertex of query k (0 <= k) of workload s.
inline int32_t vertex(const recipe& s, rng& g, int64_t k, int64_t Q) {
  return s.chains >= 1 ? internal::in_turn(k, s.chains) : vertex(s.how, g, k, Q);
}

}  // namespace workload
