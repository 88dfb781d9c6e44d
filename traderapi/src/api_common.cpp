/*
 * Formats log lines on the stack for a swappable sink, or stderr.
 */
#include "api_common.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace KIRVJQAPI {
namespace {
std::atomic<ApiLogSink> g_sink{nullptr};
}

void api_log(const char* format, ...) {
  char line[512];
  int used = std::snprintf(line, sizeof line, "jqtraderapi: ");
  va_list args;
  va_start(args, format);
  // The prefix fills 13 bytes, so a message is cut after 498 characters.
  std::vsnprintf(line + used, sizeof line - static_cast<std::size_t>(used), format, args);
  va_end(args);
  // A single load keeps a concurrent reset from nulling the pointer before the call.
  if (ApiLogSink sink = g_sink.load()) {
    sink(line);
  } else {
    std::fprintf(stderr, "%s\n", line);
  }
}

void set_api_log_sink(ApiLogSink sink) { g_sink.store(sink); }

}  // namespace KIRVJQAPI
