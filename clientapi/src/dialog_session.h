// Internal. What every request/answer session of the API libraries stands
// on (the trader's user and query sessions, the market-data TCP session):
// a request flow the front reads, a response flow the API object reads, the
// count of what was received and not yet taken, and the framework's TCP
// client session that keeps the connection (heartbeat, reconnect), which
// subscribes the response flow and publishes the request flow.
//
// The story of the connections (tell_connections): each connection the
// framework announces gets a number, and the API object is told of it on
// its callback thread with a ConnectionNote: one connected, then one
// disconnected, never two connected in a row. The note of the connected
// holds that connection's response flow, so that the API object's
// DialogReader hands the caller that connection's answers between the two
// callbacks and no other's. Requests are let through (can_send_locked) only
// while the connection the caller was told of last (announce) is the one
// that stands: a request made for a connection that has ended never goes
// out on the next one. A login answer taken on that connection opens the
// requests that need a login (take_login).
//
// The rotation (rotate_over), for the sessions whose API object has a front
// book: a failed attempt (a refused connect the framework reports, or, with
// two or more fronts, a connection that ended before the front answered its
// login, or whose login stayed unanswered for the wait and was closed with
// kDisconnectNoLoginAnswer) points the session's next attempt, a second
// later at most, at the book's next front. That happens here, on the I/O
// thread, where the failure is learnt: no attempt can go to the old front
// meanwhile. With one front the session keeps retrying it. The front's
// answer to the login is seen as it arrives (on the I/O thread), whatever
// the callbacks have taken; the wait ends when it is up, not on a tick, and
// what waits unread in the socket then is read before the login counts as
// unanswered (a reactor held up past the wait never takes an answer that
// came for none).
//
// The derived session writes its requests through m_request_writer under
// m_mutex. Its destructor calls end_connection() first: the TCP session may
// still tell its owner of the disconnection while it ends. A derived
// on_notify passes the codes it does not take on to this one, which logs
// failed connects (at most once per front a minute).
//
// Thread contract: built on any thread; the connection events, the watch's
// timer, the move to the next front and the TCP session's end run on the
// I/O reactor's thread (the end may also run where the reactor has
// stopped). The writer is used under m_mutex, from any thread.
// announce, withdraw, take_login and clear_login: the callback thread. The
// backlog's receiving side belongs to the I/O thread, its taking side to the
// reader of the response flow.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "channelreactor.h"
#include "front_book.h"
#include "front_log.h"
#include "kirv_sync.h"
#include "library_log.h"
#include "qvexflow.h"
#include "receivebacklog.h"
#include "tcpqvexsession.h"

namespace KIRVJQAPI {

// How long a written login may stay unanswered before the connection counts
// as failed (with two or more fronts), and the variable that sets it.
inline constexpr std::uint64_t kDefaultLoginAnswerWaitMs = 10'000;
inline constexpr const char* kLoginAnswerWaitVariable = "JQAPI_LOGIN_ANSWER_WAIT_MS";
// The environment's value (1 s to 10 min), else the default; in microseconds.
std::uint64_t login_answer_wait_us(LibraryLog log);

// One end of a connection, as the API object's callback thread learns it.
// Posted with the connected and the disconnected event, owned by the event.
struct ConnectionNote {
  ConnectionNote() = default;
  ConnectionNote(const ConnectionNote&) = delete;
  ConnectionNote& operator=(const ConnectionNote&) = delete;
  ~ConnectionNote() {
    if (flow != nullptr) flow->remove_user();
  }
  // The held flow, for a reader to keep (it releases it).
  KirvBase::CachedFlow* take_flow() {
    KirvBase::CachedFlow* held = flow;
    flow = nullptr;
    return held;
  }

  std::uint64_t number = 0;  // 1, 2, ... in the session
  int reason = 0;            // disconnected: the DisconnectReason
  // Connected: the connection's response flow, held (add_user) so that it
  // can be told apart from the others while the note or a reader has it.
  KirvBase::CachedFlow* flow = nullptr;
};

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

  // Before the first connect: each connection is told to `api` on
  // `callback_reactor` with `connected_code` and `disconnected_code`, arg a
  // ConnectionNote* the event owns.
  void tell_connections(KirvBase::Reactor* callback_reactor, KirvBase::Handler* api, int connected_code,
                        int disconnected_code);
  // Before the first connect: a failed attempt moves to the next front of
  // `fronts` (which outlives the session; the first connect takes the one
  // before), and with two or more fronts a login stays unanswered for at
  // most limit_us.
  void rotate_over(FrontBook* fronts, std::uint64_t limit_us);

