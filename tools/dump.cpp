// ancestry-dump: runs like ancestry without the trace, then prints what it kept: every
// store, or the stores named, of every key or of the keys in one range. It takes --help
// or --version alone instead.
#include "dump.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "system.h"

namespace {
namespace internal {

constexpr std::string_view help =
    "usage: ancestry-dump [--help | --version | [STORE...] [--keys=FIRST..LAST]] < file\n"
    "Reads a count and that many node numbers from standard input, as ancestry does,\n"
    "runs the same phases without the trace and prints the state they leave.\n"
    "\n"
    "  STORE               print this store: Q, Qs, T, par, depth or anc; any of them,\n"
    "                      printed in that order (with none named, all of them)\n"
    "  --keys=FIRST..LAST  print only the keys FIRST to LAST of T, par and depth and the\n"
    "                      rows FIRST to LAST of anc, 32-bit numbers; either end may be\n"
    "                      left out, and K alone is K..K (Q and Qs print whole)\n"
    "  --help              print this help and exit\n"
    "  --version           print the version and exit\n";

// The first line of the help, which an error ends with.
constexpr std::string_view usage = help.substr(0, help.find('\n') + 1);

// ANCESTRY_VERSION is the project's version, defined by the build.
constexpr std::string_view version = "ancestry-dump " ANCESTRY_VERSION "\n";

// The option that limits the keys, and what follows it.
constexpr std::string_view keys_option = "--keys";

// Tells whether arg is one of the options that are taken only alone.
bool is_option(std::string_view arg) {
  return arg == "--help" || arg == "--version";
}

// What is wrong with a key range, if anything.
enum class range_fault { none, malformed, outside_32_bits, empty };

// Reads one end of a key range into v, where text is not empty. Returns its fault.
range_fault read_end(std::string_view text, int32_t& v) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (end != text.data() + text.size() || error == std::errc::invalid_argument)
    return range_fault::malformed;
  return error == std::errc::result_out_of_range ? range_fault::outside_32_bits : range_fault::none;
}

// Reads "FIRST..LAST" into r: either end may be left out, and "K" is K..K. Returns its
// fault: a malformed end before an end outside 32 bits, and either before an empty range.
range_fault read_range(std::string_view text, ancestry::key_range& r) {
  const size_t dots = text.find("..");
  const std::string_view first = dots == text.npos ? text : text.substr(0, dots);
  const std::string_view last = dots == text.npos ? text : text.substr(dots + 2);
  if (text.empty()) return range_fault::malformed;
  const range_fault faults[] = {first.empty() ? range_fault::none : read_end(first, r.first),
                                last.empty() ? range_fault::none : read_end(last, r.last)};
  for (const range_fault f : {range_fault::malformed, range_fault::outside_32_bits}) {
    if (std::ranges::find(faults, f) != std::end(faults)) return f;
  }
  return r.first > r.last ? range_fault::empty : range_fault::none;
}

// Reads the arguments of a dump into d. Returns "" where they are good, else the message
// that names the first one at fault (without the program's name).
std::string read_selection(std::span<char* const> args, ancestry::dump_selection& d) {
  bool named = false, keyed = false;
  ancestry::dump_selection chosen;
  chosen.stores.fill(false);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (is_option(arg)) {  // not alone: what follows the first argument, or this one
      return "unexpected argument '" + std::string(i == 0 ? args[1] : arg) + "'";
    }
    if (arg == keys_option || arg.starts_with(std::string(keys_option) + "=")) {
      if (keyed) return "key range given twice: '" + std::string(arg) + "'";
      keyed = true;
      const std::string_view range = arg.substr(std::min(arg.size(), keys_option.size() + 1));
      switch (arg == keys_option ? range_fault::malformed : read_range(range, chosen.keys)) {
        case range_fault::none:
          continue;
        case range_fault::malformed:
          return "malformed key range '" + std::string(arg) + "'";
        case range_fault::outside_32_bits:
          return "key outside 32 bits in '" + std::string(arg) + "'";
        case range_fault::empty:
          return "empty key range '" + std::string(arg) + "'";
      }
    }
    const auto* const name = std::ranges::find(ancestry::store_names, arg);
    if (name == ancestry::store_names.end())
      return "unexpected argument '" + std::string(arg) + "'";
    chosen.stores[static_cast<size_t>(name - ancestry::store_names.begin())] = true;
    named = true;
  }
  if (!named) chosen.stores.fill(true);
  d = chosen;
  return "";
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
  ancestry::dump_selection selection;
  const std::string wrong =
      internal::read_selection({argv + 1, static_cast<size_t>(std::max(argc - 1, 0))}, selection);
  if (!wrong.empty()) {
    std::fprintf(stderr, "ancestry-dump: %s\n%.*s", wrong.c_str(),
                 static_cast<int>(internal::usage.size()), internal::usage.data());
    return 2;
  }
  ancestry::run_state state;  // the run's whole state, kept until the process ends
  return ancestry::run_dump(state, ancestry::os::standard_input, ancestry::os::standard_output,
                            selection);
}
