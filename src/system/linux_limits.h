// The memory that Linux lets this process have beyond its own rlimits: the room left in its
// memory cgroups and what the kernel reports as still available.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "system.h"

namespace ancestry::os {

namespace internal {

// Reads the whole file at path into text. Returns false when it cannot be opened or read.
bool read_file(const std::string& path, std::string& text);

// Returns the decimal number that is the whole of text, or no_limit when text is anything
// else or the number is 2^62 or more.
uint64_t parse_bytes(std::string_view text);

}  // namespace internal

// Returns the least number of bytes that the files under root ("" or "/": this system)
// leave this process, or no_limit. The sources, each over the process's cgroup and its
// ancestors up to the root of the mount that proc/self/mountinfo names for it (of those
// that hold it, the one of the shortest root), where a cgroup's room is its limit less
// what it uses and cannot reclaim, and no less than 0. What it can reclaim is what the
// kernel takes back before it kills: its clean file pages, active and inactive alike (the
// pages of its two file lists less those dirty or under writeback, no less than 0); dirty
// pages, pages under writeback and unevictable pages are not reclaimable:
// - cgroup v2 (the "0::" line of proc/self/cgroup, the cgroup2 mount): the least room of
//   memory.max against memory.current and the clean file pages (active_file plus
//   inactive_file less file_dirty and file_writeback), plus the lesser of SwapTotal and
//   the least room of memory.swap.max against memory.swap.current;
// - cgroup v1 (the line and the cgroup mount with the memory controller): the lesser of
//   the least room of memory.memsw.limit_in_bytes against memory.memsw.usage_in_bytes
//   (memory and swap together) and the least room of memory.limit_in_bytes against
//   memory.usage_in_bytes plus SwapTotal, both less the clean file pages
//   (total_active_file plus total_inactive_file less total_dirty and total_writeback);
// - MemAvailable plus SwapFree of proc/meminfo.
// "max", a value of 2^62 or more, or a limit file that is missing, unreadable or malformed
// sets no limit; a usage file so counts as nothing used, a memory.stat field (or the whole
// file) as 0; SwapTotal and SwapFree count as 0 where meminfo lacks them.
uint64_t memory_limit_under(const std::string& root);

}  // namespace ancestry::os
