/*
 * Formats a log line and hands it to the installed sink, or to standard error when there is none.
 */
#include "md_log.h"

#include <cstdarg>
#include <cstdio>

namespace KIRVJQAPI {

namespace {
std::function<void(const std::string&)>& sink() {
  static std::function<void(const std::string&)> s;
  return s;
}
}  // namespace

void md_log(const char* format, ...) {
  // Longer text is cut to 511 characters and the NUL.
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (sink()) {
    sink()(line);
  } else {
    std::fprintf(stderr, "jqmdapi: %s\n", line);
  }
}

void set_md_log_sink(std::function<void(const std::string& line)> s) { sink() = std::move(s); }

}  // namespace KIRVJQAPI
