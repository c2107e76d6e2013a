#include "run.h"

#include <sys/resource.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "input.h"

namespace ancestry {

namespace internal {

inline constexpr uint64_t mib = uint64_t{1} << 20;

int fail(const char* what, int error) {
  std::fprintf(stderr, "ancestry: %s: %s\n", what, std::strerror(error));
  return 1;
}

int fail_memory(int32_t Q, const char* why) {
  std::fprintf(stderr, "ancestry: count %d needs %llu MiB of memory, %s\n", Q,
               static_cast<unsigned long long>((bytes_needed(Q) + mib - 1) / mib), why);
  return 1;
}

uint64_t soft_limit(int resource) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<uint64_t>::max();
  }
  return limit.rlim_cur;
}

}  // namespace internal

uint64_t bytes_needed(int32_t Q) {
  const auto rows = static_cast<uint64_t>(table_rows(Q));
  const int32_t capacity = node_capacity(std::min(Q, max_count));
  const auto nodes = static_cast<uint64_t>(capacity);
  const uint64_t count = Q > 0 ? static_cast<uint64_t>(Q) : 0;
  // The table, the records of T, par and depth with par's presence bits, and Qs.
  const uint64_t stores = record_count(capacity) * sizeof(node_pair) + nodes / 8;
  return rows * levels * sizeof(int32_t) + stores + count * sizeof(int32_t);
}

uint64_t bytes_available() {
  uint64_t limit = std::min(internal::soft_limit(RLIMIT_AS), internal::soft_limit(RLIMIT_DATA));
  struct sysinfo info {};
  if (::sysinfo(&info) == 0) {
    limit = std::min(limit, (uint64_t{info.totalram} + info.totalswap) * info.mem_unit);
  }
  return limit;
}

int run(run_state& s, int in_fd, int out_fd) {
  bool counted = false;  // a message about memory names the count once it is known
  try {
    input in = make_input(in_fd);
    read_int(in, s.Q);
    counted = true;
    if (in.error != 0) return internal::fail("cannot read standard input", in.error);
    if (s.Q > max_count) {
      std::fprintf(stderr, "ancestry: count %d is too large; the largest accepted count is %d\n",
                   s.Q, max_count);
      return 1;
    }
    if (bytes_needed(s.Q) > bytes_available()) {
      return internal::fail_memory(s.Q, "more than this process can have");
    }
    // The table is allocated and its pages mapped now, before any other work, though the
    // fill writes it last. Here (a virtual machine) memory costs more to map the longer it
    // has lain free: ancestry-latency mapped 1.6 GB in 0.45 s at once and in 0.77 s two
    // seconds after it was freed. Mapped by the fill's first writes, after reading and
    // growth, the table of 10^7 random queries made a run 2.21 s against 1.66 s now
    // (system time 0.98 s against 0.35 s in another comparison); at 10^6 neither way is
    // ahead beyond the noise (0.13-0.19 s).
    s.anc = make_table(table_rows(s.Q));
    map_table(s.anc);
    load_initial(s.nodes, s.T, s.par, s.depth, node_capacity(s.Q));
    const auto count = static_cast<size_t>(std::max(s.Q, 0));
    s.Qs.reserve(count);
    while (s.Qs.size() < count && read_int(in, s.X)) s.Qs.push_back(s.X);
    if (in.error != 0) return internal::fail("cannot read standard input", in.error);
    // Once the input has ended or failed, no read stores a value: the last one repeats.
    s.Qs.resize(count, s.X);
    grow(s.T, s.par, s.depth, s.Qs);
    if (out_fd < 0) {
      fill_table(s.anc, s.par, s.depth, nullptr);
      return 0;
    }
    trace_writer out = make_trace_writer(out_fd);
    fill_table(s.anc, s.par, s.depth, &out);
    if (!flush(out)) return internal::fail("cannot write standard output", out.error);
    return 0;
  } catch (const std::bad_alloc&) {
    if (!counted) {
      std::fputs("ancestry: out of memory before the count was read\n", stderr);
      return 1;
    }
    return internal::fail_memory(s.Q, "and an allocation failed");
  }
}

}  // namespace ancestry
