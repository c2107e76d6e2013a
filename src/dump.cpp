#include "dump.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "line_writer.h"

namespace ancestry {

namespace internal {

inline constexpr size_t dump_capacity = size_t{1} << 16;

// Appends text, at most 32 bytes.
void put(line_writer& out, std::string_view text) {
  std::memcpy(room_for(out, 32), text.data(), text.size());
  out.size += text.size();
}

// Appends ' ' and v in decimal.
void put_number(line_writer& out, int64_t v) {
  char* const p = room_for(out, 32);
  *p = ' ';
  out.size = static_cast<size_t>(std::to_chars(p + 1, p + 21, v).ptr - out.buffer.get());
}

// Appends a line "<name> <key> <value>" for each entry.
void put_entries(line_writer& out, const char* name,
                 const std::vector<std::pair<int32_t, int32_t>>& entries) {
  for (const auto& [key, value] : entries) {
    put(out, name);
    put_number(out, key);
    put_number(out, value);
    put(out, "\n");
  }
}

}  // namespace internal

const uint64_t dump_bytes_fixed = internal::dump_capacity + 4096;

int write_dump(const run_state& s, int fd) {
  using internal::put, internal::put_number, internal::put_entries;
  // Everything is allocated before the first byte is written: a dump that runs out of
  // memory writes nothing.
  line_writer out = make_line_writer(fd, internal::dump_capacity);
  const std::vector<std::pair<int32_t, child_set>> T = children_entries(s.stores);
  const std::vector<std::pair<int32_t, int32_t>> par = parent_entries(s.stores);
  const std::vector<std::pair<int32_t, int32_t>> depth = depth_entries(s.stores);
  put(out, "Q");
  put_number(out, s.Q);
  put(out, "\nQs");
  for (int32_t v : s.Qs) put_number(out, v);
  put(out, "\n");
  for (const auto& [key, set] : T) {
    put(out, "T");
    put_number(out, key);
    put(out, ":");
    const child_list children = members(set);
    for (int i = 0; i < children.count; ++i) put_number(out, children.child[i]);
    put(out, "\n");
  }
  put_entries(out, "par", par);
  put_entries(out, "depth", depth);
  const int32_t* row = s.anc.entry.get();
  for (int64_t r = 0; r < s.anc.rows; ++r, row += levels) {
    put(out, "anc");
    put_number(out, r);
    for (int j = 0; j < levels; ++j) put_number(out, row[j]);
    put(out, "\n");
  }
  flush(out);
  return out.error;
}

int run_dump(run_state& s, int in_fd, int out_fd) {
  const run_options options{"ancestry-dump", dump_bytes_per_query, dump_bytes_fixed};
  if (const int status = run(s, in_fd, -1, options); status != 0) return status;
  try {
    if (const int error = write_dump(s, out_fd); error != 0) {
      std::fprintf(stderr, "%s: cannot write standard output: %s\n", options.program,
                   std::strerror(error));
      return 1;
    }
  } catch (const std::bad_alloc&) {
    return fail_allocation(s.Q, options);
  }
  return 0;
}

}  // namespace ancestry
