// What the tests and fuzz targets share: the command lines of the built programs, scratch
// files for a run's input and output, pipes, and the trace that a completed run writes. The
// descriptors are the C runtime's; on Windows they are in binary mode, so that the library
// reads and writes through them the bytes as they stand.
#pragma once

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace harness {

// The command that runs the tests' own executables, where they are cross-built and run
// under an emulator.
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

// Returns the command line that runs the built program at path with args: through the
// emulator where there is one, but on Windows, where a program under wine starts another
// Windows program itself.
inline std::vector<std::string> command(const std::string& path,
                                        const std::vector<std::string>& args = {}) {
#if defined(_WIN32)
  std::vector<std::string> words;
#else
  std::vector<std::string> words = emulator;
#endif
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

// Returns the text that the programs write for text: on Windows, where their output is a
// text stream, every LF as CR LF; elsewhere text itself.
inline std::string text_stream(const std::string& text) {
#if defined(_WIN32)
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
#else
  return text;
#endif
}

// Reads at most size bytes of fd into data. Returns the count read, 0 at the end, or -1.
inline std::ptrdiff_t read_some(int fd, char* data, size_t size) {
#if defined(_WIN32)
  return ::_read(fd, data, static_cast<unsigned>(size < INT_MAX ? size : INT_MAX));
#else
  return ::read(fd, data, size);
#endif
}

// Writes at most size bytes of data to fd. Returns the count written, or -1.
inline std::ptrdiff_t write_some(int fd, const char* data, size_t size) {
#if defined(_WIN32)
  return ::_write(fd, data, static_cast<unsigned>(size < INT_MAX ? size : INT_MAX));
#else
  return ::write(fd, data, size);
#endif
}

// Closes fd.
inline void close(int fd) {
#if defined(_WIN32)
  ::_close(fd);
#else
  ::close(fd);
#endif
}

// Returns the offset of fd, or -1 where it has none.
inline int64_t offset(int fd) {
#if defined(_WIN32)
  return ::_lseeki64(fd, 0, SEEK_CUR);
#else
  return ::lseek(fd, 0, SEEK_CUR);
#endif
}

// Moves the offset of fd to at. Returns whether it did.
inline bool seek(int fd, int64_t at) {
#if defined(_WIN32)
  return ::_lseeki64(fd, at, SEEK_SET) == at;
#else
  return ::lseek(fd, at, SEEK_SET) == at;
#endif
}

// Makes a pipe, its read end in fds[0] and its write end in fds[1], neither inherited by the
// programs a test starts. Returns whether it did.
inline bool make_pipe(int fds[2]) {
#if defined(_WIN32)
  return ::_pipe(fds, 1 << 16, _O_BINARY | _O_NOINHERIT) == 0;
#else
  return ::pipe2(fds, O_CLOEXEC) == 0;
#endif
}

// Returns a descriptor of a new empty file, open for reading and writing, that is gone once
// closed and that the programs a test starts do not inherit: an anonymous file on Linux, a
// file of the temporary directory deleted at its close on Windows. Aborts when it cannot be
// made: the caller has nothing to test without it.
inline int scratch_file() {
#if defined(_WIN32)
  static std::atomic<unsigned> made{0};
  const std::filesystem::path directory = std::filesystem::temp_directory_path();
  const std::string stem = "ancestry-test-" + std::to_string(::_getpid()) + "-";
  int fd = -1;
  do {  // past the names of files that an earlier process of the same id left
    const std::filesystem::path path = directory / (stem + std::to_string(made++));
    fd = ::_wopen(path.c_str(),
                  _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_TEMPORARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
  } while (fd < 0 && errno == EEXIST);
#else
  const int fd = memfd_create("ancestry-test", MFD_CLOEXEC);
#endif
  if (fd < 0) std::abort();
  return fd;
}

// Returns a descriptor of a new scratch file holding text, positioned at its start.
// Aborts when the file cannot be made.
inline int holding(const std::string& text) {
  const int fd = scratch_file();
  for (size_t done = 0; done < text.size();) {
    const std::ptrdiff_t n = write_some(fd, text.data() + done, text.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  if (!seek(fd, 0)) std::abort();
  return fd;
}

// Returns everything the file fd holds, from its start, whatever its position, which it
// leaves as it was.
inline std::string contents(int fd) {
  std::string out;
  char chunk[1 << 16];
#if defined(_WIN32)
  const int64_t at = offset(fd);
  if (at < 0 || !seek(fd, 0)) std::abort();
  for (;;) {
    const std::ptrdiff_t n = read_some(fd, chunk, sizeof chunk);
    if (n < 0) std::abort();
    if (n == 0) break;
    out.append(chunk, static_cast<size_t>(n));
  }
  if (!seek(fd, at)) std::abort();
#else
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, chunk, sizeof chunk, at);
    if (n < 0) std::abort();
    if (n == 0) break;
    out.append(chunk, static_cast<size_t>(n));
    at += n;
  }
#endif
  return out;
}

// Returns a stream on a new scratch file, for a trace written with stdio.
inline std::FILE* scratch_stream() {
#if defined(_WIN32)
  std::FILE* const stream = ::_fdopen(scratch_file(), "w+b");
#else
  std::FILE* const stream = ::fdopen(scratch_file(), "w+b");
#endif
  if (stream == nullptr) std::abort();
  return stream;
}

// Returns everything written to stream, from scratch_stream, and closes it.
inline std::string close_stream(std::FILE* stream) {
  if (std::fflush(stream) != 0) std::abort();
#if defined(_WIN32)
  std::string text = contents(::_fileno(stream));
#else
  std::string text = contents(::fileno(stream));
#endif
  std::fclose(stream);
  return text;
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
