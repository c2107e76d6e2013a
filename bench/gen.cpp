// ancestry-gen: writes a query list of a given kind and count, for the benchmarks.
//
//   ancestry-gen KIND Q [SEED]
//
// prints Q and then Q query vertices, one per line, of a kind that workload.h describes
// (random, chain, star, outside, mixed, deep, recent, broom, braid, strands, or chains:K for
// K chains in turn, K in 1 .. 1024). The same KIND, Q and SEED always give the same bytes.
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

#include "workload.h"

namespace {

namespace internal {

inline constexpr size_t buffer_size = size_t{1} << 20;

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
int generate(const workload::recipe& how, int64_t Q, uint64_t seed) {
  workload::rng g{seed};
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
    p = std::to_chars(p, p + 11, workload::vertex(how, g, k, Q)).ptr;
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
  using namespace workload;
  recipe how{};
  int64_t Q = 0;
  uint64_t seed = default_seed;
  if (argc < 3 || argc > 4 || !parse_recipe(argv[1], how) || !parse_number(argv[2], Q) || Q < 0 ||
      Q > largest_count || (argc == 4 && !parse_number(argv[3], seed))) {
    std::fprintf(
        stderr,
        "usage: ancestry-gen random|chain|star|outside|mixed|deep|recent|broom|braid|strands|"
        "chains:K Q [SEED]\n"
        "  chains:K is K chains from the root's children extended in turn, K in 1 .. %lld\n"
        "  Q in 0 .. %lld, SEED a decimal 64-bit number\n",
        static_cast<long long>(most_chains), static_cast<long long>(largest_count));
    return 2;
  }
  return generate(how, Q, seed);
}
