// Internal. The query session: a second connection, to the query front at
// the trading front's port + 1, that carries the queries and their answers.
// It logs in with the identity the trading front gave the main login
// (FrontID, SessionID, UserID); the query front answers that login with
// nothing, and a front that refuses it closes the connection.
//
// Logged in: the login was written on the connection that stands, and the
// front kept that connection for kAcceptSettle after it (the protocol has
// no answer to it; a refusing front closes at once). Queries are written only then, so each follows the login of its
// own connection; a disconnect closes the gate under the session mutex
// before the framework drops what it could not send, so nothing is sent
// ahead of the next login. Every query written is recorded in OpenQueries
// with its connection; when that connection ends, kEventQueriesLost tells the
// callback thread, which closes each such query with an error callback.
//
// Thread contract:
// - ReAddress, Login, Logout, wait_logged_in: the callback thread (or the
//   caller's before Init's reactors run, for ReAddress). Login hands the
//   connect to the query I/O thread and waits for its first attempt.
// - on_connected, on_disconnected, on_notify: the query I/O thread; they
//   never wait for the callback thread.
// - send_query and logged_in: any thread (m_mutex, atomics).
// - Destroyed on any thread once the callback thread no longer reads the
//   response flow; the TCP session's end is carried to the I/O thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "channelreactor.h"
#include "dialog_session.h"
#include "open_queries.h"
#include "qvex_records.h"
#include "query_session.h"

namespace KIRVJQAPI {

// Posted to the API object's handler when a query connection ends; arg: the
// connection number (intptr_t) whose open queries are lost.
inline constexpr int kEventQueriesLost = 10020;

class QryApiSession : public QuerySession, public DialogSession, public KirvBase::Handler {
 public:
  static constexpr int kFirstSegment = 5'242'880;
  static constexpr int kSegment = 10'485'760;
  static constexpr std::chrono::milliseconds kAcceptSettle{150};

  // unread_limit: as UserApiSession's.
  QryApiSession(KirvBase::Handler* api, KirvBase::ChannelReactor* io_reactor,
                KirvBase::ChannelReactor* callback_reactor, bool scramble, OpenQueries* open,
                std::uint64_t unread_limit = KirvBase::ReceiveBacklog::kNoLimit);
  ~QryApiSession() override;

  // QuerySession.
  void ReAddress(const char* host, int port) override;
  void Login(int front_id, int session_id, const char* user_id) override;
  void Logout() override;
  bool logged_in() const override;
  bool wait_logged_in(std::chrono::milliseconds limit) override;
  int send_query(std::uint16_t param_tid, std::uint16_t row_tid, const void* param, std::size_t size,
                 int request_id) override;

  KirvBase::ReceiveBacklog* backlog() override { return &m_backlog; }

  // QvexClientSession (query I/O thread).
  void on_connected() override;
  void on_disconnected(const int& reason) override;
  void on_connect_failed() override { m_attempt_failed = true; }
  // Handler: the login's connect, on the query I/O thread.
  int handle_event(const int& code, void* arg) override;

 private:
  static constexpr int kEventLogin = 10009;
  KirvBase::ChannelReactor* m_io_reactor;
  KirvBase::Handler* m_api;
  KirvBase::ChannelReactor* m_callback_reactor;
  OpenQueries* m_open;

  std::mutex m_address_mutex;
  char m_host[64] = {};
  int m_port = 0;
  QvexQryUserLoginField m_login{};
  bool m_login_requested = false;  // callback thread

  // Under m_mutex for writers; read lock-free by logged_in.
  std::atomic<bool> m_login_written{false};
  // The last connect attempt failed (refused or timed out): a waiting login
  // answer need not wait out its bound.
  std::atomic<bool> m_attempt_failed{false};
  std::atomic<std::int64_t> m_login_written_at{0};  // steady clock, ns
  std::uint64_t m_connection = 0;                    // under m_mutex
};

}  // namespace KIRVJQAPI
