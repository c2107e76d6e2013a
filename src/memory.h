// Large arrays in blocks that the system can back with huge pages, and the streaming
// stores that write them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

#include "system.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ancestry {

namespace internal {

struct block_deleter {
  void operator()(void* p) const noexcept { os::free_block(p); }
};

}  // namespace internal

template <class T>
using huge_array = std::unique_ptr<T[], internal::block_deleter>;

// Returns an array of n elements whose values are still to be written, in a block of
// os::allocate_block. Throws std::bad_alloc.
template <class T>
huge_array<T> make_huge_array(size_t n) {
  static_assert(std::is_trivial_v<T>);
  return huge_array<T>(static_cast<T*>(os::allocate_block(n * sizeof(T))));
}

// An allocator of blocks from os::allocate_block, for a std::vector that is reserved once
// at a large size and then read at random.
template <class T>
struct huge_allocator {
  using value_type = T;
  huge_allocator() = default;
  template <class U>
  huge_allocator(const huge_allocator<U>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(os::allocate_block(n * sizeof(T))); }
  void deallocate(T* p, size_t) noexcept { os::free_block(p); }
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
