/*
 * Runs a single-threaded loop that delivers queued events, fires due timers and polls handlers,
 * while other threads reach it only by posting. Adding and removing timers and handlers are
 * themselves events, so the lists need no lock; the spin lock covers just the queue, the spare
 * records, the closed mark and the orphaned timers. Event records circulate from the spare stack
 * through the queue to delivery and back. Once the final drain finds the queue empty it closes it
 * for good, and later posts are settled on the posting thread.
 */
#include "kirv_reactor.h"

#include <algorithm>
#include <cstdint>
#include <thread>

#include "kirv_assert.h"
#include "kirv_clock.h"
#include "kirv_intrusive_list.h"

namespace KirvBase {

int Handler::handle_event(const int&, void*) { return 0; }
bool Handler::poll() { return false; }
// False deletes the timer, so a handler that doesn't override this loses its timer at the first
// active firing.
bool Handler::handle_timer(Timer*) { return false; }

// The first firing is one full period away: created at 1000 with a period of 500, it is due at
// 1500. Widening through int64 keeps the sign, so a negative period gives a due time before now
// instead of one about 4 billion microseconds ahead.
Timer::Timer(int id, int period_us, bool active, Handler* handler, std::uint64_t now)
    : m_id(id),
      m_handler(handler),
      m_period_us(period_us),
      m_active(active),
      m_next_due_us(now + static_cast<std::uint64_t>(static_cast<std::int64_t>(period_us))),
      m_last_fired_us(now) {}

Reactor::Reactor(const char* name) : Thread(name) {}

Reactor::~Reactor() {
  KIRV_ASSERT(!started() || ended());
  // Only reached when the thread never ran its final drain (never started):
  // whoever still waits on a queued event is let go.
  for (;;) {
    ReactorEvent* event = pop_event(true);
    if (event == nullptr) break;
    discard(event);
    delete event;
  }
  // Must follow the queue loop above, because discard moves timers from undelivered add events
  // onto this list.
  while (m_orphan_timers != nullptr) {
    Timer* next = m_orphan_timers->m_next;
    delete m_orphan_timers;
    m_orphan_timers = next;
  }
  while (m_spare != nullptr) {
    ReactorEvent* next = m_spare->next;
    delete m_spare;
    m_spare = next;
  }
  while (m_timer_head != nullptr) {
    Timer* next = m_timer_head->m_next;
    delete m_timer_head;
    m_timer_head = next;
  }
  // Handlers belong to their creators and may be gone already.
  m_handler_head = nullptr;
  m_handler_count = 0;
}

// Each step is called before the || so that an earlier busy result can't short-circuit it away.
// The running flag is looked at only between turns; events posted after the last turn are left to
// finish_thread.
int Reactor::run() {
  while (is_running()) {
    bool busy = process_events();
    busy = process_timers() || busy;
    busy = poll_handlers() || busy;
    if (!busy) sleep_ms(1);
  }
  return 0;
}

// Events that handlers post during this drain are delivered too, since the queue closes only when
// a pop finds it empty.
void Reactor::finish_thread() {
  for (;;) {
    ReactorEvent* event = pop_event(true);
    if (event == nullptr) break;
    deliver(event);
  }
}

void Reactor::lock_queue() {
  std::uint32_t expected = 0;
  for (int spins = 0; !m_queue_lock.compare_exchange_weak(expected, 1, std::memory_order_acquire,
                                                          std::memory_order_relaxed);
       ++spins) {
    // A failed exchange writes the value it saw into expected; left at 1, the next try would
    // succeed against a lock that is still held.
    expected = 0;
    // The holder only relinks a pointer or two; yield in case it was preempted.
    if (spins >= 64) std::this_thread::yield();
  }
}

void Reactor::unlock_queue() { m_queue_lock.store(0, std::memory_order_release); }

// Takes the lock twice so that a needed allocation happens outside the spin lock. The closed mark
// may change in between, so it is tested again before linking; it never goes back to open, which
// is why a null event can't reach the append.
bool Reactor::post_event(const int& code, void* arg, Semaphore* done, Handler* target) {
  lock_queue();
  ReactorEvent* event = m_spare;
  if (event != nullptr) m_spare = event->next;
  const bool closed = m_queue_closed;
  unlock_queue();

  if (event == nullptr && !closed) event = new ReactorEvent;
  if (event != nullptr) {
    event->code = code;
    event->target = target;
    event->arg = arg;
    event->done = done;
    // A spare record still points at the next spare; queued like that, it would pull the spare
    // stack into the queue.
    event->next = nullptr;
  }

  lock_queue();
  if (!m_queue_closed) {
    // With an empty queue the tail is the embedded head record, so the append needs no special
    // case. After the unlock the loop may already have delivered and recycled the event, so it
    // isn't touched again.
    m_queue_tail->next = event;
    m_queue_tail = event;
    unlock_queue();
    on_event_posted();
    return true;
  }
  unlock_queue();
  // The loop has ended for good: nothing will handle the event, and its
  // poster must not wait for that.
  if (event != nullptr) {
    discard(event);
    recycle(event);
  } else {
    // No spare and a closed queue: a record on the stack is enough, as discard keeps only the
    // timer and not the record.
    ReactorEvent dropped{code, target, arg, done, nullptr};
    discard(&dropped);
  }
  return false;
}

void Reactor::discard(ReactorEvent* event) {
  if (event->code == EVENT_ADD_TIMER && event->target == nullptr && event->arg != nullptr) {
    // Its owner may still touch the timer; it lives until the reactor goes.
    auto* timer = static_cast<Timer*>(event->arg);
    lock_queue();
    timer->m_next = m_orphan_timers;
    m_orphan_timers = timer;
    unlock_queue();
  }
  if (event->done != nullptr) event->done->release();
}

// Finding the queue empty and closing it happen under one lock, so no post can slip in between and
// be left without a reader.
ReactorEvent* Reactor::pop_event(bool close_when_empty) {
  lock_queue();
  ReactorEvent* event = m_queue_head.next;
  if (event != nullptr) {
    m_queue_head.next = event->next;
    // Popping the last record must return the tail to the head record, or the next post would be
    // linked behind a record no longer in the queue.
    if (m_queue_tail == event) m_queue_tail = &m_queue_head;
    event->next = nullptr;
  } else if (close_when_empty) {
    m_queue_closed = true;
  }
  unlock_queue();
  return event;
}

void Reactor::deliver(ReactorEvent* event) {
  if (event->target != nullptr)
    event->target->handle_event(event->code, event->arg);
  else
    handle_event(event->code, event->arg);
  // Released only after the handler returned, since a synchronous poster may then destroy both the
  // semaphore and the argument.
  if (event->done != nullptr) event->done->release();
  recycle(event);
}

// Records go back to the stack and are freed only by the destructor, so the stack grows to the
// largest number in use at once.
void Reactor::recycle(ReactorEvent* event) {
  event->target = nullptr;
  event->arg = nullptr;
  event->done = nullptr;
  lock_queue();
  event->next = m_spare;
  m_spare = event;
  unlock_queue();
}

bool Reactor::process_events() {
  bool delivered = false;
  for (;;) {
    ReactorEvent* event = pop_event(false);
    if (event == nullptr) break;
    deliver(event);
    delivered = true;
  }
  return delivered;
}

bool Reactor::has_queued_events() {
  lock_queue();
  const bool queued = m_queue_head.next != nullptr;
  unlock_queue();
  return queued;
}

// Inactive timers are skipped although their schedule runs on, so activating one can bring the
// result forward.
std::uint64_t Reactor::next_timer_due_us() const {
  std::uint64_t due = UINT64_MAX;
  for (const Timer* t = m_timer_head; t != nullptr; t = t->m_next)
    if (t->active()) due = std::min(due, t->m_next_due_us);
  return due;
}

bool Reactor::cancel_queued(const int& code, void* arg) {
  ReactorEvent* found = nullptr;
  lock_queue();
  for (ReactorEvent* prev = &m_queue_head; prev->next != nullptr; prev = prev->next) {
    ReactorEvent* event = prev->next;
    if (event->code == code && event->arg == arg && event->target == nullptr) {
      prev->next = event->next;
      // Removing the last record moves the tail back to its predecessor; otherwise later posts
      // would hang off the recycled record and never be delivered.
      if (m_queue_tail == event) m_queue_tail = prev;
      found = event;
      break;
    }
  }
  unlock_queue();
  if (found == nullptr) return false;
  if (found->done != nullptr) found->done->release();
  recycle(found);
  return true;
}

bool Reactor::process_timers() {
  const std::uint64_t now = now_us();
  bool any_due = false;
  for (Timer* timer = m_timer_head; timer != nullptr; timer = m_timer_walk_next) {
    m_timer_walk_next = timer->m_next;
    // The second test catches a clock that went back: last fired at 7300 and now 200, the timer
    // counts as due and is rescheduled from 200 instead of staying silent until the clock catches
    // up.
    if (now < timer->m_next_due_us && now >= timer->m_last_fired_us) continue;
    any_due = true;

    bool keep = true;
    if (timer->active()) {
      m_firing_timer = timer;
      m_firing_removed = false;
      keep = timer->m_handler != nullptr ? timer->m_handler->handle_timer(timer)
                                         : handle_timer(timer);
      m_firing_timer = nullptr;
      if (m_firing_removed) {
        // The handler removed the very timer it was called for; it is
        // already unlinked and only waited for the call to end.
        delete timer;
        continue;
      }
    }
    // Counted from this pass, not from the missed due time: no make-up firings.
    timer->m_last_fired_us = now;
    // With a period of 1000 and a due time of 5000, a pass at 7300 sets 8300; the firings at 6000
    // and 7000 are skipped. Inactive timers are rescheduled here as well.
    timer->m_next_due_us = now + static_cast<std::uint64_t>(static_cast<std::int64_t>(timer->m_period_us));
    if (!keep) {
      unlink_timer(timer);
      delete timer;
    }
  }
  m_timer_walk_next = nullptr;
  return any_due;
}

bool Reactor::poll_handlers() {
  bool worked = false;
  for (Handler* handler = m_handler_head; handler != nullptr; handler = m_poll_walk_next) {
    // Saved before the poll, because the handler may remove itself; unlink_handler advances it if
    // the saved handler is the one removed.
    m_poll_walk_next = handler->m_next;
    if (handler->poll()) worked = true;
  }
  m_poll_walk_next = nullptr;
  return worked;
}

int Reactor::handle_event(const int& code, void* arg) {
  switch (code) {
    case EVENT_ADD_TIMER:
      link_timer(static_cast<Timer*>(arg));
      return 0;
    case EVENT_REMOVE_TIMER: {
      auto* timer = static_cast<Timer*>(arg);
      // A timer is either linked or still has its add event queued. The firing timer is only
      // unlinked here, because process_timers and its handler are still using it further up the
      // stack; process_timers deletes it after the call.
      if (unlink_timer(timer)) {
        if (timer == m_firing_timer)
          m_firing_removed = true;
        else
          delete timer;
      } else if (cancel_queued(EVENT_ADD_TIMER, timer)) {
        delete timer;
      }
      return 0;
    }
    case EVENT_ADD_HANDLER:
      link_handler(static_cast<Handler*>(arg));
      return 0;
    case EVENT_REMOVE_HANDLER: {
      auto* handler = static_cast<Handler*>(arg);
      if (!unlink_handler(handler)) cancel_queued(EVENT_ADD_HANDLER, handler);
      return 0;
    }
    default:
      return -1;
  }
}

bool Reactor::handle_timer(Timer*) { return false; }

Timer* Reactor::add_timer(const int& id, const int& period_us, const bool& active,
                          Handler* handler) {
  auto* timer = new Timer(id, period_us, active, handler, now_us());
  post_event(EVENT_ADD_TIMER, timer, nullptr, nullptr);
  return timer;
}

void Reactor::remove_timer(Timer* timer) { run_sync(EVENT_REMOVE_TIMER, timer); }

void Reactor::add_handler(Handler* handler) {
  post_event(EVENT_ADD_HANDLER, handler, nullptr, nullptr);
}

void Reactor::remove_handler(Handler* handler) { run_sync(EVENT_REMOVE_HANDLER, handler); }

// Posting from the reactor's own thread and waiting would deadlock, as only that thread could
// release the semaphore; hence the direct call. The semaphore can live on this stack because the
// wait outlasts the delivery.
void Reactor::call(const int& code, void* arg, Handler* target) {
  if (started() && !in_own_thread()) {
    Semaphore done(0);
    if (post_event(code, arg, &done, target)) {
      done.wait();
      return;
    }
    // Dropped: the thread is past its final drain and touches nothing more.
  }
  if (target != nullptr)
    target->handle_event(code, arg);
  else
    handle_event(code, arg);
}

void Reactor::link_timer(Timer* timer) {
  if (timer == nullptr) return;
  IntrusiveList::link_tail(timer, m_timer_head, m_timer_tail);
  ++m_timer_count;
}

bool Reactor::unlink_timer(Timer* timer) {
  if (!IntrusiveList::unlink(timer, m_timer_head, &m_timer_tail, m_timer_walk_next)) return false;
  --m_timer_count;
  return true;
}

void Reactor::link_handler(Handler* handler) {
  if (handler == nullptr) return;
  // A second add would tie the list into a loop.
  for (Handler* linked = m_handler_head; linked != nullptr; linked = linked->m_next)
    if (linked == handler) return;
  // Linked at the head, a handler added during a poll walk is first polled on the next one.
  IntrusiveList::link_head(handler, m_handler_head, static_cast<Handler**>(nullptr));
  ++m_handler_count;
}

bool Reactor::unlink_handler(Handler* handler) {
  if (!IntrusiveList::unlink(handler, m_handler_head, static_cast<Handler**>(nullptr), m_poll_walk_next))
    return false;
  --m_handler_count;
  return true;
}

}  // namespace KirvBase
