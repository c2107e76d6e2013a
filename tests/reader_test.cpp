// The buffered reader against std::istringstream in the C locale, extraction by
// extraction, and parse_int against std::from_chars and std::istringstream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <locale>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "input.h"

namespace {
namespace internal {

// Returns text with every byte outside printable ASCII written as \xNN, and long runs of
// one byte shortened to "<byte>x<count>" so that a failing input stays readable.
std::string shown(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t run = 1;
    while (i + run < text.size() && text[i + run] == text[i]) ++run;
    const auto c = static_cast<unsigned char>(text[i]);
    std::string one;
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      one = std::string(1, static_cast<char>(c));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      one = hex;
    }
    if (run > 8) {
      out += "[" + one + " x" + std::to_string(run) + "]";
    } else {
      for (size_t k = 0; k < run; ++k) out += one;
    }
    i += run;
  }
  return out;
}

// A C-locale string stream over text.
struct c_stream {
  std::istringstream in;
  explicit c_stream(const std::string& text) : in(text) { in.imbue(std::locale::classic()); }
};

#if defined(ANCESTRY_SYSTEM_WINDOWS)
// Releases the reader and checks that it kept what it held and left the file offset where
// its reads left it: a text stream's bytes cannot be counted back to an offset of the file.
// Returns "" or a description of the difference.
std::string check_release(ancestry::input& in, std::istringstream&) {
  const int64_t before = harness::offset(in.fd);
  const size_t held = in.end - in.pos;
  ancestry::release(in);
  const int64_t offset = harness::offset(in.fd);
  if (offset == before && in.end - in.pos == held) return "";
  return "released at offset " + std::to_string(offset) + " from " + std::to_string(before) +
         ", holding " + std::to_string(in.end - in.pos) + " bytes of " + std::to_string(held);
}
#else
// Returns the stream's position whatever its state (tellg gives -1 once it fails).
std::streamoff position(std::istringstream& s) {
  return s.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in);
}

// Releases the reader and, when its descriptor is seekable, checks that the file offset
// is the stream's position. Returns "" or a description of the difference.
std::string check_release(ancestry::input& in, std::istringstream& stream) {
  ancestry::release(in);
  const int64_t offset = harness::offset(in.fd);
  if (offset < 0 || offset == position(stream)) return "";
  return "released at offset " + std::to_string(offset) + ", stream at " +
         std::to_string(position(stream));
}
#endif

// Reads text with read_int through a reader of the given capacity and with two C-locale
// string streams side by side (stored-ness shows as both targets agreeing despite
// different starting values). Returns "" when every extraction agrees in stored-ness,
// value, fail and eof, else a description of the first one that does not. With
// release_at >= 0 the reader is released before that extraction and after the last.
std::string compare_reads(int fd, const std::string& text, size_t capacity, int release_at = -1) {
  ancestry::input in = ancestry::make_input(fd, capacity);
  c_stream a(text), b(text);
  // After the stream fails, a few more extractions show that nothing more is stored.
  int after_fail = 0;
  for (int i = 0; after_fail < 3; ++i) {
    if (i == release_at) {
      if (const std::string e = check_release(in, a.in); !e.empty()) {
        return "before extraction " + std::to_string(i) + ": " + e;
      }
    }
    int32_t got = 0x5eed;
    const bool stored = ancestry::read_int(in, got);
    int x = 111, y = 222;
    a.in >> x;
    b.in >> y;
    const bool want_stored = x == y;
    const std::string at = "extraction " + std::to_string(i) + ": ";
    if (stored != want_stored) {
      return at + "stored " + std::to_string(stored) + ", stream stored " +
             std::to_string(want_stored);
    }
    if (stored && got != x) {
      return at + "value " + std::to_string(got) + ", stream value " + std::to_string(x);
    }
    if (!stored && got != 0x5eed) return at + "value changed although nothing was stored";
    if (in.fail != a.in.fail()) {
      return at + "fail " + std::to_string(in.fail) + ", stream fail " +
             std::to_string(a.in.fail());
    }
    if (in.eof != a.in.eof()) {
      return at + "eof " + std::to_string(in.eof) + ", stream eof " + std::to_string(a.in.eof());
    }
    if (in.error != 0) return at + "read error " + std::to_string(in.error);
    if (a.in.fail()) ++after_fail;
  }
  if (release_at >= 0) {
    if (const std::string e = check_release(in, a.in); !e.empty()) return "at the end: " + e;
  }
  return "";
}

