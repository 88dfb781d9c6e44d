// Public (framework). The reactor that drives sockets, its wake-up channel and
// the informer that a TCP channel registers on the flows it sends from.
//
// Thread contract:
// - ChannelReactor: at most one per thread. The channel list and every call
//   into a channel (read, write, get_fds, on_attached) belong to the
//   reactor's thread. add_channel and inform may be called from any thread
//   and never wait; remove_channel from another thread waits until the
//   reactor has let go of the channel.
// - ChannelInformer and InformChannel::write: any thread, never block.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "kirv_channel.h"
#include "kirv_inform.h"
#include "kirv_reactor.h"
#include "os_poll.h"
#include "wakeup.h"

namespace KirvBase {

class ChannelReactor;

// The reactor's own wake-up: a byte-free eventfd in place of a loopback
// connection, so no outside peer can pose as the waker and no end-of-file
// can leave a descriptor readable for ever.
class InformChannel : public Channel {
 public:
  explicit InformChannel(ChannelReactor* reactor);

  // Drains every pending wake; returns 0.
  int read() override;
  // The wake: signals only when the reactor sleeps (or is about to) and no
  // one has woken it since; a reactor that is awake sees the work anyway.
  int write() override;
  SOCKET get_socket() override;
  void get_fds(SOCKET& read_fd, SOCKET& write_fd) override;

  // Times write() actually signalled; for tests of the wake rule.
  std::uint64_t wakes_sent() const { return m_wakes_sent.load(std::memory_order_relaxed); }

 private:
  platform::WakeupFd m_wakeup;
  std::atomic<std::uint64_t> m_wakes_sent{0};
};

// How long a reactor keeps polling without waiting after a turn with work.
// It learns from the idle gaps it has seen (from the last turn with work to
// the next, across passes that found nothing): the whole window while every
// recent gap fitted in it, else a little longer than the longest that did,
// and not at all when none did. So a reactor that sends a request every
// 500 us is awake for its answer 40 us later, back-to-back traffic keeps
// the whole window, and spaced requests or heartbeats do not keep a CPU busy
// in vain.
// Thread contract: one thread (the reactor's); window_us() is a plain read.
class BusyWindow {
 public:
  static constexpr int kGaps = 8;
  static constexpr std::uint64_t kMarginUs = 10;

  // cap_us: the longest window; a fresh one spins that long.
  explicit BusyWindow(int cap_us);

  // A turn with work at now_us; idle: whether a pass without work came
  // between it and the last turn with work.
  void on_work(std::uint64_t now_us, bool idle);
  int window_us() const { return m_window_us; }

 private:
  std::uint64_t m_cap_us;
  std::uint64_t m_gaps[kGaps];
  int m_next = 0;
  std::uint64_t m_last_work_us = 0;
  int m_window_us;
};

class ChannelReactor : public Reactor, public Inform {
 public:
  // The longest sleep: a reactor is woken for everything that concerns it
  // (posts, informs, stop), so this only bounds a timer's lateness when the
  // clock jumps. With polled handlers it sleeps 1 ms at most.
  static constexpr int kIdleWaitUs = 50'000;
  static constexpr int kMaxWatched = 64;  // per direction and pass

  // busy_window_us: after a turn with socket, event or handler work, the
  // poll does not wait for at most this long (150 in the API libraries);
  // BusyWindow says how long within that. Timers alone open no window.
  ChannelReactor(const char* name, const int& busy_window_us);
  // REQUIRES: stopped and joined (or never started). Channels still linked
  // are unlinked, not deleted.
  ~ChannelReactor() override;

  int run() override;
  // Codes 7 and 8; the rest goes to Reactor.
  int handle_event(const int& code, void* arg) override;

  // Any thread; the channel is served from the delivery of the event on.
  // False when the loop has ended for good: the channel will never be served.
  bool add_channel(Channel* channel);
  // Synchronous: on return the reactor no longer touches the channel, and an
  // add of it still queued is cancelled.
  void remove_channel(Channel* channel);

  // From another thread with wake: wakes a sleeping poll. Otherwise (or on
  // the reactor's own thread) only extends the busy window.
  void inform(const bool& wake) override;
  // Any thread: true, once, when the reactor sleeps or is about to; the
  // caller then signals it.
  bool take_sleeping() {
    // A read-modify-write, ordered after whatever the caller published (a
    // commit, a post): either the reactor sees that before it sleeps, or
    // this sees it asleep.
    return m_sleeping.exchange(false, std::memory_order_seq_cst);
  }
  bool sleeping() const { return m_sleeping.load(std::memory_order_relaxed); }

  std::uint64_t busy_until_us() const { return m_busy_until_us.load(std::memory_order_relaxed); }
  // The window a turn with work opens now (learned; see BusyWindow).
  int busy_window_us() const { return m_window_us.load(std::memory_order_relaxed); }
  // Reactor thread only.
  int channel_count() const { return m_channel_count; }
  const InformChannel& wakeup_channel() const { return *m_wakeup; }

 private:
  void link_head(Channel* channel);
  void link_tail(Channel* channel);
  bool unlink(Channel* channel);
  // One readiness pass; true when any socket was reported.
  bool select_pass();
  void on_event_posted() override;
  void on_stop() override;
  int idle_wait_ms(std::uint64_t now);

  void on_work();

  BusyWindow m_window;  // reactor thread
  bool m_idle_pass = false;  // a pass found nothing since the last work
  std::atomic<int> m_window_us;  // m_window's, for other threads
  std::atomic<std::uint64_t> m_busy_until_us{0};
  // Set before a sleeping poll; whoever takes it back wakes the reactor.
  std::atomic<bool> m_sleeping{false};
  Channel* m_head = nullptr;
  Channel* m_tail = nullptr;
  int m_channel_count = 0;
  // The channel select_pass serves next.
  Channel* m_walk_next = nullptr;
  std::unique_ptr<InformChannel> m_wakeup;
  platform::PollSet m_poll;
};

// The Inform that a channel registers on the flows it sends from. An append
// on another thread is sent from that thread at once when the socket takes
// it and the reactor is not sending just then, rather than on the reactor's
// next pass or after it has woken. A sleeping reactor is woken only when
// something is left to send: waking it as well to wait for the answer cost
// more (the caller's signal, a second thread to run beside the peer) than
// the answer's own wake of its socket.
class ChannelInformer : public Inform {
 public:
  ChannelInformer(ChannelReactor* reactor, Channel* channel) : m_reactor(reactor), m_channel(channel) {}
  void inform(const bool& wake) override {
    if (wake && m_channel != nullptr && !m_reactor->in_own_thread() && m_channel->send_now()) return;
    m_reactor->inform(wake);
  }
  Channel* channel() const { return m_channel; }

 private:
  ChannelReactor* m_reactor;
  Channel* m_channel;
};

}  // namespace KirvBase
