// Reading decimal integers from a file descriptor exactly as `std::istream >> int`
// does in the C locale, through a buffer and without reading ahead of need.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <system_error>

namespace ancestry {

namespace internal {

inline bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// White space of the C locale.
inline bool is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace internal

struct parse_result {
  const char* ptr;  // one past the last character taken
  std::errc ec;
};

// Parses an optional '+' or '-' and the decimal digits after it, from first up to the
// first other character, as the standard formatted extraction of an int does (white
// space is not skipped). With no digit it stores 0 and returns invalid_argument; out
// of 32 bits it stores INT32_MAX or INT32_MIN by the sign and returns
// result_out_of_range. Never allocates or throws.
inline parse_result parse_int(const char* first, const char* last, int32_t& value) noexcept {
  const char* p = first;
  const bool negative = p < last && *p == '-';
  if (p < last && (*p == '+' || *p == '-')) ++p;
  if (p == last || !internal::is_digit(*p)) {
    value = 0;
    return {p, std::errc::invalid_argument};
  }
  // std::from_chars takes a '-' but no '+', and leaves value alone when out of range.
  const auto [ptr, ec] = std::from_chars(negative ? p - 1 : p, last, value);
  if (ec == std::errc::result_out_of_range) {
    value = negative ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
  }
  return {ptr, ec};
}

// A buffered reader of one file descriptor with the state flags of an input stream.
struct input {
  int fd = -1;
  std::unique_ptr<char[]> buffer;
  size_t capacity = 0;
  size_t pos = 0;        // next unread byte in buffer
  size_t end = 0;        // one past the last byte read into buffer
  bool drained = false;  // the descriptor has reported its end
  bool eof = false;      // a read reached the end of input
  bool fail = false;     // a read failed: no later read stores anything
  int error = 0;         // errno of a failed read, 0 if none
};

inline constexpr size_t default_input_capacity = size_t{1} << 16;

// Returns a reader of fd with a buffer of capacity bytes (at least 16).
input make_input(int fd, size_t capacity = default_input_capacity);

namespace internal {

// read_int for a number that may need the buffer refilled, or that fails.
bool read_int_refilling(input& in, int32_t& value);

}  // namespace internal

// Reads one integer into value as `std::istream >> int` would: skips C-locale white
// space, then parses as parse_int does. Returns whether a value was stored; once eof
// or fail is set, nothing is stored. Takes from fd only what the number needs: a
// read(2) returns as soon as some bytes are there, and the reader stops at the byte
// that ends the number.
inline bool read_int(input& in, int32_t& value) {
  // The common case, a number that ends inside the buffer, with no state but the position.
  if (!in.eof && !in.fail) {
    const char* const buffer = in.buffer.get();
    const char* p = buffer + in.pos;
    const char* const last = buffer + in.end;
    while (p < last && internal::is_space(*p)) ++p;
    int32_t parsed = 0;
    const auto [ptr, ec] = parse_int(p, last, parsed);
    if (ptr < last && ec == std::errc{}) {
      in.pos = static_cast<size_t>(ptr - buffer);
      value = parsed;
      return true;
    }
  }
  return internal::read_int_refilling(in, value);
}

// Gives what the buffer holds past the last byte the extractions took back to a seekable
// fd, moving its offset there, as a utility that stops before the end of its input
// should; a pipe keeps the bytes in the buffer. Later reads go on from the same place.
// Does nothing after a read error.
void release(input& in);

}  // namespace ancestry
