// Public (framework-internal use). One OS thread that any thread may join.
// Thread contract: start() once, from one thread; join(), started() and id()
// from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace KirvBase::platform {

using ThreadId = std::uint32_t;

// The kernel's id of the calling thread (never 0).
ThreadId current_thread_id() noexcept;

class OsThread {
 public:
  OsThread() = default;
  // Waits for a started thread to end: destroying a live thread's state would
  // pull it from under the code still running on it.
  ~OsThread();
  OsThread(const OsThread&) = delete;
  OsThread& operator=(const OsThread&) = delete;

  // Runs entry on a new thread. When it returns true, id() already holds the
  // new thread's id, whatever the new thread has done so far.
  bool start(std::function<void()> entry);

  // Returns once the thread has ended (at once when it never started). Any
  // number of calls from any thread but the thread itself.
  void join();

  bool started() const noexcept { return m_started.load(std::memory_order_acquire); }
  // True from the end of entry on.
  bool finished() const;
  ThreadId id() const noexcept { return m_id.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> m_started{false};
  std::atomic<ThreadId> m_id{0};
  mutable std::mutex m_mutex;
  std::condition_variable m_cond;
  bool m_finished = false;
  std::thread m_thread;
};

}  // namespace KirvBase::platform
