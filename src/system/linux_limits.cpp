#include "system/linux_limits.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <iterator>
#include <string_view>

namespace ancestry::os {

namespace internal {

// A limit this large is no limit: cgroup v1 writes about 2^63 for none.
inline constexpr uint64_t huge_limit = uint64_t{1} << 62;

// Returns a + b, or no_limit where the sum does not fit.
uint64_t add_limits(uint64_t a, uint64_t b) {
  return a > no_limit - b ? no_limit : a + b;
}

bool read_file(const std::string& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text.clear();
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      text.append(chunk, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      ::close(fd);
      return n == 0;
    }
  }
}

uint64_t parse_bytes(std::string_view text) {
  uint64_t value = 0;
  const char* const last = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), last, value);
  if (text.empty() || ec != std::errc{} || ptr != last || value >= huge_limit) {
    return no_limit;
  }
  return value;
}

// Returns the limit that the cgroup file at path holds: one number and a newline.
uint64_t file_limit(const std::string& path) {
  std::string text;
  if (!read_file(path, text)) return no_limit;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return parse_bytes(text);
}

// Returns the line of text that starts at `at` (without its newline) and moves `at` past it.
std::string_view next_line(std::string_view text, size_t& at) {
  const size_t end = std::min(text.find('\n', at), text.size());
  const std::string_view line = text.substr(at, end - at);
  at = end + 1;
  return line;
}

// Tells whether the comma-separated list holds item.
bool has_item(std::string_view list, std::string_view item) {
  for (size_t at = 0; at <= list.size();) {
    const size_t end = std::min(list.find(',', at), list.size());
    if (list.substr(at, end - at) == item) return true;
    at = end + 1;
  }
  return false;
}

// Finds this process's cgroup path in proc/self/cgroup's lines "ID:CONTROLLERS:PATH":
// v2's line has ID 0 and no controllers, v1's memory line names "memory" among them.
bool cgroup_path(std::string_view text, bool v2, std::string& path) {
  for (size_t at = 0; at < text.size();) {
    const std::string_view line = next_line(text, at);
    const size_t first = line.find(':');
    const size_t second = first == line.npos ? line.npos : line.find(':', first + 1);
    if (second == line.npos || second + 1 >= line.size() || line[second + 1] != '/') continue;
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    if (v2 ? id == "0" && controllers.empty() : has_item(controllers, "memory")) {
      path = line.substr(second + 1);
      return true;
    }
  }
  return false;
}

// Returns a mountinfo path field with its octal escapes (such as \040 for a space) decoded.
std::string unescape(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    const auto octal = [&](size_t k) { return field[k] >= '0' && field[k] <= '7'; };
    if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// Finds in proc/self/mountinfo the mount of the hierarchy (cgroup2 for v2, cgroup with the
// memory option for v1) whose root is path or an ancestor of it, the one of the shortest
// root where several are (the first of those): a bind mount of the cgroup itself would
// hide its ancestors' limits. Sets mount_point, and below to the rest of path under the
// mount's root ("" or "/a/b").
bool find_mount(std::string_view text, bool v2, const std::string& path, std::string& mount_point,
                std::string& below) {
  size_t shortest = std::string::npos;  // the length of the root of the mount found so far
  for (size_t at = 0; at < text.size();) {
    const std::string_view line = next_line(text, at);
    // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
    std::string_view field[32];  // more than any line has
    size_t fields = 0;
    size_t separator = 0;
    for (size_t i = 0; i <= line.size() && fields < std::size(field);) {
      const size_t end = std::min(line.find(' ', i), line.size());
      field[fields] = line.substr(i, end - i);
      if (separator == 0 && fields >= 6 && field[fields] == "-") separator = fields;
      ++fields;
      i = end + 1;
    }
    if (separator == 0 || fields < separator + 4) continue;
    const std::string_view type = field[separator + 1];
    const bool wanted =
        v2 ? type == "cgroup2" : type == "cgroup" && has_item(field[separator + 3], "memory");
    if (!wanted) continue;
    const std::string root = unescape(field[3]);
    if (root.size() >= shortest) continue;
    if (root == "/") {
      below = path == "/" ? "" : path;
    } else if (path == root) {
      below.clear();
    } else if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
               path[root.size()] == '/') {
      below = path.substr(root.size());
    } else {
      continue;
    }
    mount_point = unescape(field[4]);
    shortest = root.size();
  }
  return shortest != std::string::npos;
}

// Returns the number that follows `name` and a space on a line of a cgroup's memory.stat
// text, or 0 where no line has that name or its number is malformed.
uint64_t stat_field(std::string_view text, std::string_view name) {
  for (size_t at = 0; at < text.size();) {
    const std::string_view line = next_line(text, at);
    if (line.size() <= name.size() || line.substr(0, name.size()) != name ||
        line[name.size()] != ' ') {
      continue;
    }
    const uint64_t value = parse_bytes(line.substr(name.size() + 1));
    return value == no_limit ? 0 : value;
  }
  return 0;
}

// The fields of a memory.stat that count file pages: those on the kernel's two file lists,
// and those of them that are dirty or under writeback.
struct file_page_fields {
  const char* active;
  const char* inactive;
  const char* dirty;
  const char* writeback;
};

