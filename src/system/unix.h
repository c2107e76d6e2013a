// What the Unix systems' implementations share (unix.cpp), and what each of them gives it
// (linux.cpp, posix.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "system.h"

namespace ancestry::os::internal {

// Returns the page size of this system. In linux.cpp or posix.cpp.
uint64_t small_page_size();

// Returns the huge page size of this system (small: its page size), or 0 where large blocks
// get no larger pages. In linux.cpp or posix.cpp.
uint64_t huge_page_size(uint64_t small);

// Asks for huge pages for block[0, bytes), both multiples of the huge page; advice only.
// In linux.cpp or posix.cpp.
void advise_huge(void* block, size_t bytes);

// Returns the soft limits on the address space and the data segment (RLIMIT_AS,
// RLIMIT_DATA), no_limit where unlimited; the resident term is no_limit.
memory_terms resource_limits();

}  // namespace ancestry::os::internal
