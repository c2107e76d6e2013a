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

// This program's own memory beside what its modules allocate, as built with glibc and
// libstdc++ on x86-64 (measured there at 2.3, 5.7 and 0.5 MiB, rounded up): the resident
// pages of its code, libraries, stack and heap, their address space, and of that the
// private writable part.
inline constexpr uint64_t own_resident = 3 * mib;
inline constexpr uint64_t own_address_space = 7 * mib;
inline constexpr uint64_t own_data = 1 * mib;

int fail(const run_options& options, const char* what, int error) {
  std::fprintf(stderr, "%s: %s: %s\n", options.program, what, std::strerror(error));
  return 1;
}

int fail_memory(int32_t Q, const run_options& options, uint64_t bytes, const char* why) {
  std::fprintf(stderr, "%s: count %d needs %llu MiB of memory, %s\n", options.program, Q,
               static_cast<unsigned long long>((bytes + mib - 1) / mib), why);
  return 1;
}

uint64_t soft_limit(int resource) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<uint64_t>::max();
  }
  return limit.rlim_cur;
}

// Returns the need that a message about memory names: the first of the address-space, data
// and resident needs that is over its limit, else the first whose limit is set.
uint64_t named_need(const memory_need& need, const memory_need& limit) {
  constexpr uint64_t none = std::numeric_limits<uint64_t>::max();
  if (need.address_space > limit.address_space) return need.address_space;
  if (need.data > limit.data) return need.data;
  if (need.resident > limit.resident) return need.resident;
  if (limit.address_space != none) return need.address_space;
  return limit.data != none ? need.data : need.resident;
}

}  // namespace internal

memory_need bytes_needed(int32_t Q, const run_options& options) {
  const uint64_t count = Q > 0 ? static_cast<uint64_t>(Q) : 0;
  const uint64_t table = table_bytes(table_rows(Q));
  const uint64_t list = query_list_bytes(Q);
  const uint64_t depths = depth_array_bytes(Q);
  // The fill's buffer and the dump's arrays are allocated in whole pages.
  const uint64_t fill = fill_buffer_bytes + internal::small_page + default_output_capacity;
  const uint64_t after = count * options.bytes_per_query + options.bytes_fixed;
  // The table and the list are kept to the end; the depth array and the fill's buffer
  // are given back when the fill ends, before what options add is allocated.
  // An empty list allocates no block.
  const uint64_t resident = huge_block_resident(table) +
                            (count > 0 ? huge_block_resident(list) : 0) + default_input_capacity +
                            std::max(huge_block_resident(depths) + fill, after);
  const uint64_t mapped = huge_block_mapped(table) + (count > 0 ? huge_block_mapped(list) : 0) +
                          default_input_capacity +
                          std::max(huge_block_mapped(depths) + fill, after);
  return {internal::own_resident + resident, internal::own_address_space + mapped,
          internal::own_data + mapped};
}

memory_need bytes_available() {
  uint64_t resident = memory_limit_under("");
  struct sysinfo info {};
  if (::sysinfo(&info) == 0) {
    resident = std::min(resident, (uint64_t{info.totalram} + info.totalswap) * info.mem_unit);
  }
  return {resident, internal::soft_limit(RLIMIT_AS), internal::soft_limit(RLIMIT_DATA)};
}

int fail_allocation(int32_t Q, const run_options& options) {
  // The rlimits alone, which do not change as the run allocates; and nothing is allocated
  // here, where memory has run out.
  const memory_need limit{std::numeric_limits<uint64_t>::max(), internal::soft_limit(RLIMIT_AS),
                          internal::soft_limit(RLIMIT_DATA)};
  return internal::fail_memory(Q, options, internal::named_need(bytes_needed(Q, options), limit),
                               "and an allocation failed");
}

void fill_and_trace(table& anc, const tree_stores& t, depth_array depths, trace_writer* trace) {
  fill_state fill = start_fill(anc, t, std::move(depths));
  if (trace) trace_rows(*trace, std::max<int64_t>(fill.filled - 1, 0));  // rows from 1
  while (!trace || trace->out.error == 0) {
    const int64_t rows = fill_next(fill);
    if (rows == 0) return;
    if (trace) trace_rows(*trace, rows);
  }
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
    const memory_need need = bytes_needed(s.Q, options);
    const memory_need limit = bytes_available();
    if (need.resident > limit.resident || need.address_space > limit.address_space ||
        need.data > limit.data) {
      release(in);
      return internal::fail_memory(s.Q, options, internal::named_need(need, limit),
                                   "more than this process can have");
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
      fill_and_trace(s.anc, s.stores, std::move(s.depths), nullptr);
      return 0;
    }
    trace_writer out = make_trace_writer(out_fd);
    fill_and_trace(s.anc, s.stores, std::move(s.depths), &out);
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
