// The trace writer against a plain reference: "D r\n" twice for each row r from 1, in
// buffers from the smallest allowed size up and in calls of every length.
#include "trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "harness.h"

namespace {

// Calls of lengths that start and end on every last digit, and long ones that cross the
// points where a row gets one digit more (9, 99, ... 99999), for buffers that hold one
// row's lines, a few rows, or many.
TEST(trace_writer, writes_every_row_twice_in_order_whatever_the_buffer_and_the_calls) {
  const int64_t lengths[] = {1, 2, 3, 7, 9, 10, 11, 19, 98, 1000, 12345};
  for (const size_t capacity : {size_t{64}, size_t{65}, size_t{79}, size_t{127}, size_t{1000},
                                ancestry::default_output_capacity}) {
    const int fd = harness::holding("");
    ancestry::trace_writer out = ancestry::make_trace_writer(fd, capacity);
    int64_t rows = 0;
    for (size_t call = 0; rows < 120000; ++call) {
      const int64_t count = lengths[call % std::size(lengths)];
      ancestry::trace_rows(out, count);
      rows += count;
    }
    ASSERT_TRUE(ancestry::flush(out));
    const std::string written = harness::contents(fd);
    const std::string expected = harness::trace_lines(1, rows);
    harness::close(fd);
    // The first difference, rather than two texts of megabytes.
    const auto [at, _] =
        std::mismatch(written.begin(), written.end(), expected.begin(), expected.end());
    const auto offset = static_cast<size_t>(at - written.begin());
    EXPECT_EQ(written.size(), expected.size()) << "capacity " << capacity;
    EXPECT_EQ(written.substr(offset, 40), expected.substr(std::min(offset, expected.size()), 40))
        << "capacity " << capacity << ", first difference at byte " << offset;
  }
}

// A count of 0 writes nothing, and the rows after it go on from where the writer was.
TEST(trace_writer, a_count_of_zero_writes_nothing) {
  const int fd = harness::holding("");
  ancestry::trace_writer out = ancestry::make_trace_writer(fd, 64);
  ancestry::trace_rows(out, 0);
  ancestry::trace_rows(out, 9);
  ancestry::trace_rows(out, 0);
  ancestry::trace_rows(out, 2);
  ASSERT_TRUE(ancestry::flush(out));
  EXPECT_EQ(harness::trace_lines(1, 11), harness::contents(fd));
  harness::close(fd);
}

}  // namespace
