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
// - expect_answer and ReadySource::inform: any thread, never block; they
//   signal the reactor only while it sleeps.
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

// Work that other threads hand to a channel reactor without a descriptor of
// its own, such as new packages in the flows a callback thread reads: inform
// marks it ready and signals the reactor only while it sleeps, so a reactor
// that is awake (spinning in its busy window) costs the informer no system
// call and needs none to notice. The reactor calls on_ready on its own
// thread in its next pass. Unlike a polled Handler it is not called every
// millisecond when idle: a reactor with only these sleeps until it is told.
// Thread contract: inform from any thread, never blocks; on_ready on the
// reactor's thread; added and removed through the reactor, which must
// outlive every inform that may still be under way when it is removed.
class ReadySource : public Inform {
 public:
  ReadySource() = default;
  ~ReadySource() override = default;

  // Marks the source ready; the first mark since the reactor last took it
  // tells the reactor (a signal only when it sleeps).
  void inform(const bool& wake) override;
  // Reactor thread. Does the work; true when some is left, so that the
  // reactor calls again in its next pass without waiting.
  virtual bool on_ready() = 0;

  bool ready() const { return m_ready.load(std::memory_order_relaxed); }

 private:
  friend class ChannelReactor;
  friend struct IntrusiveList;
  // Set while added; read by informs on any thread.
  std::atomic<ChannelReactor*> m_reactor{nullptr};
  std::atomic<bool> m_ready{false};
  ReadySource* m_prev = nullptr;
  ReadySource* m_next = nullptr;
};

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

  // False when the descriptor could not be made: the reactor then only
  // wakes on its own time-out.
  bool valid() const { return m_wakeup.valid(); }
  // Times write() actually signalled; for tests of the wake rule.
  std::uint64_t wakes_sent() const { return m_wakes_sent.load(std::memory_order_relaxed); }
  // Signals the reactor took in, each once however many a read found; for
  // tests of the wake rule: a signal sent and never taken in is a wake lost.
  std::uint64_t wakes_received() const { return m_wakes_received.load(std::memory_order_relaxed); }

 private:
  platform::WakeupFd m_wakeup;
  std::atomic<std::uint64_t> m_wakes_sent{0};
  std::atomic<std::uint64_t> m_wakes_received{0};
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
  // Channel sockets watched per direction and pass. The wake-up is watched
  // on top, in every pass; past the limit the channels take turns: each pass
  // starts at the first one the last pass left out, so with n channels each
  // is watched at least once every ceil(n / 64) passes.
  static constexpr int kMaxWatched = 64;
  // expect_answer's window when none is given, and the longest it takes.
  static constexpr int kAnswerWindowUs = 1'000;
  static constexpr int kMaxAnswerWindowUs = 20'000;
  // An empty pass of the busy window: the reactor looks at its queue and
  // ready sources this long (no system call) before it yields the CPU and
  // polls its sockets again.
  static constexpr int kSpinPauseNs = 1'500;

  // busy_window_us: after a turn with socket, event or handler work, the
  // poll does not wait for at most this long (150 in the API libraries);
  // BusyWindow says how long within that. Timers alone open no window.
  ChannelReactor(const char* name, const int& busy_window_us);
  // REQUIRES: stopped and joined (or never started). Channels still linked
  // are unlinked, not deleted.
  ~ChannelReactor() override;

  int run() override;
  // Codes 7 to 10; the rest goes to Reactor.
  int handle_event(const int& code, void* arg) override;

  // Any thread; the channel is served from the delivery of the event on.
  // False when the loop has ended for good: the channel will never be served.
  bool add_channel(Channel* channel);
  // Synchronous: on return the reactor no longer touches the channel, and an
  // add of it still queued is cancelled.
  void remove_channel(Channel* channel);
  // Any thread; served from the delivery of the event on. A source informed
  // before it was added is served once it is.
  bool add_ready_source(ReadySource* source);
  // Synchronous, as remove_channel; afterwards the reactor no longer calls
  // the source (informs may still come; they then only mark it).
  void remove_ready_source(ReadySource* source);

  // Any thread. A request went out whose answer this reactor carries: it
  // polls without waiting from now until it has read something on one of
  // its channels or served a ready source (the answer, most likely), or
  // window_us (at most kMaxAnswerWindowUs) has passed, whichever comes
  // first; a sleeping reactor is signalled for it. After that the learned
  // busy window applies as after any work. So a request spaced far from the
  // last one does not find the reactors that carry its answer asleep, and
  // an idle reactor spins for nothing.
  void expect_answer(const int& window_us = kAnswerWindowUs);
  // Until when an answer is expected (0: none).
  std::uint64_t answer_until_us() const { return m_answer_until_us.load(std::memory_order_relaxed); }

  // From another thread with wake: wakes a sleeping poll. Otherwise (or on
  // the reactor's own thread) only extends the busy window.
  void inform(const bool& wake) override;
  // Any thread: true, once, when the reactor sleeps or is about to; the
  // caller then signals it.
  bool take_sleeping() {
    // A read-modify-write, ordered after whatever the caller published (a
    // commit, a post): either the reactor sees that before it sleeps, or
    // this sees it asleep.
    return m_sleep.exchange(kAwake, std::memory_order_seq_cst) != kAwake;
  }
  // Any thread: true while the reactor is past its last look for work and
  // sleeps (or is about to poll) until a signal, a socket or a timer wakes
  // it; false while it only announced the sleep (it may still find work and
  // not sleep at all).
  bool sleeping() const { return m_sleep.load(std::memory_order_seq_cst) == kAsleep; }

  // Test seam, any thread: the longest sleep from the next one on
  // (kIdleWaitUs unless set). A test of the wake rule sets it far longer, so
  // that a reactor once asleep wakes by its signal or its timers alone.
  void set_idle_wait_us(const std::uint64_t& wait_us) { m_idle_wait_us.store(wait_us, std::memory_order_relaxed); }

  std::uint64_t busy_until_us() const { return m_busy_until_us.load(std::memory_order_relaxed); }
  // The window a turn with work opens now (learned; see BusyWindow).
  int busy_window_us() const { return m_window_us.load(std::memory_order_relaxed); }
  // Reactor thread only.
  int channel_count() const { return m_channel_count; }
  int ready_source_count() const { return m_ready_count; }
  const InformChannel& wakeup_channel() const { return *m_wakeup; }

 private:
  void link_head(Channel* channel);
  void link_tail(Channel* channel);
  bool unlink(Channel* channel);
  // One readiness pass; true when any socket was reported. received is set
  // when a channel other than the wake-up was read.
  bool select_pass(bool& received);
  void on_event_posted() override;
  void on_stop() override;
  int idle_wait_ms(std::uint64_t now);

  void on_work();
  // The ready sources marked since the last look; true when any did work.
  bool serve_ready_sources();
  // After an empty pass of the busy window: a short look at the queue and
  // the ready sources without a system call, then the CPU to whoever wants it.
  void pause_empty_pass();
  // Whether anything told the reactor about work since it last looked.
  bool work_hinted() const {
    return m_ready_pending.load(std::memory_order_relaxed) || m_posted.load(std::memory_order_relaxed);
  }
  friend class ReadySource;
  // ReadySource::inform: a source became ready.
  void source_ready();

  BusyWindow m_window;  // reactor thread
  bool m_idle_pass = false;  // a pass found nothing since the last work
  std::atomic<int> m_window_us;  // m_window's, for other threads
  std::atomic<std::uint64_t> m_busy_until_us{0};
  std::atomic<std::uint64_t> m_idle_wait_us{kIdleWaitUs};
  // Announced before a sleeping poll, asleep once the last look found no
  // work; whoever takes it back (to awake) wakes the reactor.
  enum SleepState : int { kAwake, kAnnounced, kAsleep };
  std::atomic<int> m_sleep{kAwake};
  // Raised by expect_answer, cleared by the first read or ready work after it.
  std::atomic<std::uint64_t> m_answer_until_us{0};
  // Set by sources that became ready, taken by the reactor before serving them.
  std::atomic<bool> m_ready_pending{false};
  // Set by every post from another thread; a hint for the spin, cleared by
  // the reactor once it has looked at its queue.
  std::atomic<bool> m_posted{false};
  ReadySource* m_ready_head = nullptr;
  ReadySource* m_ready_tail = nullptr;
  ReadySource* m_ready_walk_next = nullptr;
  int m_ready_count = 0;
  Channel* m_head = nullptr;
  Channel* m_tail = nullptr;
  int m_channel_count = 0;
  // The channel select_pass serves next.
  Channel* m_walk_next = nullptr;
  // The first channel the last pass left unwatched (over a limit), where the
  // next pass starts watching; null: from the head.
  Channel* m_watch_from = nullptr;
  std::unique_ptr<InformChannel> m_wakeup;
  platform::PollSet m_poll;
};

