// Public. The scripted simulator behind CreateQvexZqmApi('S', ...): tests
// drive the front (connect, drop, login result, quotes) and wait until every
// callback caused so far has been delivered.
//
// Thread contract: every member may be called from any thread but a callback
// thread; effects are queued and delivered on the library thread in the order
// they were made.
#pragma once

#include <string>
#include <vector>

#include "ZqmApi.h"

namespace KIRVLEV1API {

class ZQMAPI_EXPORT ZqmSimulator {
 public:
  virtual ~ZqmSimulator() = default;

  // Whether the front accepts connections. While available, Init and every
  // drop are followed by OnFrontConnected (the automatic reconnection).
  virtual void set_front_available(bool available) = 0;
  // Drops the connection: OnFrontDisconnected(reason), then a reconnection
  // when the front is available. reason should be negative.
  virtual void drop_connection(int reason) = 0;
  // The answer the next logins get: error id 0 means accepted.
  virtual void set_login_result(int errorID, const std::string& message) = 0;
  // An error answer for subscriptions of this code.
  virtual void fail_subscription(const std::string& code, int errorID, const std::string& message) = 0;
  // Delivers a quote through OnRtnMarketData (alt: OnRtnMarketDataAlt).
  virtual void push_quote(const CKIRVQvexZqmMarketDataField& quote, bool alt = false) = 0;
  // True once every callback queued so far has returned (false on timeout).
  virtual bool wait_delivered(int timeout_ms) = 0;

  virtual bool connected() const = 0;
  virtual std::vector<std::string> logins() const = 0;         // user ids, in order
  virtual std::vector<std::string> subscriptions() const = 0;  // "code_exchange", in order
  virtual std::string front() const = 0;
};

// The simulator of an API object made in mode 'S'; null for any other object.
ZQMAPI_EXPORT ZqmSimulator* ZqmSimulatorOf(CKIRVQvexZqmApi* api);

}  // namespace KIRVLEV1API