  // Callback thread, as it tells the caller of connection `number`
  // (connected) and after it has handed over all of its answers (withdraw).
  void announce(std::uint64_t number);
  void withdraw(std::uint64_t number);
  // Callback thread, for a login answer with ErrorID 0 read between the
  // connection's connected and disconnected: true when that connection
  // still stands, and from now on requests that need a login go out on it.
  bool take_login();
  void clear_login();
  // The front of the connection that stands (false, out untouched, when none).
  bool connected_front(FrontAddress& out);

  // QvexClientSession (I/O thread). A derived session that overrides one
  // calls this one.
  void on_connected() override;
  void on_disconnected(const int& reason) override;
  void on_connect_failed() override;

 protected:
  // Ends the TCP session (the connection closes with reason 0); once only.
  void end_connection() { m_tcp.reset(); }
  // REQUIRES: m_mutex held. Whether a request may be written now: the
  // connection the caller was told of stands (and, for logged_in_locked, its
  // login was answered with success).
  bool can_send_locked() const { return m_standing != 0 && m_standing == m_announced; }
  bool logged_in_locked() const { return can_send_locked() && m_login_ok; }
  // REQUIRES: m_mutex held, can_send_locked(). A login was just written.
  void login_written();
  // I/O thread: what the derived session keeps of a connection, at its
  // start (before the caller is told) and at its end (after requests closed).
  virtual void connection_up() {}
  virtual void connection_down(int reason) { (void)reason; }

  KirvBase::Mutex m_mutex;
  // Sees the front's login answers as they are committed (I/O thread).
  class AnswerWatch : public KirvBase::FlowObserver {
   public:
    void on_item(const int& previous_sequence, const char* data, const std::uint16_t& length) override;
    std::atomic<bool> seen{false};
  };
  AnswerWatch m_answer_watch;
  KirvBase::QvexFlow m_request_flow;
  KirvBase::QvexFlowWriter m_request_writer;
  KirvBase::QvexFlow m_response_flow;
  // Outlives the TCP session, whose channel counts into it.
  KirvBase::ReceiveBacklog m_backlog;
  std::unique_ptr<KirvBase::TcpQvexClientSession> m_tcp;

 private:
  // The login's wait, on the I/O thread: one timer per login, due when the
  // wait is up.
  class WatchTimer : public KirvBase::Handler {
   public:
    explicit WatchTimer(DialogSession* session) : m_session(session) {}
    bool handle_timer(KirvBase::Timer* timer) override { return m_session->check_login_answer(timer); }

   private:
    DialogSession* m_session;
  };
  bool watching() const;
  // The wait is up: what waits in the socket is read before the login
  // counts as unanswered.
  bool check_login_answer(KirvBase::Timer* timer);
  // REQUIRES: m_mutex held. True when `timer` is the wait's and finds the
  // login of the connection that stands unanswered with nothing holding back
  // the reading; else the timer is done with (or the look is put off while
  // the backlog holds the reading) and false.
  bool unanswered_locked(KirvBase::Timer* timer);
  // REQUIRES: m_mutex held; the I/O thread (or its reactor stopped).
  void remove_watch_timer_locked();
  // I/O thread: the next attempt goes to the next front.
  void move_on();
  void tell(int code, std::unique_ptr<ConnectionNote> note);

  KirvBase::ChannelReactor* m_io_reactor;
  FrontLog m_front_log;
  WatchTimer m_watch{this};
  KirvBase::Reactor* m_callback_reactor = nullptr;
  KirvBase::Handler* m_api = nullptr;
  int m_connected_code = 0;
  int m_disconnected_code = 0;
  FrontBook* m_fronts = nullptr;
  std::uint64_t m_login_limit_us = 0;
  std::uint64_t m_connections = 0;  // I/O thread
  // Under m_mutex: the connection that stands and the one the caller was
  // told of last (0: none), whether a login succeeded on it, when its login
  // was written (0: not yet), the watch's timer, and where it goes.
  std::uint64_t m_standing = 0;
  std::uint64_t m_announced = 0;
  bool m_login_ok = false;
  std::uint64_t m_login_written_us = 0;
  KirvBase::Timer* m_watch_timer = nullptr;
  FrontAddress m_front{};
};

}  // namespace KIRVJQAPI
