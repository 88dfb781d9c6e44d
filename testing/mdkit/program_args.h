// Test kit, public to the kit's programs. Their command lines: options
// that each take one value, and --help. Asked for help, a program prints
// its usage and ends with 0; an unknown option, a missing or bad value ends
// it with 2, the reason and the usage on stderr; neither starts anything.
//
// Thread contract: plain functions, called from main.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace KirvTest {

// A whole number in [lo, hi]; nothing else (no sign games, no trailing text).
inline bool to_number(const std::string& text, long lo, long hi, long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

// `options` names the options the program knows; take(option, value)
// takes one of them: "" when taken, otherwise why its value is refused.
// Returns the status the program ends with, or nothing when it goes on.
inline std::optional<int> parse_program_args(
    int argc, char** argv, const char* program, const char* usage, std::initializer_list<std::string_view> options,
    const std::function<std::string(const std::string& option, const std::string& value)>& take) {
  auto refuse = [&](const std::string& why) {
    std::fprintf(stderr, "%s: %s\n%s", program, why.c_str(), usage);
    return std::optional<int>(2);
  };
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::fputs(usage, stdout);
      return 0;
    }
    bool known = false;
    for (std::string_view o : options) known = known || o == option;
    if (!known) return refuse((option.rfind("-", 0) == 0 ? "unknown option " : "unexpected argument ") + option);
    if (i + 1 >= argc) return refuse(option + " needs a value");
    const std::string value = argv[++i];
    const std::string why = take(option, value);
    if (!why.empty()) return refuse(why);
  }
  return std::nullopt;
}

}  // namespace KirvTest
