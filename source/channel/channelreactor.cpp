#include "channelreactor.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

#include "kirv_clock.h"
#include "kirv_intrusive_list.h"

namespace KirvBase {

InformChannel::InformChannel(ChannelReactor* reactor) : Channel(reactor) {}

int InformChannel::read() {
  m_wakes_received.fetch_add(m_wakeup.drain(), std::memory_order_relaxed);
  return 0;
}

int InformChannel::write() {
  if (reactor()->take_sleeping()) {
    m_wakeup.signal();
    m_wakes_sent.fetch_add(1, std::memory_order_relaxed);
  }
  return 0;
}

SOCKET InformChannel::get_socket() { return m_wakeup.valid() ? m_wakeup.fd() : NO_SOCKET; }

void InformChannel::get_fds(SOCKET& read_fd, SOCKET& write_fd) {
  read_fd = get_socket();
  write_fd = NO_SOCKET;
}

BusyWindow::BusyWindow(int cap_us)
    : m_cap_us(static_cast<std::uint64_t>(std::max(cap_us, 0))), m_window_us(std::max(cap_us, 0)) {
  std::fill(std::begin(m_gaps), std::end(m_gaps), m_cap_us);
}

void BusyWindow::on_work(std::uint64_t now_us, bool idle) {
  // Gaps inside a burst (no empty pass between) say nothing of the pauses
  // between bursts; a clock going back counts as no gap.
  if (idle && m_last_work_us != 0) {
    m_gaps[m_next] = now_us >= m_last_work_us ? now_us - m_last_work_us : 0;
    m_next = (m_next + 1) % kGaps;
    std::uint64_t longest = 0;
    int fitted = 0;
    for (std::uint64_t gap : m_gaps) {
      if (gap > m_cap_us) continue;
      ++fitted;
      longest = std::max(longest, gap);
    }
    // Work that keeps coming (back to back, a burst) keeps the whole window:
    // the spin costs little more there, and a late answer finds it awake.
    if (fitted == kGaps) {
      m_window_us = static_cast<int>(m_cap_us);
    } else {
      m_window_us = fitted > 0 ? static_cast<int>(std::min(m_cap_us, longest + longest / 2 + kMarginUs)) : 0;
    }
  }
  m_last_work_us = now_us;
}

void ReadySource::inform(const bool&) {
  // Only the first mark since the reactor took the last one tells it: a
  // burst of commits costs the reactor one look.
  if (m_ready.exchange(true, std::memory_order_acq_rel)) return;
  if (ChannelReactor* reactor = m_reactor.load(std::memory_order_acquire)) reactor->source_ready();
}

ChannelReactor::ChannelReactor(const char* name, const int& busy_window_us)
    : Reactor(name),
      m_window(busy_window_us),
      m_window_us(m_window.window_us()),
      m_wakeup(std::make_unique<InformChannel>(this)) {
  m_poll.reserve(2 * kMaxWatched + 1);
}

ChannelReactor::~ChannelReactor() {
  m_wakeup.reset();
  while (m_head != nullptr) unlink(m_head);
  while (m_ready_head != nullptr) {
    ReadySource* source = m_ready_head;
    IntrusiveList::unlink(source, m_ready_head, &m_ready_tail, m_ready_walk_next);
    source->m_reactor.store(nullptr, std::memory_order_release);
  }
}

int ChannelReactor::run() {
  // Served last in every pass: the others are linked at the head.
  link_tail(m_wakeup.get());
  m_wakeup->on_attached();
  while (is_running()) {
    // An answer expected before this pass is taken to be what the pass
    // reads; one armed meanwhile stays.
    std::uint64_t armed = m_answer_until_us.load(std::memory_order_relaxed);
    if (m_posted.load(std::memory_order_relaxed)) m_posted.store(false, std::memory_order_relaxed);
    bool busy = process_events();
    // A timer's work (a heartbeat, a check) seldom brings an answer soon:
    // it opens no busy window, so an idle session does not spin.
    process_timers();
    busy = poll_handlers() || busy;
    bool received = serve_ready_sources();
    if (select_pass(received) || busy || received) {
      on_work();
    } else {
      m_idle_pass = true;
    }
    if (received && armed != 0) m_answer_until_us.compare_exchange_strong(armed, 0, std::memory_order_relaxed);
  }
  unlink(m_wakeup.get());
  return 0;
}

bool ChannelReactor::add_ready_source(ReadySource* source) {
  return post_event(EVENT_ADD_READY_SOURCE, source, nullptr, nullptr);
}

void ChannelReactor::remove_ready_source(ReadySource* source) { run_sync(EVENT_REMOVE_READY_SOURCE, source); }

void ChannelReactor::source_ready() {
  // Published before the sleeping mark is taken: either the reactor sees it
  // before it sleeps, or this sees it asleep.
  m_ready_pending.store(true, std::memory_order_seq_cst);
  if (!in_own_thread()) m_wakeup->write();
}

bool ChannelReactor::serve_ready_sources() {
  if (!m_ready_pending.load(std::memory_order_relaxed)) return false;
  m_ready_pending.store(false, std::memory_order_seq_cst);
  bool worked = false;
  for (ReadySource* source = m_ready_head; source != nullptr; source = m_ready_walk_next) {
    m_ready_walk_next = source->m_next;
    if (!source->m_ready.load(std::memory_order_relaxed)) continue;
    // Taken before the work: a mark that comes during it calls again.
    if (!source->m_ready.exchange(false, std::memory_order_acq_rel)) continue;
    worked = true;
    if (source->on_ready()) {
      source->m_ready.store(true, std::memory_order_relaxed);
      m_ready_pending.store(true, std::memory_order_relaxed);
    }
  }
  m_ready_walk_next = nullptr;
  return worked;
}

void ChannelReactor::expect_answer(const int& window_us) {
  const int window = std::clamp(window_us, 0, kMaxAnswerWindowUs);
  if (window == 0) return;
  const std::uint64_t until = now_us() + static_cast<std::uint64_t>(window);
  // A mark nearly as late stays: requests back to back would otherwise
  // write the line the reactor reads on every pass for each of them.
  const std::uint64_t slack = static_cast<std::uint64_t>(window / 8);
  std::uint64_t current = m_answer_until_us.load(std::memory_order_relaxed);
  while (current + slack < until &&
         !m_answer_until_us.compare_exchange_weak(current, until, std::memory_order_seq_cst,
                                                  std::memory_order_relaxed)) {
  }
  // Signals only a reactor that sleeps (or is about to): an awake one sees
  // the mark on its next pass.
  if (!in_own_thread()) m_wakeup->write();
}

bool ChannelInformer::add_answer_reactor(ChannelReactor* reactor) {
  if (reactor == nullptr || reactor == m_reactor) return true;
  for (auto& slot : m_answer_reactors) {
    ChannelReactor* expected = nullptr;
    if (slot.load(std::memory_order_acquire) == reactor) return true;
    if (slot.compare_exchange_strong(expected, reactor, std::memory_order_acq_rel)) return true;
    if (expected == reactor) return true;
  }
  return false;
}

void ChannelInformer::expect_answers() {
  const int window = answer_window_us();
  if (window <= 0) return;
  m_reactor->expect_answer(window);
  for (auto& slot : m_answer_reactors) {
    ChannelReactor* reactor = slot.load(std::memory_order_acquire);
    if (reactor == nullptr) break;
    reactor->expect_answer(window);
  }
}

void ChannelReactor::pause_empty_pass() {
  // Sockets need a system call to be looked at; posts, ready sources and a
  // stop do not. Look at those for a moment before polling again, then let
  // any other thread that wants this CPU have it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(kSpinPauseNs);
  for (int spins = 1; !work_hinted() && is_running(); ++spins) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    if (spins % 16 == 0 && std::chrono::steady_clock::now() >= until) break;
  }
  if (!work_hinted()) std::this_thread::yield();
}

