// Large arrays in blocks that the kernel can back with transparent huge pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ancestry {

namespace internal {

inline constexpr size_t huge_page = size_t{2} << 20;
inline constexpr size_t small_page = size_t{4} << 10;

// Returns bytes rounded up to a multiple of unit, a power of two.
inline uint64_t round_up(uint64_t bytes, uint64_t unit) {
  return (bytes + unit - 1) & ~(unit - 1);
}

struct huge_deleter {
  void operator()(void* p) const noexcept { ::operator delete (p, std::align_val_t{huge_page}); }
};

}  // namespace internal

template <class T>
using huge_array = std::unique_ptr<T[], internal::huge_deleter>;

// Returns a block of `bytes` bytes, aligned to a huge page, with huge pages requested
// for the whole ones it spans. Its contents are unspecified. Throws std::bad_alloc.
void* allocate_huge(size_t bytes);

// Returns the memory that a block of allocate_huge(bytes) holds once its bytes are written:
// their pages, and the two that the allocator's headers take (at the start of its mapping
// and just before the block).
inline uint64_t huge_block_resident(uint64_t bytes) {
  return internal::round_up(bytes, internal::small_page) + 2 * internal::small_page;
}

// Returns the address space that allocate_huge(bytes) maps: an aligned allocation takes a
// size rounded up to its alignment, and the allocator maps that with a huge page more, to
// align the block within the mapping, and a page for its header.
inline uint64_t huge_block_mapped(uint64_t bytes) {
  return internal::round_up(bytes == 0 ? 1 : bytes, internal::huge_page) + internal::huge_page +
         internal::small_page;
}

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

// An allocator of blocks from allocate_huge, for a std::vector that is reserved once at a
// large size and then read at random.
template <class T>
struct huge_allocator {
  using value_type = T;
  huge_allocator() = default;
  template <class U>
  huge_allocator(const huge_allocator<U>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(allocate_huge(n * sizeof(T))); }
  void deallocate(T* p, size_t) noexcept { internal::huge_deleter{}(p); }
  friend bool operator==(const huge_allocator&, const huge_allocator&) = default;
};

// Copies `blocks` blocks of 16 bytes from `from` to `to`, both 16-byte aligned, with
// stores that go past the caches where the processor has them: for a large array that
// is written once and mostly not read again soon. stream_fence() orders them.
inline void stream_copy(void* to, const void* from, size_t blocks) {
#if defined(__SSE2__)
  auto* const out = static_cast<__m128i*>(to);
  const auto* const in = static_cast<const __m128i*>(from);
  for (size_t i = 0; i < blocks; ++i) _mm_stream_si128(out + i, _mm_load_si128(in + i));
#else
  std::memcpy(to, from, blocks * 16);
#endif
}

// Orders the streaming stores of stream_copy before the stores that follow.
inline void stream_fence() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

}  // namespace ancestry
