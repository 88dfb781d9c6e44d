// Internal. What the API object needs of the query session: its address, its
// login bound to the trading session, its logout, whether it stands and the
// query packages. QryApiSession (qry_api_session.h) is the real one;
// NoQuerySession stands in where a test wants none, and never logs in.
// Thread contract: every operation may be called from the callback thread;
// logged_in and send_query from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace KirvBase {
class ReceiveBacklog;
}

namespace KIRVJQAPI {

class QuerySession {
 public:
  virtual ~QuerySession() = default;
  virtual void ReAddress(const char* host, int port) = 0;
  // Asks for the login bound to the trading session; the first call counts.
  virtual void Login(int front_id, int session_id, const char* user_id) = 0;
  // Called on the callback thread (logout answer, lost connection): it may
  // wait for the query I/O thread, but only for a bounded time.
  virtual void Logout() = 0;
  virtual bool logged_in() const = 0;
  // Waits at most `limit` for the login; true when it stands.
  virtual bool wait_logged_in(std::chrono::milliseconds limit) = 0;
  // Writes one query package: the request envelope and the parameter record
  // (`param`, `size` bytes, TID `param_tid`). `row_tid` names the rows that
  // answer it. 0 when written, -1 when the query login does not stand.
  virtual int send_query(std::uint16_t param_tid, std::uint16_t row_tid, const void* param, std::size_t size,
                         int request_id) {
    (void)param_tid, (void)row_tid, (void)param, (void)size, (void)request_id;
    return -1;
  }
  // What the query connection received that the callback thread has not
  // taken yet; null when nothing is received.
  virtual KirvBase::ReceiveBacklog* backlog() { return nullptr; }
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