// compare_reads on a scratch file holding text.
std::string compare_reads(const std::string& text, size_t capacity, int release_at = -1) {
  const int fd = harness::holding(text);
  std::string result = compare_reads(fd, text, capacity, release_at);
  harness::close(fd);
  return result;
}

// The numbers and near-numbers that every systematic case is built from.
std::vector<std::string> tokens() {
  std::vector<std::string> bodies = {
      "",
      "0",
      "00",
      "007",
      "0000000000000000000000042",
      "2147483646",
      "2147483647",
      "2147483648",
      "2147483649",
      "02147483647",
      "0002147483648",
      "4294967295",
      "4294967296",
      "9223372036854775806",
      "9223372036854775807",
      "9223372036854775808",
      "9223372036854775809",
      "18446744073709551615",
      "18446744073709551616",
      "18446744073709551617",
      "99999999999999999999",
      "0x1F",
      "1.5",
      "1e5",
      "12ab",
  };
  // Every digit count from 1 to 25, once with mixed digits and once all nines.
  for (size_t n = 1; n <= 25; ++n) {
    std::string mixed, nines(n, '9');
    for (size_t k = 0; k < n; ++k) mixed += static_cast<char>('1' + k % 9);
    bodies.push_back(mixed);
    bodies.push_back(nines);
  }
  std::vector<std::string> out;
  for (const char* sign : {"", "+", "-", "+-", "-+", "++", "--"}) {
    for (const std::string& body : bodies) out.push_back(sign + body);
  }
  return out;
}

// Checks parse_int on s against std::from_chars (which takes no '+' and leaves the value
// alone when out of range) and against a C-locale stream.
void check_parse(const std::string& s) {
  const char* first = s.data();
  const char* last = s.data() + s.size();
  int32_t got = 0x5eed;
  const ancestry::parse_result r = ancestry::parse_int(first, last, got);

  // std::from_chars on the text after a '+' that is followed by a digit.
  const bool plus = s.size() > 1 && s[0] == '+' && s[1] >= '0' && s[1] <= '9';
  int32_t want = 0x5eed;
  const std::from_chars_result f = std::from_chars(first + (plus ? 1 : 0), last, want);
  if (f.ec == std::errc{}) {
    EXPECT_EQ(std::errc{}, r.ec) << '"' << s << '"';
    EXPECT_EQ(want, got) << '"' << s << '"';
    EXPECT_EQ(f.ptr, r.ptr) << '"' << s << '"';
  } else if (f.ec == std::errc::result_out_of_range) {
    EXPECT_EQ(std::errc::result_out_of_range, r.ec) << '"' << s << '"';
    EXPECT_EQ(s[0] == '-' ? INT32_MIN : INT32_MAX, got) << '"' << s << '"';
    EXPECT_EQ(f.ptr, r.ptr) << '"' << s << '"';
  } else {
    EXPECT_EQ(std::errc::invalid_argument, r.ec) << '"' << s << '"';
    EXPECT_EQ(0, got) << '"' << s << '"';
  }

  // The stream skips no white space here since no case starts with any; on empty text it
  // stores nothing at all, which parse_int has no way to say.
  if (s.empty()) return;
  c_stream in(s);
  int x = 111;
  in.in >> x;
  EXPECT_EQ(x, got) << '"' << s << '"';
  EXPECT_EQ(in.in.fail(), r.ec != std::errc{}) << '"' << s << '"';
  if (r.ec != std::errc::invalid_argument) {
    in.in.clear();  // tellg reports -1 on a failed stream
    EXPECT_EQ(static_cast<std::streamoff>(in.in.tellg()), r.ptr - first) << '"' << s << '"';
  }
}

}  // namespace internal

using internal::check_parse;
using internal::compare_reads;
using internal::shown;
using internal::tokens;

TEST(read_int, matches_stream_for_every_token_and_terminator) {
  const std::vector<std::string> terminators = {
      "", " ", "\n", "x", "\x80", "\xff", std::string(1, '\0'), ".5", "e5", "x1F", "-3", "+", " 5",
  };
  for (const std::string& token : tokens()) {
    for (const std::string& end : terminators) {
      const std::string text = token + end + " 12";
      for (size_t capacity : {size_t{16}, size_t{65536}}) {
        EXPECT_EQ("", compare_reads(text, capacity))
            << "input \"" << shown(text) << "\" capacity " << capacity;
      }
    }
  }
}

