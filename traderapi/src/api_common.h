// Internal. Small pieces every part of the trader API uses: the event codes
// it posts to its own handlers, the front address of a re-address, bounded
// text copies and the library's log line.
// Thread contract: stateless helpers; the log may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "api_text.h"
#include "env_limit.h"

namespace KIRVJQAPI {

enum TraderApiEvent : int {
  kEventFrontConnected = 10000,
  kEventFrontDisconnected = 10001,  // arg: the reason, as intptr_t
  kEventConnectFailed = 10002,
  kEventDeleteUserSession = 10004,
  kEventDeleteQuerySession = 10005,
  kEventReAddress = 10007,          // arg: FrontAddress*
  kEventRequestsDropped = 10011,    // arg: DroppedRequests*, owned by the event
  kEventRetireFlow = 10013,         // user I/O thread; arg: RetiredFlow*
};

inline constexpr int kHostCapacity = 64;

struct FrontAddress {
  char host[kHostCapacity];
  std::int32_t port;
};

// One line on stderr, "jqtraderapi: ..." (tests may catch the lines). Never
// given a password.
void api_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
using ApiLogSink = void (*)(const char* line);
// Tests: send the lines to sink instead (null restores stderr).
void set_api_log_sink(ApiLogSink sink);

}  // namespace KIRVJQAPI
