// Internal. What the API object needs of the query session: its address, its
// login bound to the trading session, its logout and whether it stands. The
// query session itself comes with the query requests; until then
// NoQuerySession stands in, which never logs in, so a login answer proceeds
// at once instead of waiting out the bound.
// Thread contract: every operation may be called from the callback thread;
// logged_in from any thread.
#pragma once

#include <chrono>
#include <memory>

namespace KIRVJQAPI {

class QuerySession {
 public:
  virtual ~QuerySession() = default;
  virtual void ReAddress(const char* host, int port) = 0;
  // Asks for the login bound to the trading session; the first call counts.
  virtual void Login(int front_id, int session_id, const char* user_id) = 0;
  virtual void Logout() = 0;
  virtual bool logged_in() const = 0;
  // Waits at most `limit` for the login; true when it stands.
  virtual bool wait_logged_in(std::chrono::milliseconds limit) = 0;
};

class NoQuerySession : public QuerySession {
 public:
  void ReAddress(const char*, int) override {}
  void Login(int, int, const char*) override {}
  void Logout() override {}
  bool logged_in() const override { return false; }
  bool wait_logged_in(std::chrono::milliseconds) override { return false; }
};

}  // namespace KIRVJQAPI
