// Internal. Small pieces every part of the trader API uses: the event codes
// it posts to its own handlers, the client layer's disconnect reasons (among
// them those of a lookup that found no front), and the library's log line (with the client layer's bounded text copies
// and front address).
// Thread contract: stateless helpers; the log may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "api_disconnect_reasons.h"
#include "api_text.h"
#include "env_limit.h"
#include "front_book.h"

namespace KIRVJQAPI {

enum TraderApiEvent : int {
  kEventFrontConnected = 10000,     // arg: ConnectionNote*, owned by the event
  kEventFrontDisconnected = 10001,  // arg: ConnectionNote*, owned by the event
  kEventDeleteUserSession = 10004,
  kEventDeleteQuerySession = 10005,
  kEventRequestsDropped = 10011,    // arg: DroppedRequests*, owned by the event
  kEventRetireFlow = 10013,         // user I/O thread; arg: RetiredFlow*
};

// One line on stderr, "jqtraderapi: ..." (tests may catch the lines). Never
// given a password.
void api_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
using ApiLogSink = void (*)(const char* line);
// Tests: send the lines to sink instead (null restores stderr).
void set_api_log_sink(ApiLogSink sink);

}  // namespace KIRVJQAPI
