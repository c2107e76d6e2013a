// Short and interrupted reads for the fuzz targets: read(2) on one chosen descriptor
// returns fewer bytes than asked, or fails with EINTR, as a pipe from a slow producer
// or a signal would make it, but in a pattern fixed by a seed so that every input
// replays exactly.
#pragma once

#include <cstdint>

namespace fuzz {

// Makes every later read(2) on fd follow the pattern of seed: 0 passes reads through
// unchanged; otherwise each read returns at most 1 + (seed % 64) bytes, some fewer, and
// when bit 7 of seed is set some reads fail with EINTR before reading anything.
void short_reads(int fd, uint8_t seed);

}  // namespace fuzz
