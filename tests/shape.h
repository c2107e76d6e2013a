// Tree-shape programs: a few bytes that spell a query list of up to some hundred thousand
// queries, for the shape fuzz target and the tests. A program is a size byte, then a run of
// segments of three bytes each, rule, length and parameter; a last segment of fewer bytes is
// ignored:
//
//   size byte  the most queries the program spells, most(b): 64 << (b % 8), 64 .. 8192, for
//              b < 248, else 2^(b - 234), 2^14 .. 2^21, so that a random program is mostly
//              small and fast and one in 32 is large
//   rule byte  b % 10 picks the rule below
//   length     length(b) queries: 1 + b for b < 240, else 2^(b - 236), 16 .. 2^19; the
//              segments are cut where the list reaches the most queries (or the caller's
//              largest count, if that is less)
//   parameter  P = scale(b) = (1 + b % 16) << (b / 16), 1 .. 2^19, or the byte itself where
//              a rule says so
//
// Query k (counted over the whole list) names, by the rule of its segment ("the byte" is
// the parameter byte):
//   chain     the latest node, 2k+3 (2k+2, its pair's other node, for an odd parameter)
//   strands   the tip of strand i % P, i the query's index in its segment: P chains that
//             start at the latest node and grow in turn
//   window    a random node among the latest P
//   anywhere  a random node
//   old       a random node of the queries P to 2P-1 back (any node where k < P)
//   unborn    a node not yet created: 2k+4 plus a random number below 2P, the query's own
//             pair among them
//   past      the key one past the last node, 2Q+4
//   outside   a vertex outside the tree, by the byte: negative (-1, -7, -2^31, -2^31+1,
//             random), huge (2^31-1, 2^31-2, random) or just past the nodes (2Q+5); a byte of
//             128 or more picks anew for each query
//   repeat    the vertex of a random one of the P queries before (node 1 for the first)
//   star      one vertex for the whole segment: the byte where it is below 4 (an initial
//             node), else a random node
// Random numbers come from a fixed generator seeded by the segment's position and its
// bytes, so a program always spells the same list.
#pragma once

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace shape {

// The rules of a segment, by the value of its rule byte modulo rule_count.
enum rule : uint8_t { chain, strands, window, anywhere, old, unborn, past, outside, repeat, star };
inline constexpr int rule_count = 10;

// Returns the number that a length or parameter byte stands for: (1 + b % 16) << (b / 16).
inline int64_t scale(uint8_t b) {
  return int64_t{1 + (b & 15)} << (b >> 4);
}

// Returns the most queries that a program whose size byte is b spells (see above).
inline int64_t most(uint8_t b) {
  return b < 248 ? int64_t{64} << (b & 7) : int64_t{1} << (b - 234);
}

// Returns the number of queries that a length byte stands for (see above).
inline int64_t length(uint8_t b) {
  return b < 240 ? 1 + b : int64_t{1} << (b - 236);
}

namespace internal {

// Returns the next output of a splitmix64 generator whose state is x.
inline uint64_t next(uint64_t& x) {
  uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Returns a number in 0 .. n-1 from g (n >= 1).
inline int64_t below(uint64_t& g, int64_t n) {
  assert(n >= 1);
  return static_cast<int64_t>(next(g) % static_cast<uint64_t>(n));
}

// Returns a node of query q, a or b at random.
inline int64_t node_of(uint64_t& g, int64_t q) {
  return 2 * q + 4 + below(g, 2);
}

// Returns a vertex outside the tree of count Q, picked by c.
inline int64_t outside_vertex(uint64_t& g, int64_t Q, int64_t c) {
  constexpr int64_t lowest = std::numeric_limits<int32_t>::min();
  constexpr int64_t highest = std::numeric_limits<int32_t>::max();
  switch (c % 9) {
    case 0:
      return -1;
    case 1:
      return -7;
    case 2:
      return lowest;
    case 3:
      return lowest + 1;
    case 4:
      return -1 - below(g, highest);
    case 5:
      return highest;
    case 6:
      return highest - 1;
    case 7:
      return 2 * Q + 5 + below(g, highest - 2 * Q - 5);
    default:
      return 2 * Q + 5;
  }
}

}  // namespace internal

// Returns the query list that program spells, at most largest_count queries.
inline std::vector<int32_t> decode(std::span<const uint8_t> program, int32_t largest_count) {
  assert(largest_count >= 0);
  if (program.empty()) return {};
  const int64_t cut = std::min<int64_t>(largest_count, most(program[0]));
  const std::span<const uint8_t> bytes = program.subspan(1);
  const size_t segments = bytes.size() / 3;
  // The count first: the rule past needs it.
  int64_t Q = 0;
  for (size_t s = 0; s < segments; ++s) Q = std::min(cut, Q + length(bytes[3 * s + 1]));
  std::vector<int32_t> list;
  list.reserve(static_cast<size_t>(Q));
  std::vector<int64_t> tips;
  for (size_t s = 0; s < segments && static_cast<int64_t>(list.size()) < Q; ++s) {
    const auto r = static_cast<rule>(bytes[3 * s] % rule_count);
    const uint8_t byte = bytes[3 * s + 2];
    const int64_t P = scale(byte);
    const int64_t first = static_cast<int64_t>(list.size());
    const int64_t last = std::min(Q, first + length(bytes[3 * s + 1]));
    uint64_t g = (uint64_t{s} << 24) ^ (uint64_t{bytes[3 * s]} << 16) ^
                 (uint64_t{bytes[3 * s + 1]} << 8) ^ byte;
    tips.assign(static_cast<size_t>(std::min(P, last - first)), 2 * first + 3);
    const int64_t fixed = byte < 4 ? byte : internal::below(g, 2 * first + 4);
    for (int64_t k = first; k < last; ++k) {
      const int64_t i = k - first;
      int64_t v = 0;
      switch (r) {
        case chain:
          v = k > 0 && byte % 2 ? 2 * k + 2 : 2 * k + 3;
          break;
        case strands: {
          int64_t& tip = tips[static_cast<size_t>(i % P)];
          v = tip;
          tip = 2 * k + 5;
          break;
        }
        case window:
          v = 2 * k + 3 - internal::below(g, std::min(P, 2 * k + 4));
          break;
        case anywhere:
          v = internal::below(g, 2 * k + 4);
          break;
        case old:
          v = k < P ? internal::below(g, 2 * k + 4)
                    : internal::node_of(g, k - P - internal::below(g, std::min(P, k - P + 1)));
          break;
        case unborn:
          v = 2 * k + 4 + internal::below(g, 2 * P);
          break;
        case past:
          v = 2 * Q + 4;
          break;
        case outside:
          v = internal::outside_vertex(g, Q, byte < 128 ? byte : internal::below(g, 9));
          break;
        case repeat:
          v = k == 0 ? 1 : list[static_cast<size_t>(k - 1 - internal::below(g, std::min(P, k)))];
          break;
        case star:
          v = fixed;
          break;
      }
      assert(v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max());
      list.push_back(static_cast<int32_t>(v));
    }
  }
  return list;
}

// Returns the program's text input for the query list: the count, then one vertex a line.
inline std::string text(std::span<const int32_t> list) {
  std::string out;
  out.reserve(12 * (list.size() + 1));
  char number[16];
  const auto append = [&out, &number](int64_t v) {
    const auto end = std::to_chars(number, number + sizeof number, v).ptr;
    out.append(number, end);
    out += '\n';
  };
  append(static_cast<int64_t>(list.size()));
  for (int32_t v : list) append(v);
  return out;
}

}  // namespace shape
