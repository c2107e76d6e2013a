// ancestry-pair: the fill of two revisions, A and B, timed in turn in one process on one
// input (see pair.sh). Pairs taken back to back see the same state of the machine, so the
// ratio of a pair moves far less than either time does between minutes.
//
//   ancestry-pair ROUNDS < INPUT
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

extern "C" void a_setup(const std::vector<int32_t>& Qs);
extern "C" double a_fill();
extern "C" void b_setup(const std::vector<int32_t>& Qs);
extern "C" double b_fill();

// Returns the table that both sides fill, of `entries` entries: one block, in huge pages where
// the kernel gives them and mapped before the first fill, so that neither side's time
// depends on where its own table's pages lie. Both sides ask for the same size.
extern "C" int32_t* pair_table(size_t entries) {
  static int32_t* block = nullptr;
  static size_t size = 0;
  if (block == nullptr) {
    const size_t huge_page = size_t{2} << 20;
    const size_t bytes = (entries * sizeof(int32_t) + huge_page - 1) / huge_page * huge_page;
    block = static_cast<int32_t*>(::operator new (bytes, std::align_val_t{huge_page}));
    ::madvise(block, bytes, MADV_HUGEPAGE);  // advice only
    std::memset(block, 0, bytes);
    size = entries;
  }
  if (entries != size) {
    std::fprintf(stderr, "ancestry-pair: the sides ask for tables of %zu and %zu entries\n", size,
                 entries);
    std::exit(2);
  }
  return block;
}

namespace {

// Returns the value at fraction f (0 .. 1) of the sorted values.
double at(const std::vector<double>& sorted, double f) {
  return sorted[static_cast<size_t>(f * static_cast<double>(sorted.size() - 1) + 0.5)];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 0;
  int count = 0;
  if (rounds < 1 || std::scanf("%d", &count) != 1 || count < 0) {
    std::fprintf(stderr, "usage: ancestry-pair ROUNDS < INPUT\n");
    return 2;
  }
  std::vector<int32_t> Qs(static_cast<size_t>(count));
  for (int32_t& v : Qs) {
    if (std::scanf("%d", &v) != 1) {
      std::fprintf(stderr, "ancestry-pair: fewer than %d vertices\n", count);
      return 2;
    }
  }
  a_setup(Qs);
  b_setup(Qs);
  a_fill();  // one untimed fill each: the first touches the stores' fresh pages
  b_fill();
  std::vector<double> a, b, ratio;
  for (int r = 0; r < rounds; ++r) {
    double ta = 0, tb = 0;
    if (r % 2 == 0) {
      ta = a_fill();
      tb = b_fill();
    } else {
      tb = b_fill();
      ta = a_fill();
    }
    a.push_back(ta);
    b.push_back(tb);
    ratio.push_back(tb / ta);
  }
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  std::sort(ratio.begin(), ratio.end());
  std::printf("A %.1f/%.1f ms  B %.1f/%.1f ms (least/median)  B/A %.3f [%.3f %.3f]\n", a[0],
              at(a, 0.5), b[0], at(b, 0.5), at(ratio, 0.5), at(ratio, 0.25), at(ratio, 0.75));
  return 0;
}