int ChannelReactor::handle_event(const int& code, void* arg) {
  auto* channel = static_cast<Channel*>(arg);
  switch (code) {
    case EVENT_ADD_CHANNEL:
      link_head(channel);
      channel->on_attached();
      return 0;
    case EVENT_REMOVE_CHANNEL:
      // An add still queued would link the channel after its owner let go.
      if (!unlink(channel)) cancel_queued(EVENT_ADD_CHANNEL, channel);
      return 0;
    case EVENT_ADD_READY_SOURCE: {
      auto* source = static_cast<ReadySource*>(arg);
      if (source->m_reactor.load(std::memory_order_relaxed) == this) return 0;
      IntrusiveList::link_tail(source, m_ready_head, m_ready_tail);
      ++m_ready_count;
      source->m_reactor.store(this, std::memory_order_release);
      // Marked before it was added: served now all the same.
      m_ready_pending.store(true, std::memory_order_relaxed);
      return 0;
    }
    case EVENT_REMOVE_READY_SOURCE: {
      auto* source = static_cast<ReadySource*>(arg);
      if (source->m_reactor.load(std::memory_order_relaxed) == this) {
        IntrusiveList::unlink(source, m_ready_head, &m_ready_tail, m_ready_walk_next);
        --m_ready_count;
        source->m_reactor.store(nullptr, std::memory_order_release);
      } else {
        cancel_queued(EVENT_ADD_READY_SOURCE, source);
      }
      return 0;
    }
    default:
      return Reactor::handle_event(code, arg);
  }
}

