// Large arrays in blocks that the kernel can back with transparent huge pages.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>

namespace ancestry {

namespace internal {

inline constexpr size_t huge_page = size_t{2} << 20;

struct huge_deleter {
  void operator()(void* p) const noexcept { ::operator delete (p, std::align_val_t{huge_page}); }
};

}  // namespace internal

template <class T>
using huge_array = std::unique_ptr<T[], internal::huge_deleter>;

// Returns a block of `bytes` bytes, aligned to a huge page, with huge pages requested
// for the whole ones it spans. Its contents are unspecified. Throws std::bad_alloc.
void* allocate_huge(size_t bytes);

// Has the kernel map the pages of the first `bytes` bytes of block (from allocate_huge)
// now, zeroed, instead of at their first writes. Returns whether it did; after a refusal
// (a kernel without the request, or memory running short) they are mapped at first write.
bool map_now(void* block, size_t bytes);

// Returns an array of n elements whose values are still to be written.
template <class T>
huge_array<T> make_huge_array(size_t n) {
  static_assert(std::is_trivial_v<T>);
  return huge_array<T>(static_cast<T*>(allocate_huge(n * sizeof(T))));
}

}  // namespace ancestry