TEST(read_int, numbers_straddle_buffer_refills_at_every_offset) {
  for (const std::string& token : tokens()) {
    for (size_t capacity : {size_t{16}, size_t{17}, size_t{31}}) {
      for (size_t offset = 0; offset <= capacity + 1; ++offset) {
        const std::string text = std::string(offset, ' ') + token + "\t" + token + "\n";
        EXPECT_EQ("", compare_reads(text, capacity))
            << "input \"" << shown(text) << "\" capacity " << capacity;
      }
    }
  }
}

TEST(read_int, every_byte_as_separator_and_as_prefix) {
  // Only space, \t, \n, \v, \f and \r are white space in the C locale; every other byte,
  // NUL and 0x80..0xFF included, ends a number and fails the next extraction.
  for (int c = 0; c < 256; ++c) {
    const std::string byte(1, static_cast<char>(c));
    for (const std::string& text : {"12" + byte + "34", byte + "5 6", "-" + byte + "7"}) {
      for (size_t capacity : {size_t{16}, size_t{65536}}) {
        EXPECT_EQ("", compare_reads(text, capacity))
            << "input \"" << shown(text) << "\" capacity " << capacity;
      }
    }
  }
}

TEST(read_int, numbers_and_white_space_much_longer_than_the_buffer) {
  const std::string zeros(5000, '0');
  const std::string digits(3000, '9');
  const std::vector<std::string> texts = {
      zeros + "42 7",
      zeros + " 7",
      "-" + zeros + "2147483648 7",
      "-" + zeros + "2147483649 7",
      "+" + zeros + "2147483647 7",
      zeros + "2147483648 7",
      digits + " 7",
      "-" + digits + " 7",
      "+" + zeros,
      "-" + zeros + "x",
      std::string(3000, ' ') + "7" + std::string(3000, '\n') + "8",
      std::string(3000, '\t') + "-",
      "1 " + std::string(2000, '\v') + zeros + "3" + std::string(2000, '\f'),
  };
  for (const std::string& text : texts) {
    for (size_t capacity : {size_t{16}, size_t{17}, size_t{31}, size_t{4096}, size_t{65536}}) {
      EXPECT_EQ("", compare_reads(text, capacity))
          << "input \"" << shown(text) << "\" capacity " << capacity;
    }
  }
}

TEST(read_int, random_inputs) {
  const std::vector<std::string> pieces = {
      " ",
      "\t",
      "\n",
      "\r",
      "\v",
      "\f",
      "\r\n",
      "+",
      "-",
      "0",
      "00",
      "1",
      "42",
      "x",
      ".",
      "e",
      "\x80",
      "\xff",
      "2147483647",
      "2147483648",
      "-2147483648",
      "-2147483649",
      "9223372036854775808",
      "18446744073709551616",
      "0x1F",
      "1.5",
  };
  const std::vector<size_t> capacities = {16, 17, 18, 19, 23, 31, 32, 33, 47, 64, 100, 4096, 65536};
  for (uint64_t seed = 1; seed <= 3000; ++seed) {
    std::mt19937_64 rng(seed);
    std::string text;
    const size_t count = rng() % 40;
    for (size_t k = 0; k < count; ++k) {
      const uint64_t kind = rng() % 10;
      if (kind == 0) {
        text += static_cast<char>(rng() % 256);  // any byte, NUL included
      } else if (kind < 3) {
        text += std::to_string(static_cast<int64_t>(rng()) >> (rng() % 64));
      } else {
        text += pieces[rng() % pieces.size()];
      }
    }
    const size_t capacity = capacities[rng() % capacities.size()];
    EXPECT_EQ("", compare_reads(text, capacity))
        << "seed " << seed << " input \"" << shown(text) << "\" capacity " << capacity;
  }
}

