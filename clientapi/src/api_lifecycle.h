// Internal. The lifecycle an API object of either library has: which thread
// is its callback thread, Release on that thread or on another, and Join.
// The object holds one as a member and hands it its teardown.
//
// - Init holds hold_init() for its whole run and calls
//   callback_thread_started() once its callback reactor runs. A callback may
//   run, and call Release, before Init has returned: the teardown takes the
//   same lock first.
// - The callback thread calls note_callback_thread() on entering poll and
//   every event it handles, before any callback: Join and Release then know
//   it by its id, without asking the reactor that the teardown deletes.
// - Release, on any thread but the callback thread: the teardown runs on
//   the caller's thread; it ends the callback thread (waiting for a callback
//   under way, which may still call the object's operations) and the others,
//   and destroys the object. Release returns once the object is gone.
// - Release on the callback thread (from a callback): `silence` runs at once,
//   so that no later callback reaches the caller's callback object, and
//   Release returns; the teardown runs on a thread of its own. It waits for
//   the callback thread, so the object goes once the running callback has
//   returned. The caller may free its callback object as soon as that
//   callback has returned. When no thread can be started for it, the object
//   stays, silent, and every Join returns all the same (the latch opens):
//   a caller waiting for the end is not left waiting for ever.
// - A Release while an earlier one is under way returns at once. Once the
//   object is gone every call is a use after free, a second Release too:
//   nothing outlives the object that could tell.
// - Join on the callback thread returns -1 at once (logged): the end it
//   would wait for waits for that thread. Before Init has started the
//   callback thread (never called, or it had nothing to start) it returns 0
//   at once. Otherwise it waits until a Release has destroyed the object and
//   returns 0, however many threads wait. The wait is on a latch that the
//   object and each waiter share, opened as the teardown's last step: Release
//   never waits for joiners, a joiner never touches the object once it
//   waits, and a Join that returned leaves nothing of the object running.
//   A Join must be waiting before the object is gone: one called later is a
//   use after free like any other call.
//
// Thread contract: as above. releasing() and on_callback_thread() from any
// thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "library_log.h"

namespace KIRVJQAPI {

class ApiLifecycle {
 public:
  // Runs the teardown of a Release from a callback on a thread of its own;
  // throws std::system_error when none can be started.
  using ThreadStart = void (*)(std::function<void()> run);
  static void start_detached(std::function<void()> run);

  explicit ApiLifecycle(LibraryLog log, ThreadStart start = start_detached) : m_log(log), m_start(start) {}
  ApiLifecycle(const ApiLifecycle&) = delete;
  ApiLifecycle& operator=(const ApiLifecycle&) = delete;

  [[nodiscard]] std::unique_lock<std::mutex> hold_init() { return std::unique_lock<std::mutex>(m_init_mutex); }
  void callback_thread_started() { m_started.store(true); }

  void note_callback_thread() {
    if (m_callback_thread.load(std::memory_order_relaxed) == std::thread::id()) {
      m_callback_thread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
  }
  bool on_callback_thread() const {
    return m_callback_thread.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

  // From the first Release on: events still queued are settled without
  // callbacks, and a lookup under way gives up.
  bool releasing() const { return m_releasing.load(); }
  const std::atomic<bool>* releasing_flag() const { return &m_releasing; }

  int join();
  // Joins waiting on the latch, past the object (for tests: a Release is
  // safe for them only then).
  int joins_waiting() const { return static_cast<int>(m_ended.use_count()) - 1; }
  // teardown ends every thread of the object and destroys it (this with it).
  void release(const std::function<void()>& silence, std::function<void()> teardown);

 private:
  struct Latch {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
  };
  void finish(const std::function<void()>& teardown);
  void open_latch(const std::shared_ptr<Latch>& ended);

  const LibraryLog m_log;
  const ThreadStart m_start;
  std::mutex m_init_mutex;
  std::atomic<bool> m_started{false};
  std::atomic<std::thread::id> m_callback_thread{};
  std::atomic<bool> m_releasing{false};
  const std::shared_ptr<Latch> m_ended = std::make_shared<Latch>();
};

}  // namespace KIRVJQAPI
