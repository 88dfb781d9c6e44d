// Internal. Small pieces every part of the trader API uses: the event codes
// it posts to its own handlers, the front address of a re-address, bounded
// text copies and the library's log line.
// Thread contract: stateless helpers; the log may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace KIRVJQAPI {

enum TraderApiEvent : int {
  kEventFrontConnected = 10000,
  kEventFrontDisconnected = 10001,  // arg: the reason, as intptr_t
  kEventConnectFailed = 10002,
  kEventDeleteUserSession = 10004,
  kEventDeleteQuerySession = 10005,
  kEventReAddress = 10007,          // arg: FrontAddress*
  kEventRequestsDropped = 10011,    // arg: DroppedRequests*, owned by the event
};

inline constexpr int kHostCapacity = 64;

struct FrontAddress {
  char host[kHostCapacity];
  std::int32_t port;
};

// Copies text of at most dst_size - 1 characters and a NUL; reads src only
// within src_size bytes, so a text without its NUL is cut, never overrun.
inline void jq_copy_text(char* dst, std::size_t dst_size, const char* src, std::size_t src_size) {
  if (dst_size == 0) return;
  std::size_t n = 0;
  const std::size_t limit = dst_size - 1 < src_size ? dst_size - 1 : src_size;
  while (n < limit && src[n] != '\0') ++n;
  std::memcpy(dst, src, n);
  std::memset(dst + n, 0, dst_size - n);
}

template <std::size_t N>
inline void jq_set_text(char (&dst)[N], const char* text) {
  jq_copy_text(dst, N, text, text == nullptr ? 0 : std::strlen(text));
}

// One line on stderr, "jqtraderapi: ..." (tests may catch the lines). Never
// given a password.
void api_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
using ApiLogSink = void (*)(const char* line);
// Tests: send the lines to sink instead (null restores stderr).
void set_api_log_sink(ApiLogSink sink);

}  // namespace KIRVJQAPI
