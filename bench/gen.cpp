// ancestry-gen: writes a query list of a given kind and count, for the benchmarks.
//
//   ancestry-gen KIND Q [SEED]
//
// prints Q and then Q query vertices, one per line. The same KIND, Q and SEED always give
// the same bytes. Kinds:
//   random   query k names a node chosen uniformly among those that exist, 0 .. 2k+3
//   chain    query 0 names 1, query k names 2(k-1)+5, the second new node of the query
//            before: one deep path, so every level of the table is used
//   star     every query names 0, 1, 2 or 3
//   outside  every query names a vertex outside the tree: negative or above 2Q+4,
//            uniformly over the rest of the 32-bit range
//   mixed    each query on its own: 60% random, 30% chain, 10% outside
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

namespace {

namespace internal {

inline constexpr uint64_t default_seed = 0x5eed'a11c'e5'7a7eULL;
inline constexpr int64_t largest_count = 1073741821;  // the largest count ancestry accepts
inline constexpr size_t buffer_size = size_t{1} << 20;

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

// Returns a vertex that names no node after Q queries: below 0 or above 2Q+4.
int32_t outside_vertex(rng& g, int64_t Q) {
  const int64_t last = 2 * Q + 4;
  for (;;) {
    const auto v = static_cast<int32_t>(static_cast<uint32_t>(g.next() >> 32));
    if (v < 0 || v > last) return v;  // at least half of all 32-bit values qualify
  }
}

// Returns the vertex of query k (0 <= k) of the given kind.
int32_t vertex(kind how, rng& g, int64_t k, int64_t Q) {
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
      return outside_vertex(g, Q);
    case kind::mixed: {
      const uint64_t pick = g.below(10);
      if (pick < 6) return static_cast<int32_t>(g.below(static_cast<uint64_t>(2 * k + 4)));
      if (pick < 9) return chained;
      return outside_vertex(g, Q);
    }
  }
  return 0;
}

// Returns whether name is a kind, storing it in how.
bool parse_kind(std::string_view name, kind& how) {
  static constexpr std::pair<std::string_view, kind> kinds[] = {{"random", kind::random},
                                                                {"chain", kind::chain},
                                                                {"star", kind::star},
                                                                {"outside", kind::outside},
                                                                {"mixed", kind::mixed}};
  for (const auto& [n, k] : kinds) {
    if (n == name) {
      how = k;
      return true;
    }
  }
  return false;
}

// Returns whether text is wholly a decimal number, storing it in value.
template <class T>
bool parse_number(std::string_view text, T& value) {
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc{} && ptr == text.data() + text.size();
}

// Writes all of data to standard output; returns false with errno set on failure.
bool write_all(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Writes the count and Q vertices; returns the exit status.
int generate(kind how, int64_t Q, uint64_t seed) {
  rng g{seed};
  const auto buffer = std::make_unique_for_overwrite<char[]>(buffer_size);
  char* const begin = buffer.get();
  char* p = begin;
  p = std::to_chars(p, p + 24, Q).ptr;
  *p++ = '\n';
  for (int64_t k = 0; k < Q; ++k) {
    if (buffer_size - static_cast<size_t>(p - begin) < 16) {
      if (!write_all(begin, static_cast<size_t>(p - begin))) break;
      p = begin;
    }
    p = std::to_chars(p, p + 11, vertex(how, g, k, Q)).ptr;
    *p++ = '\n';
  }
  if (!write_all(begin, static_cast<size_t>(p - begin))) {
    std::fprintf(stderr, "ancestry-gen: cannot write standard output: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace internal

}  // namespace

int main(int argc, char** argv) {
  using namespace internal;
  kind how{};
  int64_t Q = 0;
  uint64_t seed = default_seed;
  if (argc < 3 || argc > 4 || !parse_kind(argv[1], how) || !parse_number(argv[2], Q) || Q < 0 ||
      Q > largest_count || (argc == 4 && !parse_number(argv[3], seed))) {
    std::fprintf(stderr,
                 "usage: ancestry-gen random|chain|star|outside|mixed Q [SEED]\n"
                 "  Q in 0 .. %lld, SEED a decimal 64-bit number\n",
                 static_cast<long long>(largest_count));
    return 2;
  }
  return generate(how, Q, seed);
}