// v2's memory.stat counts a cgroup's descendants too; v1's total_ fields do.
inline constexpr file_page_fields v2_file_pages{"active_file", "inactive_file", "file_dirty",
                                                "file_writeback"};
inline constexpr file_page_fields v1_file_pages{"total_active_file", "total_inactive_file",
                                                "total_dirty", "total_writeback"};

// Returns the clean file pages that the memory.stat text counts, which the kernel takes back
// before it kills: the pages of both file lists less the dirty and writeback ones, no less
// than 0. Unevictable pages lie on a list of their own, outside the file lists; the dirty
// and writeback counts can take in pages outside them too (mlocked ones, anonymous ones on
// their way to swap), hence the clamp. Each field is below 2^62, so the sums fit.
uint64_t clean_file_pages(std::string_view stat, const file_page_fields& fields) {
  const uint64_t listed = stat_field(stat, fields.active) + stat_field(stat, fields.inactive);
  const uint64_t unclean = stat_field(stat, fields.dirty) + stat_field(stat, fields.writeback);
  return listed - std::min(listed, unclean);
}

// The files of one cgroup that give the room it leaves: its limit, what it uses, and the
// fields of its memory.stat that count its reclaimable pages (null: none is subtracted).
struct room_files {
  const char* limit;
  const char* usage;
  const file_page_fields* reclaimable;
};

// Returns the room that the cgroup at dir leaves: its limit less what it uses and cannot
// reclaim, or no_limit where it sets no limit. A missing usage counts as none used,
// a missing memory.stat as nothing reclaimable.
uint64_t cgroup_room(const std::string& dir, const room_files& files) {
  const uint64_t limit = file_limit(dir + "/" + files.limit);
  if (limit == no_limit) return limit;
  uint64_t used = file_limit(dir + "/" + files.usage);
  if (used == no_limit) return limit;
  std::string stat;
  if (files.reclaimable != nullptr && read_file(dir + "/memory.stat", stat)) {
    used -= std::min(used, clean_file_pages(stat, *files.reclaimable));
  }
  return limit - std::min(limit, used);
}

// Returns the least room (cgroup_room) of the cgroup at mount_point + below and of each of
// its ancestors up to the mount point.
uint64_t least_room(const std::string& mount_point, std::string below, const room_files& files) {
  uint64_t least = no_limit;
  for (;;) {
    least = std::min(least, cgroup_room(mount_point + below, files));
    if (below.empty()) return least;
    below.resize(below.rfind('/'));
  }
}

// The fields of proc/meminfo that bound this process, in bytes.
struct meminfo {
  uint64_t available = no_limit;  // MemAvailable, where the kernel reports it
  uint64_t swap_free = 0;
  uint64_t swap_total = 0;
};

// Reads the fields of meminfo from lines "Name:   N kB"; a malformed line is left out.
meminfo read_meminfo(const std::string& path) {
  meminfo info;
  std::string text;
  if (!read_file(path, text)) return info;
  for (size_t at = 0; at < text.size();) {
    std::string_view line = next_line(text, at);
    const size_t colon = line.find(':');
    if (colon == line.npos) continue;
    const std::string_view name = line.substr(0, colon);
    uint64_t* const field = name == "MemAvailable" ? &info.available
                            : name == "SwapFree"   ? &info.swap_free
                            : name == "SwapTotal"  ? &info.swap_total
                                                   : nullptr;
    if (field == nullptr) continue;
    line.remove_prefix(colon + 1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (line.size() < 3 || line.substr(line.size() - 3) != " kB") continue;
    const uint64_t kib = parse_bytes(line.substr(0, line.size() - 3));
    if (kib < huge_limit >> 10) *field = kib << 10;
  }
  return info;
}

}  // namespace internal

uint64_t memory_limit_under(const std::string& root) {
  const std::string base = root == "/" ? "" : root;
  const internal::meminfo info = internal::read_meminfo(base + "/proc/meminfo");
  uint64_t limit = internal::add_limits(info.available, info.swap_free);
  std::string cgroups, mounts;
  if (!internal::read_file(base + "/proc/self/cgroup", cgroups) ||
      !internal::read_file(base + "/proc/self/mountinfo", mounts)) {
    return limit;
  }
  for (const bool v2 : {true, false}) {
    std::string path, mount_point, below;
    if (!internal::cgroup_path(cgroups, v2, path) ||
        !internal::find_mount(mounts, v2, path, mount_point, below)) {
      continue;
    }
    const std::string dir = base + mount_point;
    if (v2) {
      const uint64_t memory = internal::least_room(
          dir, below, {"memory.max", "memory.current", &internal::v2_file_pages});
      const uint64_t swap =
          internal::least_room(dir, below, {"memory.swap.max", "memory.swap.current", nullptr});
      limit = std::min(limit, internal::add_limits(memory, std::min(swap, info.swap_total)));
    } else {
      const uint64_t memory = internal::least_room(
          dir, below, {"memory.limit_in_bytes", "memory.usage_in_bytes", &internal::v1_file_pages});
      const uint64_t both = internal::least_room(
          dir, below,
          {"memory.memsw.limit_in_bytes", "memory.memsw.usage_in_bytes", &internal::v1_file_pages});
      limit = std::min({limit, both, internal::add_limits(memory, info.swap_total)});
    }
  }
  return limit;
}

}  // namespace ancestry::os