TEST(read_int, pipe_delivering_a_few_bytes_at_a_time) {
  // Each read(2) returns only what the writer has put in so far, so numbers are cut at
  // arbitrary points between refills even when the buffer has room.
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    std::mt19937_64 rng(seed);
    std::string text;
    for (int k = 0; k < 60; ++k) {
      text += std::to_string(static_cast<int64_t>(rng()) >> (rng() % 64));
      text += " \t\n"[rng() % 3];
    }
    text += "x 5";
    int fds[2];
    ASSERT_TRUE(harness::make_pipe(fds));
    std::thread writer([&text, fd = fds[1], seed] {
      std::mt19937_64 pace(seed);
      for (size_t done = 0; done < text.size();) {
        const size_t n = std::min<size_t>(1 + pace() % 7, text.size() - done);
        const std::ptrdiff_t w = harness::write_some(fd, text.data() + done, n);
        if (w <= 0) break;
        done += static_cast<size_t>(w);
        if (pace() % 4 == 0) std::this_thread::yield();
      }
      harness::close(fd);
    });
    const std::string result = compare_reads(fds[0], text, 64);
    writer.join();
    harness::close(fds[0]);
    EXPECT_EQ("", result) << "seed " << seed << " input \"" << shown(text) << "\"";
  }
}

// The file offset after release is the stream's position (on Windows, which gives nothing
// back, where the reads left it; see check_release): after numbers, white space, malformed
// text, out-of-range numbers, numbers longer than the buffer and the end of input; and the
// reads after a release go on exactly as the stream's.
TEST(release, leaves_a_seekable_input_at_the_streams_position) {
  const std::string zeros(5000, '0');
  std::vector<std::string> texts = {
      "",
      "   ",
      "1 2 3 4 5",
      "7\n8\n\n9 ",
      "1 x 5",
      "1 -x 5",
      "1 + 5",
      "3 99999999999 4",
      "-" + zeros + "2147483649 7",
      zeros + "42" + std::string(3000, ' ') + "x",
      "+" + zeros,
  };
  for (const std::string& token : tokens()) texts.push_back("5 " + token + "\t12 ");
  for (const std::string& text : texts) {
    for (size_t capacity : {size_t{16}, size_t{31}, size_t{65536}}) {
      for (int release_at = 0; release_at <= 4; ++release_at) {
        EXPECT_EQ("", compare_reads(text, capacity, release_at))
            << "input \"" << shown(text) << "\" capacity " << capacity << " released before "
            << release_at;
      }
    }
  }
}

// A pipe cannot seek: the reader keeps what it holds and goes on as the stream does.
TEST(release, leaves_a_pipe_reader_reading_on) {
  const std::string text = "12 34 -56 78 x 9";
  for (size_t capacity : {size_t{16}, size_t{65536}}) {
    for (int release_at = 0; release_at <= 6; ++release_at) {
      int fds[2];
      ASSERT_TRUE(harness::make_pipe(fds));
      ASSERT_EQ(static_cast<std::ptrdiff_t>(text.size()),
                harness::write_some(fds[1], text.data(), text.size()));
      harness::close(fds[1]);
      EXPECT_EQ("", compare_reads(fds[0], text, capacity, release_at))
          << "capacity " << capacity << " released before " << release_at;
      harness::close(fds[0]);
    }
  }
}

TEST(parse_int, systematic_range_and_boundaries) {
  for (int64_t v = -20000; v <= 20000; ++v) {
    const std::string s = std::to_string(v);
    check_parse(s);
    check_parse(s + "x");
    if (v >= 0) check_parse("+" + s);
  }
  for (int64_t centre : {int64_t{INT32_MAX}, int64_t{INT32_MIN}, int64_t{1} << 32,
                         -(int64_t{1} << 32), int64_t{1000000000}, int64_t{-1000000000}}) {
    for (int64_t v = centre - 3000; v <= centre + 3000; ++v) {
      const std::string s = std::to_string(v);
      check_parse(s);
      check_parse(s + " 1");
      check_parse(v < 0 ? "-000" + s.substr(1) : "+000" + s);
    }
  }
  for (int p = 0; p < 64; ++p) {
    const uint64_t power = uint64_t{1} << p;
    for (uint64_t v : {power - 1, power, power + 1}) {
      std::string s = std::to_string(v);
      check_parse(s);
      check_parse(s.insert(0, 1, '-'));
    }
  }
  for (const std::string& s : tokens()) check_parse(s);
}

TEST(parse_int, empty_and_sign_only_text_is_invalid) {
  for (const std::string s : {"", "+", "-", "+-1", "-+1", "x", " 1", "\n1"}) {
    int32_t got = 0x5eed;
    const ancestry::parse_result r = ancestry::parse_int(s.data(), s.data() + s.size(), got);
    EXPECT_EQ(std::errc::invalid_argument, r.ec) << '"' << s << '"';
    EXPECT_EQ(0, got) << '"' << s << '"';
  }
}

}  // namespace
