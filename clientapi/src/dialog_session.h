// Internal. What every request/answer session of the API libraries stands
// on (the trader's user and query sessions, the market-data TCP session):
// a request flow the front reads, a response flow the API object reads, the
// count of what was received and not yet taken, and the framework's TCP
// client session that keeps the connection (heartbeat, reconnect), which
// subscribes the response flow and publishes the request flow.
//
// The derived session answers the connection events and writes its
// requests through m_request_writer under m_mutex. Its destructor calls
// end_connection() first: the TCP session may still tell its owner of the
// disconnection while it ends. A derived on_notify passes the codes it does
// not take on to this one, which logs failed connects (at most once per
// front a minute).
//
// The login watch, for the sessions whose API object rotates over its
// fronts (watch_logins): while the book holds two or more fronts, a
// connection that ends before a login was answered on it counts as a failed
// attempt (the derived on_disconnected asks ended_before_login() and then
// reports on_connect_failed, as for a refused connect), and one whose login
// was written and stays unanswered for the limit is closed with
// kDisconnectNoLoginAnswer. A silent front is closed by the framework's idle
// limit. With one front nothing of this applies.
//
// Thread contract: built on any thread; the connection events, the watch's
// timer and the TCP session's end run on the I/O reactor's thread. The
// writer is used under m_mutex, from any thread. The backlog's receiving
// side belongs to the I/O thread, its taking side to the reader of the
// response flow. login_written: any thread; login_answered: the reader's
// thread.
#pragma once

#include <cstdint>
#include <memory>

#include "channelreactor.h"
#include "front_log.h"
#include "kirv_sync.h"
#include "library_log.h"
#include "qvexflow.h"
#include "receivebacklog.h"
#include "tcpqvexsession.h"

namespace KIRVJQAPI {

class FrontBook;

// How long a written login may stay unanswered before the connection counts
// as failed (with two or more fronts), and the variable that sets it.
inline constexpr std::uint64_t kDefaultLoginAnswerWaitMs = 10'000;
inline constexpr const char* kLoginAnswerWaitVariable = "JQAPI_LOGIN_ANSWER_WAIT_MS";
// The environment's value (1 s to 10 min), else the default; in microseconds.
std::uint64_t login_answer_wait_us(LibraryLog log);

class DialogSession : public KirvBase::QvexClientSession {
 public:
  // Segments of both flows: the first first_segment bytes, later ones
  // segment bytes. scramble: outgoing packages are scrambled from the
  // first on. unread_limit: bytes received and not yet taken past which the
  // connection is not read (see ReceiveBacklog); 0 for none. log: the
  // owning library's.
  DialogSession(KirvBase::ChannelReactor* io_reactor, int first_segment, int segment, bool scramble,
                std::uint64_t unread_limit, LibraryLog log);
  ~DialogSession() override;

  KirvBase::QvexFlow* request_flow() { return &m_request_flow; }
  KirvBase::QvexFlow* response_flow() { return &m_response_flow; }
  KirvBase::ReceiveBacklog& backlog() { return m_backlog; }
  KirvBase::TcpQvexClientSession& tcp() { return *m_tcp; }
  KirvBase::TcpQvexClientChannel* get_channel() override { return m_tcp->get_channel(); }
  void on_notify(const int& code, void* arg) override;

  // Starts the login watch over `fronts` (which outlives the session).
  // Any thread, once.
  void watch_logins(const FrontBook* fronts, std::uint64_t limit_us);
  // The login answer read from answer_flow (success or not): the front
  // answers; ignored when it came on a connection that no longer stands.
  void login_answered(const KirvBase::CachedFlow* answer_flow);

 protected:
  // Ends the TCP session (the connection closes with reason 0); once only.
  void end_connection() { m_tcp.reset(); }
  // REQUIRES: m_mutex held. A login was just written for the connection
  // that stands.
  void login_written();
  // I/O thread, from the derived connection events.
  void login_watch_connected();
  // True when the connection that ended counts as a failed attempt.
  bool ended_before_login(int reason);

  KirvBase::Mutex m_mutex;
  KirvBase::QvexFlow m_request_flow;
  KirvBase::QvexFlowWriter m_request_writer;
  KirvBase::QvexFlow m_response_flow;
  // Outlives the TCP session, whose channel counts into it.
  KirvBase::ReceiveBacklog m_backlog;
  std::unique_ptr<KirvBase::TcpQvexClientSession> m_tcp;

 private:
  // The watch's once-a-second look, on the I/O thread.
  class WatchTimer : public KirvBase::Handler {
   public:
    explicit WatchTimer(DialogSession* session) : m_session(session) {}
    bool handle_timer(KirvBase::Timer* timer) override;

   private:
    DialogSession* m_session;
  };
  bool watching() const;
  void check_login_answer();

  KirvBase::ChannelReactor* m_io_reactor;
  FrontLog m_front_log;
  WatchTimer m_watch_timer{this};
  KirvBase::Timer* m_timer = nullptr;
  const FrontBook* m_fronts = nullptr;
  std::uint64_t m_login_limit_us = 0;
  // Under m_mutex: the connection that stands, when its login was written
  // (0: none yet), and whether one was answered on it.
  bool m_watch_connected = false;
  std::uint64_t m_login_written_us = 0;
  bool m_login_answered = false;
};

}  // namespace KIRVJQAPI
