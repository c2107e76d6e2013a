// What the tests and fuzz targets share: in-memory files for a run's input and output,
// and the trace that a completed run writes.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace harness {

// The command that runs the tests' own executables, where they are cross-built and run
// under an emulator: a test that starts a built program starts it through it.
#ifdef ANCESTRY_EMULATOR
inline const std::vector<std::string> emulator{ANCESTRY_EMULATOR};
inline constexpr bool emulated = true;
#else
inline const std::vector<std::string> emulator;
inline constexpr bool emulated = false;
#endif

// Why a test of the programs' memory cannot run under the emulator.
inline constexpr const char* emulated_memory =
    "the emulator's own memory is counted with the program's, and it reserves the guest's "
    "address space whatever the program maps";

// Returns the command line that runs the built program at path with args.
inline std::vector<std::string> command(const std::string& path,
                                        const std::vector<std::string>& args = {}) {
  std::vector<std::string> words = emulator;
  words.push_back(path);
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

// Returns the argument vector of words for execv: pointers into words, then a null.
inline std::vector<char*> argv_of(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return argv;
}

// Returns a descriptor of a new anonymous file holding text, positioned at its start.
// Aborts when the file cannot be made: the caller has nothing to test without it.
inline int holding(const std::string& text) {
  const int fd = memfd_create("ancestry-test", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  if (lseek(fd, 0, SEEK_SET) != 0) std::abort();
  return fd;
}

// Returns everything the file fd holds, from its start, whatever its position.
inline std::string contents(int fd) {
  std::string out;
  char chunk[1 << 16];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, chunk, sizeof chunk, at);
    if (n < 0) std::abort();
    if (n == 0) break;
    out.append(chunk, static_cast<size_t>(n));
    at += n;
  }
  return out;
}

// Returns the whole file at path, or "" when it cannot be read (so a comparison fails).
inline std::string file_text(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Returns the trace lines of rows first .. last: "D r\n" twice for each row r.
inline std::string trace_lines(int64_t first, int64_t last) {
  std::string text;
  for (int64_t r = first; r <= last; ++r) {
    const std::string line = "D " + std::to_string(r) + "\n";
    text += line;
    text += line;
  }
  return text;
}

// Returns the trace of a completed run of count Q: the lines of rows 1 to 2Q+4.
inline std::string trace(int64_t Q) {
  return trace_lines(1, 2 * Q + 4);
}

}  // namespace harness
