#include "run.h"

#include <sys/resource.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "input.h"
#include "memory_limits.h"

namespace ancestry {

namespace internal {

inline constexpr uint64_t mib = uint64_t{1} << 20;

int fail(const run_options& options, const char* what, int error) {
  std::fprintf(stderr, "%s: %s: %s\n", options.program, what, std::strerror(error));
  return 1;
}

int fail_memory(int32_t Q, const run_options& options, const char* why) {
  std::fprintf(stderr, "%s: count %d needs %llu MiB of memory, %s\n", options.program, Q,
               static_cast<unsigned long long>((bytes_needed(Q, options) + mib - 1) / mib), why);
  return 1;
}

// Fills s.anc from the grown stores a group at a time, writing each group's trace lines to
// trace where it is not null, until the table is full or a write has failed.
void fill_and_trace(run_state& s, trace_writer* trace) {
  s.fill = start_fill(s.anc, s.stores, std::move(s.depths));
  if (trace) trace_rows(*trace, std::max<int64_t>(s.fill.filled - 1, 0));  // rows from 1
  while (!trace || trace->out.error == 0) {
    const int64_t rows = fill_next(s.fill);
    if (rows == 0) return;
    if (trace) trace_rows(*trace, rows);
  }
}

uint64_t soft_limit(int resource) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<uint64_t>::max();
  }
  return limit.rlim_cur;
}

}  // namespace internal

uint64_t bytes_needed(int32_t Q, const run_options& options) {
  const uint64_t count = Q > 0 ? static_cast<uint64_t>(Q) : 0;
  // The table, Qs, the depth array, the fill's buffer, and the input and output buffers.
  const uint64_t run = table_bytes(table_rows(Q)) + count * sizeof(int32_t) + depth_array_bytes(Q) +
                       fill_buffer_bytes + default_input_capacity + default_output_capacity;
  return run + count * options.bytes_per_query + options.bytes_fixed;
}

uint64_t bytes_available() {
  uint64_t limit = std::min(internal::soft_limit(RLIMIT_AS), internal::soft_limit(RLIMIT_DATA));
  struct sysinfo info {};
  if (::sysinfo(&info) == 0) {
    limit = std::min(limit, (uint64_t{info.totalram} + info.totalswap) * info.mem_unit);
  }
  return std::min(limit, memory_limit_under(""));
}

int fail_allocation(int32_t Q, const run_options& options) {
  return internal::fail_memory(Q, options, "and an allocation failed");
}

int run(run_state& s, int in_fd, int out_fd, const run_options& options) {
  bool counted = false;  // a message about memory names the count once it is known
  input in;              // outside the try: a run that ends early gives back the unread input
  try {
    in = make_input(in_fd);
    read_int(in, s.Q);
    counted = true;
    if (in.error != 0) return internal::fail(options, "cannot read standard input", in.error);
    if (s.Q > max_count) {
      release(in);
      std::fprintf(stderr, "%s: count %d is too large; the largest accepted count is %d\n",
                   options.program, s.Q, max_count);
      return 1;
    }
    if (bytes_needed(s.Q, options) > bytes_available()) {
      release(in);
      return internal::fail_memory(s.Q, options, "more than this process can have");
    }
    s.stores = load_initial();
    const auto count = static_cast<size_t>(std::max(s.Q, 0));
    s.Qs.reserve(count);
    while (s.Qs.size() < count && read_int(in, s.X)) s.Qs.push_back(s.X);
    release(in);
    if (in.error != 0) return internal::fail(options, "cannot read standard input", in.error);
    // Once the input has ended or failed, no read stores a value: the last one repeats.
    s.Qs.resize(count, s.X);
    s.depths = make_depth_array(static_cast<int32_t>(count));
    grow(s.stores, s.Qs, query_depths(s.depths));
    s.anc = make_table(table_rows(s.Q));
    if (out_fd < 0) {
      internal::fill_and_trace(s, nullptr);
      return 0;
    }
    trace_writer out = make_trace_writer(out_fd);
    internal::fill_and_trace(s, &out);
    if (!flush(out)) return internal::fail(options, "cannot write standard output", out.out.error);
    return 0;
  } catch (const std::bad_alloc&) {
    release(in);
    if (!counted) {
      std::fprintf(stderr, "%s: out of memory before the count was read\n", options.program);
      return 1;
    }
    return fail_allocation(s.Q, options);
  }
}

}  // namespace ancestry
