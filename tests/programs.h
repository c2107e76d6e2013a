// Starting the built programs with given standard streams, for the tests of the programs.
#pragma once

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include "harness.h"

#if !defined(_WIN32)
extern char** environ;
#endif

namespace harness {

#if defined(_WIN32)
// Returns word quoted for a Windows command line, as the C runtime splits it back into
// argv: in double quotes, a backslash doubled before a quote or the closing quote.
inline std::string quoted(const std::string& word) {
  std::string out = "\"";
  size_t backslashes = 0;
  for (const char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  out += '"';
  return out;
}

// Returns an inherited duplicate of the handle of fd, or nullptr.
inline HANDLE inherited(int fd) {
  HANDLE copy = nullptr;
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}
#endif

// Runs the command words (a program's path, then its arguments) with the descriptors in,
// out and err as its standard input, output and error, and waits for it to end. Returns its
// exit status, or -1 when it could not be started or did not exit normally (killed by a
// signal, or on Windows ended by an exception).
inline int run_program(std::vector<std::string> words, int in, int out, int err) {
#if defined(_WIN32)
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    line += quoted(word);
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inherited(in);
  startup.hStdOutput = inherited(out);
  startup.hStdError = inherited(err);
  PROCESS_INFORMATION process{};
  int status = -1;
  if (startup.hStdInput && startup.hStdOutput && startup.hStdError &&
      CreateProcessA(words[0].c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                     &startup, &process)) {
    DWORD code = 0;
    WaitForSingleObject(process.hProcess, INFINITE);
    // An exception's code, 0xC0000005 and the like, is no exit status.
    if (GetExitCodeProcess(process.hProcess, &code) && code < 0xC0000000) {
      status = static_cast<int>(code);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    if (handle) CloseHandle(handle);
  }
  return status;
#else
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  const std::vector<char*> argv = argv_of(words);
  pid_t pid = -1;
  int status = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
    }
    status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return status;
#endif
}

}  // namespace harness