// The Inform that a channel registers on the flows it sends from. An append
// on another thread is sent from that thread at once when the socket takes
// it and the reactor is not sending just then, rather than on the reactor's
// next pass or after it has woken. Such an append is a request whose answer
// comes back: the reactors that carry the answer (the channel's own, and
// those added with add_answer_reactor, such as a library's callback thread)
// are told to expect it (ChannelReactor::expect_answer), after the send, so
// that the answer does not wait for their wake-ups one after the other.
class ChannelInformer : public Inform {
 public:
  static constexpr int kMaxAnswerReactors = 4;

  ChannelInformer(ChannelReactor* reactor, Channel* channel) : m_reactor(reactor), m_channel(channel) {}
  void inform(const bool& wake) override {
    if (wake && m_channel != nullptr && !m_reactor->in_own_thread()) {
      const bool sent = m_channel->send_now();
      expect_answers();
      if (sent) return;
    }
    m_reactor->inform(wake);
  }
  Channel* channel() const { return m_channel; }

  // Any thread. reactor must outlive every append informed here. False when
  // kMaxAnswerReactors are added already.
  bool add_answer_reactor(ChannelReactor* reactor);
  // Any thread; 0 arms none. ChannelReactor::kAnswerWindowUs by default.
  void set_answer_window_us(int window_us) { m_answer_window_us.store(window_us, std::memory_order_relaxed); }
  int answer_window_us() const { return m_answer_window_us.load(std::memory_order_relaxed); }

 private:
  void expect_answers();

  ChannelReactor* m_reactor;
  Channel* m_channel;
  std::atomic<int> m_answer_window_us{ChannelReactor::kAnswerWindowUs};
  std::atomic<ChannelReactor*> m_answer_reactors[kMaxAnswerReactors] = {};
};

}  // namespace KirvBase
