// Public (framework). Client sessions: the interface an owner sees and
// implements (QvexClientSession), and the TCP session that keeps one
// connection to a front alive with heartbeat, reconnect and subscribe timers.
//
// Thread contract:
// - connect: any thread; it is carried over whole to the reactor's thread,
//   attempt included, and waited for (at once on the caller's thread when
//   the reactor has not started or has ended), so that it never dials while
//   the reconnect timer does. Everything else of TcpQvexClientSession runs
//   on its reactor's thread: timers, the channel's notifications,
//   disconnect and the destructor (called elsewhere, they are carried over
//   whole and waited for in the same way).
// - publish before the first connect; subscribe from any thread.
// - The owner's notifications are called on the reactor's thread (those of
//   an attempt connect makes before the reactor starts, on the caller's) and
//   must not wait for it (copy and hand off).
#pragma once

#include <atomic>
#include <cstdint>

#include "channelreactor.h"
#include "kirv_reactor.h"
#include "tcpqvexchannel.h"
#include "url.h"

namespace KirvBase {

class QvexClientSession {
 public:
  QvexClientSession(Reactor* reactor, QvexClientSession* owner) : m_reactor(reactor), m_owner(owner) {}
  virtual ~QvexClientSession() = default;
  QvexClientSession(const QvexClientSession&) = delete;
  QvexClientSession& operator=(const QvexClientSession&) = delete;

  // Anything the transport tells its owner beside the connection events
  // (ChannelNotifyCode); arg is valid during the call only.
  virtual void on_notify(const int& code, void* arg) {
    (void)code;
    (void)arg;
  }
  // The connection stands and its channel is served by the reactor.
  virtual void on_connected() = 0;
  // The connection was closed; reason is a DisconnectReason, 0 when asked
  // for locally. Once for each on_connected, and never without one.
  virtual void on_disconnected(const int& reason) = 0;
  virtual void on_connect_failed() = 0;
  virtual TcpQvexClientChannel* get_channel() = 0;
  virtual void set_user_data(void* data) { m_user_data = data; }
  virtual void* user_data() { return m_user_data; }

  Reactor* reactor() const { return m_reactor; }
  QvexClientSession* owner() const { return m_owner; }

 private:
  Reactor* m_reactor;
  QvexClientSession* m_owner;
  void* m_user_data = nullptr;
};

// The session's timer ids.
enum TimerId : int {
  kTimerHeartbeat = 1,
  kTimerReconnect = 2,
  kTimerSubscribe = 3,
};

class TcpQvexClientSession : public QvexClientSession, public Handler {
 public:
  static constexpr int kTimerPeriodUs = 1'000'000;
  static constexpr int kHostSize = 64;

  TcpQvexClientSession(ChannelReactor* reactor, QvexClientSession* owner);
  // Removes the timers and disconnects (the owner hears reason 0 once when
  // connected). Carried over to the reactor's thread when called elsewhere.
  ~TcpQvexClientSession() override;

  // The flow is sent to the peer once the peer subscribes to it.
  void publish(QvexFlow* flow, FlowObserver* observer);
  // Packages that arrive under the flow's id are appended to it.
  void subscribe(QvexFlow* flow);
  // Asks again on this connection (see TcpQvexClientChannel::resubscribe).
  void resubscribe(QvexFlow* flow);

  // host: dotted IPv4 text. Makes one attempt at once (up to about 500 ms,
  // which the caller waits) and retries every second while it fails.
  // Returns false, and does nothing, when host is null or empty or port is
  // outside 1..65535 (what a refused Url yields): such a session could only
  // fail for ever. While a connection stands (announced or not yet) it does
  // nothing and returns true.
  bool connect(const char* host, const int& port);
  // The same with a parsed address; false when the Url was refused (no
  // host, a bad port, or ssl://, which is never downgraded to plain TCP).
  bool connect(const Url& url);
  // Removes the timers and closes the connection with reason; a local
  // disconnect (reason 0) is not followed by reconnects. Returns reason.
  int disconnect(const int& reason);
  // Reactor thread, while not connected after a connect: the reconnect
  // timer's next attempt, and those after it, go to host and port. An owner
  // that moves to another front calls it where it learns of the failure, so
  // that the old front is never dialled again before the move. False, and
  // nothing changes, for an address connect would refuse or before the
  // first connect.
  bool retarget(const char* host, const int& port);
  // Closes a connection on which nothing has arrived for this long with
  // kDisconnectIdle (then reconnects); 0 turns it off. Checked every second.
  void set_idle_limit_us(std::uint64_t limit_us) { m_channel->set_idle_limit_us(limit_us); }

  // A request written on another thread than the session's reactor makes
  // that reactor, and each reactor added here, expect its answer for up to
  // the answer window (ChannelReactor::expect_answer): they poll without
  // waiting until they have handled what came back, so the answer does not
  // wait for their wake-ups. An API library adds the reactor its callbacks
  // run on; it must outlive every request written through the session.
  // Any thread. False when ChannelInformer::kMaxAnswerReactors are added.
  bool add_answer_reactor(ChannelReactor* reactor) { return m_channel->add_answer_reactor(reactor); }
  // 0 turns the expectation off; ChannelReactor::kAnswerWindowUs by default.
  void set_answer_window_us(int window_us) { m_channel->set_answer_window_us(window_us); }

  TcpQvexClientChannel* get_channel() override { return m_channel.get(); }
  const char* host() const { return m_host; }
  int port() const { return m_port; }
  bool connected() const { return m_connected.load(); }

  // Notifications from the channel (reactor thread).
  void on_notify(const int& code, void* arg) override;
  void on_connected() override;
  void on_disconnected(const int& reason) override;
  void on_connect_failed() override;

  int handle_event(const int& code, void* arg) override;
  bool poll() override { return false; }
  bool handle_timer(Timer* timer) override;

 private:
  void remove_timers();

  char m_host[kHostSize] = {};
  std::int32_t m_port = 0;
  std::atomic<bool> m_connected{false};
  std::atomic<bool> m_first_attempt{false};
  std::unique_ptr<TcpQvexClientChannel> m_channel;
  Timer* m_heartbeat_timer = nullptr;
  Timer* m_reconnect_timer = nullptr;
  Timer* m_subscribe_timer = nullptr;
};

}  // namespace KirvBase
