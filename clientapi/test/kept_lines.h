// Test helper: a LibraryLog that keeps the lines it is given.
// Thread contract: one test thread at a time.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace cltest {

inline std::vector<std::string>& kept_lines() {
  static std::vector<std::string> lines;
  return lines;
}

inline void keep_line(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  kept_lines().emplace_back(line);
}

}  // namespace cltest
