// ancestry-latency: the cost of one random read in blocks of 4 MB, 40 MB, 160 MB and 1.6 GB
// (the sizes of the query list and of the table at Q = 10^6 and 10^7), in huge pages as
// the program uses them: a read that waits for the one before, and reads independent of
// each other, each prefetched some reads ahead, as the fill's are. Then the cost of first
// writing a 1.6 GB block, right after another was freed and after pauses. It tells how
// much of a run's time the machine's memory sets.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <utility>

#include "memory.h"

int main() {
  for (const size_t megabytes : {size_t{4}, size_t{40}, size_t{160}, size_t{1600}}) {
    const size_t n = (megabytes << 20) / sizeof(uint64_t);
    // One cycle through every slot in random order, so each read depends on the last.
    auto order = ancestry::make_huge_array<uint64_t>(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    std::mt19937_64 random(1);
    for (size_t i = n - 1; i > 0; --i) std::swap(order[i], order[random() % (i + 1)]);
    auto next = ancestry::make_huge_array<uint64_t>(n);
    for (size_t i = 0; i < n; ++i) next[order[i]] = order[(i + 1) % n];
    constexpr size_t steps = 3000000;
    uint64_t at = order[0];
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < steps; ++i) at = next[at];
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    // The same slots, in the same order, read independently: the next slot is known
    // without the read, as the fill knows the rows of a level before it reads them.
    constexpr size_t ahead = 32;
    uint64_t sum = 0;
    const auto start_independent = std::chrono::steady_clock::now();
    for (size_t i = 0; i < steps; ++i) {
      __builtin_prefetch(next.get() + order[(i + ahead) % n]);
      sum += next[order[i % n]];
    }
    const std::chrono::duration<double, std::nano> took_independent =
        std::chrono::steady_clock::now() - start_independent;
    std::printf(
        "%5zu MB: %4.0f ns per dependent random read, %5.1f ns per independent one (%llu)\n",
        megabytes, took.count() / steps, took_independent.count() / steps,
        static_cast<unsigned long long>((at + sum) % 2));
  }
  // First writes cost the kernel's clearing of each page, and more where the memory has
  // lain free a while, presumably because a hypervisor has taken it back.
  constexpr size_t block = size_t{1600} << 20;
  for (const int pause_ms : {0, 500, 2000}) {
    std::memset(ancestry::make_huge_array<char>(block).get(), 1, block);  // written, then freed
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    auto fresh = ancestry::make_huge_array<char>(block);
    const auto start = std::chrono::steady_clock::now();
    std::memset(fresh.get(), 1, block);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("1600 MB: %.3f s to write first, %4d ms after freeing as much (%d)\n", took.count(),
                pause_ms, fresh[block / 2]);
  }
  return 0;
}
