// ancestry-dump: runs like ancestry without the trace, then prints what it kept. It takes
// --help or --version, each alone, and no other argument.
#include "dump.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "system.h"

namespace {
namespace internal {

constexpr std::string_view help =
    "usage: ancestry-dump [--help | --version] < file\n"
    "Reads a count and that many node numbers from standard input, as ancestry does,\n"
    "runs the same phases without the trace and prints the state they leave.\n"
    "\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n";

// The first line of the help, which an error ends with.
constexpr std::string_view usage = help.substr(0, help.find('\n') + 1);

// ANCESTRY_VERSION is the project's version, defined by the build.
constexpr std::string_view version = "ancestry-dump " ANCESTRY_VERSION "\n";

// Tells whether arg is one of the options, which are taken only alone.
bool is_option(std::string_view arg) {
  return arg == "--help" || arg == "--version";
}

// Writes text to standard output. Returns the exit status: 0, or 1 after a message.
int print(std::string_view text) {
  if (const int error =
          ancestry::os::write_all(ancestry::os::standard_output, text.data(), text.size());
      error != 0) {
    std::fprintf(stderr, "ancestry-dump: cannot write standard output: %s\n", std::strerror(error));
    return 1;
  }
  return 0;
}

}  // namespace internal
}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--help") return internal::print(internal::help);
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    return internal::print(internal::version);
  }
  if (argc > 1) {
    // The first argument that is not an option, or the second of two options.
    const char* const wrong = internal::is_option(argv[1]) ? argv[2] : argv[1];
    std::fprintf(stderr, "ancestry-dump: unexpected argument '%s'\n%.*s", wrong,
                 static_cast<int>(internal::usage.size()), internal::usage.data());
    return 2;
  }
  ancestry::run_state state;  // the run's whole state, kept until the process ends
  return ancestry::run_dump(state, ancestry::os::standard_input, ancestry::os::standard_output);
}
