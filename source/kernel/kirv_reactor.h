// Public. Reactor threads: an event queue, timers and polled handlers.
//
// Thread contract: a reactor's timer list and poll list are touched only by
// its own thread (by delivered events, or by operations called on it).
// post_event, add_timer, add_handler, remove_timer, remove_handler and call
// may be called from any thread; the remove operations and call are
// synchronous. Before start(), and again once the thread has drained its
// queue for the last time, the reactor belongs to its owner, and synchronous
// operations take effect at once on the caller's thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "kirv_sync.h"
#include "kirv_thread.h"

namespace KirvBase {

class Reactor;
class Timer;

// Receives events, polls and timer firings; also a node of a poll list.
// A handler is removed from its reactor before it is destroyed.
class Handler {
 public:
  Handler() = default;
  virtual ~Handler() = default;
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  virtual int handle_event(const int& code, void* arg);
  // True when it did work.
  virtual bool poll();
  // False when the timer is to be deleted. It ends the firing timer this way
  // and may remove other timers from inside the call.
  virtual bool handle_timer(Timer* timer);

 private:
  friend class Reactor;
  friend struct IntrusiveList;
  Handler* m_prev = nullptr;
  Handler* m_next = nullptr;
};

// One timer of a reactor, owned by it from add_timer on.
class Timer {
 public:
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // The owner's id; the reactor does not interpret it.
  int id() const { return m_id; }
  Handler* handler() const { return m_handler; }
  int period_us() const { return m_period_us; }
  // Any thread. An inactive timer keeps its schedule but is not called.
  bool active() const { return m_active.load(std::memory_order_relaxed); }
  void set_active(const bool& active) { m_active.store(active, std::memory_order_relaxed); }
  // Reactor thread only.
  std::uint64_t next_due_us() const { return m_next_due_us; }
  std::uint64_t last_fired_us() const { return m_last_fired_us; }

 private:
  friend class Reactor;
  friend struct IntrusiveList;
  Timer(int id, int period_us, bool active, Handler* handler, std::uint64_t now);

  const std::int32_t m_id;
  Handler* const m_handler;
  const std::int32_t m_period_us;
  std::atomic<bool> m_active;
  std::uint64_t m_next_due_us;
  std::uint64_t m_last_fired_us;
  Timer* m_prev = nullptr;
  Timer* m_next = nullptr;
};

// One queued event. done, when set, is released once the event is handled.
struct ReactorEvent {
  std::int32_t code = 0;
  Handler* target = nullptr;
  void* arg = nullptr;
  Semaphore* done = nullptr;
  ReactorEvent* next = nullptr;
};

// The framework's event codes; the API libraries number theirs from 10000 up
// and always post them with a target handler.
enum ReactorEventCode : std::int32_t {
  EVENT_ADD_TIMER = 1,
  EVENT_REMOVE_TIMER = 2,
  EVENT_ADD_HANDLER = 3,
  EVENT_REMOVE_HANDLER = 4,
  EVENT_ADD_CHANNEL = 7,
  EVENT_REMOVE_CHANNEL = 8,
  EVENT_ADD_READY_SOURCE = 9,
  EVENT_REMOVE_READY_SOURCE = 10,
  EVENT_USER_BASE = 10000,
};

// Turns in a loop: delivers every queued event, fires due timers, polls its
// handlers, and sleeps 1 ms when none of them did anything. At most one
// reactor per thread.
//
// When the loop ends, the thread delivers what is still queued and then
// closes the queue: a later post is dropped and its done semaphore released
// at once, so no synchronous poster is ever left waiting.
class Reactor : public Thread {
 public:
  explicit Reactor(const char* name = nullptr);
  // REQUIRES: the thread never started, or has been stopped and joined.
  // Deletes its timers and queued events (releasing their waiters); linked
  // handlers are forgotten, not touched.
  ~Reactor() override;