bool ChannelReactor::add_channel(Channel* channel) { return post_event(EVENT_ADD_CHANNEL, channel, nullptr, nullptr); }

void ChannelReactor::remove_channel(Channel* channel) { run_sync(EVENT_REMOVE_CHANNEL, channel); }

void ChannelReactor::on_event_posted() {
  if (in_own_thread()) return;
  if (!m_posted.load(std::memory_order_relaxed)) m_posted.store(true, std::memory_order_relaxed);
  m_wakeup->write();
}

void ChannelReactor::on_stop() { m_wakeup->write(); }

int ChannelReactor::idle_wait_ms(std::uint64_t now) {
  if (handler_count() > 0) return 1;  // polled handlers expect a turn a millisecond
  std::uint64_t wait = m_idle_wait_us.load(std::memory_order_relaxed);
  const std::uint64_t due = next_timer_due_us();
  if (due != UINT64_MAX) wait = due <= now ? 0 : std::min(wait, due - now);
  return static_cast<int>(std::min<std::uint64_t>((wait + 999) / 1000, INT_MAX));
}

void ChannelReactor::inform(const bool& wake) {
  if (wake && !in_own_thread()) {
    m_wakeup->write();
    return;
  }
  m_busy_until_us.store(now_us() + static_cast<std::uint64_t>(busy_window_us()), std::memory_order_relaxed);
}

void ChannelReactor::on_work() {
  const std::uint64_t now = now_us();
  m_window.on_work(now, m_idle_pass);
  m_idle_pass = false;
  m_window_us.store(m_window.window_us(), std::memory_order_relaxed);
  m_busy_until_us.store(now + static_cast<std::uint64_t>(m_window.window_us()), std::memory_order_relaxed);
}

void ChannelReactor::link_head(Channel* channel) {
  IntrusiveList::link_head(channel, m_head, &m_tail);
  ++m_channel_count;
}

void ChannelReactor::link_tail(Channel* channel) {
  IntrusiveList::link_tail(channel, m_head, m_tail);
  ++m_channel_count;
}

bool ChannelReactor::unlink(Channel* channel) {
  Channel* const next = channel->m_next;
  if (!IntrusiveList::unlink(channel, m_head, &m_tail, m_walk_next)) return false;
  // The next pass starts watching at its successor (or the head) instead.
  if (m_watch_from == channel) m_watch_from = next;
  --m_channel_count;
  return true;
}

namespace {
// Adds fd for a direction unless it is there for it already; false when the
// direction already watches its limit and fd is left out.
bool watch(platform::PollSet& set, int& watched, SOCKET fd, bool for_write) {
  if (fd == NO_SOCKET) return true;
  if (watched >= ChannelReactor::kMaxWatched) return false;
  if (set.watch(fd, for_write)) ++watched;
  return true;
}

bool reported(const platform::PollSet& set, SOCKET fd, bool for_write) {
  return fd != NO_SOCKET && set.ready(fd, for_write);
}
}  // namespace

