// Every call to the operating system: reading and writing descriptors, large blocks of
// memory and their pages, and the memory that the process may have. One implementation per
// system, chosen by the build: src/system/unix.cpp with linux.cpp or posix.cpp, or
// src/system/windows.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ancestry::os {

// Descriptors are the C runtime's: a POSIX file descriptor, or a CRT descriptor on Windows.
inline constexpr int standard_input = 0;
inline constexpr int standard_output = 1;

// What a read returns: `bytes` read, 0 at the end of input or after an error, and the
// errno value of a failed read, 0 if none.
struct read_result {
  size_t bytes = 0;
  int error = 0;
};

// Reads at most `size` bytes (at least 1) from fd into data as the system's text stream
// reads them (as they stand on POSIX; on Windows, CR LF is LF and Ctrl-Z ends the input),
// returning as soon as some bytes are there. Retries when a signal interrupts and waits
// while a non-blocking fd is empty.
read_result read_some(int fd, char* data, size_t size);

// Writes data[0, size) to fd as the system's text stream writes it (LF as CR LF on
// Windows), retrying when a signal interrupts and waiting while a non-blocking fd is full.
// Returns 0, or the errno value of the write that failed.
int write_all(int fd, const char* data, size_t size);

// Moves the offset of fd back by `bytes`, read from it by read_some, where fd is seekable
// and its bytes are read as they stand. Returns whether it did.
bool seek_back(int fd, uint64_t bytes);

// The system's page sizes, in bytes, each a power of two.
struct page_sizes {
  uint64_t small = 0;
  uint64_t huge = 0;  // where large blocks can be backed by larger pages, else 0
};

// Returns this system's page sizes, read once.
const page_sizes& pages();

// Returns the alignment of a block: the huge page, or the small page where there is none.
inline uint64_t block_alignment(const page_sizes& p) {
  return p.huge != 0 ? p.huge : p.small;
}

// Returns a block of `bytes` bytes aligned to block_alignment(pages()), with huge pages
// requested for the whole ones it spans. Its contents are unspecified. Throws
// std::bad_alloc.
void* allocate_block(size_t bytes);

// Gives back a block of allocate_block.
void free_block(void* block) noexcept;

// Has the system map the pages of the first `bytes` bytes of block (from allocate_block)
// now, zeroed, instead of at their first writes. Returns whether it did; after a refusal (a
// system without the request, or memory running short) they are mapped at first write.
bool map_now(void* block, size_t bytes);

// Returns the memory that a block of allocate_block(bytes) holds once its bytes are
// written, on a system of pages p.
uint64_t block_resident(uint64_t bytes, const page_sizes& p);

// Returns the address space that allocate_block(bytes) takes on a system of pages p.
uint64_t block_mapped(uint64_t bytes, const page_sizes& p);

// Amounts of memory in the terms of each kind of limit on a process.
struct memory_terms {
  uint64_t resident = 0;       // pages in use
  uint64_t address_space = 0;  // mapped
  uint64_t data = 0;           // mapped private and writable
};

// What memory_terms holds where no limit is set.
inline constexpr uint64_t no_limit = UINT64_MAX;

// Returns the most memory this process can have now, in each term: the memory that the
// system can still give it, and its own limits (no_limit where there is none).
memory_terms memory_available();

// Returns the limits of memory_available that do not change as the process allocates (its
// own limits, not the system's memory), no_limit elsewhere. Allocates nothing.
memory_terms memory_limits();

}  // namespace ancestry::os