  int run() override;
  // Codes 1 to 4; any other code returns -1.
  virtual int handle_event(const int& code, void* arg);
  // Fires timers added without a handler; false deletes them.
  virtual bool handle_timer(Timer* timer);

  // Any thread; never waits, and allocates nothing once spare records exist.
  // False when the loop has ended for good and the event was dropped (done
  // already released).
  bool post_event(const int& code, void* arg, Semaphore* done, Handler* target);
  // Any thread. Delivers code to target (the reactor when null) and returns
  // once it has been handled: on the reactor's thread while the loop serves
  // events, otherwise (own thread, before start, after the final drain) at
  // once on the caller's thread. A caller must not tell "running" from
  // is_running(): stop() clears that while the thread still works.
  void call(const int& code, void* arg, Handler* target);
  // Any thread. The timer is linked when its event is delivered and is due
  // period_us after now. A null handler means the reactor's handle_timer.
  Timer* add_timer(const int& id, const int& period_us, const bool& active, Handler* handler);
  // Synchronous; the pointer is invalid afterwards. Also cancels a timer
  // whose add event is still queued, so it can never fire afterwards.
  void remove_timer(Timer* timer);
  // Any thread; the handler is linked when the event is delivered.
  void add_handler(Handler* handler);
  // Synchronous; also cancels an add still queued for the handler.
  void remove_handler(Handler* handler);

  // Reactor thread only (or before start).
  int timer_count() const { return m_timer_count; }
  int handler_count() const { return m_handler_count; }

 protected:
  // One step of the loop each; true when it did anything.
  bool process_events();
  bool process_timers();
  bool poll_handlers();

  // call() with the reactor as the target.
  void run_sync(const int& code, void* arg) { call(code, arg, nullptr); }

  // After every post that was queued, on the posting thread: a loop that
  // sleeps is woken here. Must not block.
  virtual void on_event_posted() {}
  // Reactor thread only. Whether an event waits in the queue.
  bool has_queued_events();
  // Reactor thread only. When the next active timer falls due (UINT64_MAX
  // with none).
  std::uint64_t next_timer_due_us() const;

  // Reactor thread only. Takes back a queued, not yet delivered untargeted
  // event with this code and argument; true when one was found. A remove
  // uses it to cancel the add that has not been delivered yet.
  bool cancel_queued(const int& code, void* arg);

 private:
  void finish_thread() override;
  void lock_queue();
  void unlock_queue();
  // Unlinks the first queued record, or returns null. With close_when_empty,
  // an empty queue is closed to further posts under the same lock.
  ReactorEvent* pop_event(bool close_when_empty);
  void deliver(ReactorEvent* event);
  // Settles an event that will never be delivered: its waiter is released
  // and a timer it would have added is kept for the destructor.
  void discard(ReactorEvent* event);
  void recycle(ReactorEvent* event);

  void link_timer(Timer* timer);
  bool unlink_timer(Timer* timer);
  void link_handler(Handler* handler);
  bool unlink_handler(Handler* handler);

  // Queue, spare stack and the closed mark, guarded by the spin lock.
  std::atomic<std::uint32_t> m_queue_lock{0};
  ReactorEvent m_queue_head;
  ReactorEvent* m_queue_tail = &m_queue_head;
  ReactorEvent* m_spare = nullptr;
  bool m_queue_closed = false;
  Timer* m_orphan_timers = nullptr;

  Timer* m_timer_head = nullptr;
  Timer* m_timer_tail = nullptr;
  int m_timer_count = 0;
  // The walk of process_timers: the timer being fired and the one after it,
  // kept right when a handler removes timers during the call.
  Timer* m_firing_timer = nullptr;
  bool m_firing_removed = false;
  Timer* m_timer_walk_next = nullptr;

  Handler* m_handler_head = nullptr;
  int m_handler_count = 0;
  Handler* m_poll_walk_next = nullptr;
};

}  // namespace KirvBase