bool ChannelReactor::select_pass(bool& received) {
  // Spin (polls that do not wait) through the busy window or while an
  // answer is expected; then sleep until the next timer, announced first so
  // that every post, inform, ready source, expected answer and stop from
  // here on wakes the poll, and what came before is seen below.
  const std::uint64_t now = now_us();
  const bool spinning = now <= busy_until_us() || now <= m_answer_until_us.load(std::memory_order_relaxed);
  int timeout_ms = 0;
  if (!spinning) {
    timeout_ms = idle_wait_ms(now);
    if (timeout_ms > 0) {
      m_sleep.store(kAnnounced, std::memory_order_seq_cst);
      if (has_queued_events() || !is_running() || m_ready_pending.load(std::memory_order_seq_cst) ||
          m_answer_until_us.load(std::memory_order_seq_cst) >= now) {
        timeout_ms = 0;
      } else {
        // Fails only when a poster took the announcement: its signal ends
        // the poll at once.
        int announced = kAnnounced;
        m_sleep.compare_exchange_strong(announced, kAsleep, std::memory_order_seq_cst);
      }
    }
  }
  // The wake-up is the reactor's own, watched in every pass on top of the
  // channels' limit: left out, a sleeping reactor would miss every post.
  m_poll.clear();
  const SOCKET wakeup_fd = m_wakeup->get_socket();
  if (wakeup_fd != NO_SOCKET) m_poll.watch(wakeup_fd, false);
  // The channels fill each direction up to its limit in list order, from the
  // first one a pass left out (if any) round to it again: those past the
  // limit are watched in their turn, none never.
  int readers = 0;
  int writers = 0;
  Channel* const first = m_watch_from != nullptr ? m_watch_from : m_head;
  Channel* left_out = nullptr;
  for (Channel* c = first; c != nullptr;) {
    if (c != m_wakeup.get()) {
      SOCKET r = NO_SOCKET;
      SOCKET w = NO_SOCKET;
      c->get_fds(r, w);
      const bool read_in = watch(m_poll, readers, r, false);
      const bool write_in = watch(m_poll, writers, w, true);
      if (!(read_in && write_in) && left_out == nullptr) left_out = c;
    }
    c = c->m_next != nullptr ? c->m_next : m_head;
    if (c == first) break;
  }
  m_watch_from = left_out;
  // Spinning, the wake-up descriptor says nothing (it is signalled only for
  // a sleeping reactor): with no other descriptor there is nothing to poll.
  const bool only_wakeup = readers == 0 && writers == 0;
  const int ready = spinning && only_wakeup ? 0 : m_poll.wait(timeout_ms);
  m_sleep.store(kAwake, std::memory_order_relaxed);
  if (timeout_ms > 0) m_idle_pass = true;  // it may have slept: the gap counts
  if (ready <= 0) {
    // Nothing yet: give the CPU to any other thread that wants it rather
    // than spin it away from, say, the peer or the caller on the same CPU.
    // (Ending the window when a yield gave the CPU away was tried: a sleeping
    // reactor woken onto the CPU of a caller that spins for its answer then
    // waited whole time slices; a spinning one gets moved by load balancing.)
    if (spinning) pause_empty_pass();
    return false;
  }

  // A channel's call may unlink itself or any other channel (and its owner
  // free it); unlink moves m_walk_next on past a removed successor.
  for (Channel* c = m_head; c != nullptr; c = m_walk_next) {
    m_walk_next = c->m_next;
    SOCKET r = NO_SOCKET;
    SOCKET w = NO_SOCKET;
    c->get_fds(r, w);
    if (reported(m_poll, r, false)) {
      if (c != m_wakeup.get()) received = true;
      if (c->read() < 0) continue;
    }
    if (reported(m_poll, w, true)) c->write();
  }
  m_walk_next = nullptr;
  return true;
}

}  // namespace KirvBase
