#include "input.h"

#include <cassert>
#include <cstring>

#include "system.h"

namespace ancestry {

namespace internal {

// A number split by the buffer's end moves to the buffer's start. Its leading zeros
// carry no value and 11 significant digits are out of 32-bit range whatever follows,
// so it shrinks to a sign, at most 11 digits: an arbitrarily long number fits.
// Returns the length of what was kept.
size_t keep_partial_number(char* buffer, size_t pos, size_t end) {
  const char* p = buffer + pos;
  const char* const last = buffer + end;
  char* out = buffer;
  if (p < last && (*p == '+' || *p == '-')) *out++ = *p++;
  const char* const digits = p;
  while (p < last && *p == '0') ++p;
  if (p == last && p != digits) *out++ = '0';
  const size_t significant = std::min<size_t>(static_cast<size_t>(last - p), 11);
  std::memmove(out, p, significant);
  return static_cast<size_t>(out - buffer) + significant;
}

// Keeps buffer[0, kept) and reads more after it. Returns false at the end of input or on
// an error, which it records.
bool refill(input& in, size_t kept) {
  in.pos = 0;
  in.end = kept;
  const os::read_result got = os::read_some(in.fd, in.buffer.get() + kept, in.capacity - kept);
  in.end = kept + got.bytes;
  in.error = got.error;
  in.drained = got.bytes == 0 && got.error == 0;
  return got.bytes > 0;
}

}  // namespace internal

input make_input(int fd, size_t capacity) {
  assert(capacity >= 16);
  input in;
  in.fd = fd;
  in.buffer = std::make_unique_for_overwrite<char[]>(capacity);
  in.capacity = capacity;
  return in;
}

bool internal::read_int_refilling(input& in, int32_t& value) {
  if (in.eof || in.fail) {
    in.fail = true;
    return false;
  }
  for (;;) {
    while (in.pos < in.end && internal::is_space(in.buffer[in.pos])) ++in.pos;
    if (in.pos < in.end) break;
    if (in.drained || !internal::refill(in, 0)) {
      in.eof = in.error == 0;
      in.fail = true;
      return false;
    }
  }
  for (;;) {
    const char* const first = in.buffer.get() + in.pos;
    const char* const last = in.buffer.get() + in.end;
    int32_t parsed = 0;
    const auto [ptr, ec] = parse_int(first, last, parsed);
    // A number that runs to the buffer's end may go on in bytes not read yet.
    if (ptr == last && !in.drained) {
      if (internal::refill(in, internal::keep_partial_number(in.buffer.get(), in.pos, in.end))) {
        continue;
      }
      if (in.error != 0) {
        in.fail = true;
        return false;
      }
      continue;  // the end of input ends the number
    }
    in.pos = static_cast<size_t>(ptr - in.buffer.get());
    value = parsed;
    if (ec != std::errc{}) in.fail = true;
    if (ptr == last && in.drained) in.eof = true;
    return true;
  }
}

void release(input& in) {
  if (in.error != 0 || in.pos == in.end) return;
  if (!os::seek_back(in.fd, in.end - in.pos)) return;  // not seekable: the buffer keeps them
  in.end = in.pos;
  in.drained = false;
}

}  // namespace ancestry
