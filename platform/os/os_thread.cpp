/*
 * Runs one function on a new thread and lets other threads wait for its end through a flag and a
 * condition variable. start() returns true only after the new thread has stored its id. Joiners
 * wait for m_finished first, and then one of them reaps the std::thread.
 */
#include "os_thread.h"

#include <unistd.h>

#include <utility>

namespace KirvBase::platform {

ThreadId current_thread_id() noexcept {
  thread_local const ThreadId id = static_cast<ThreadId>(gettid());
  return id;
}

OsThread::~OsThread() { join(); }

bool OsThread::start(std::function<void()> entry) {
  // The exchange lets one call through; a later call returns false even when the first could not
  // create its thread.
  if (m_started.exchange(true, std::memory_order_acq_rel)) return false;
  std::mutex ready_mutex;
  std::condition_variable ready_cond;
  bool ready = false;
  try {
    m_thread = std::thread([this, &ready_mutex, &ready_cond, &ready, entry = std::move(entry)] {
      m_id.store(current_thread_id(), std::memory_order_release);
      {
        // Notified under the lock: start() and join() return into frees.
        std::lock_guard lock(ready_mutex);
        ready = true;
        ready_cond.notify_one();
      }
      entry();
      std::lock_guard lock(m_mutex);
      m_finished = true;
      m_cond.notify_all();
    });
  } catch (const std::system_error&) {
    std::lock_guard lock(m_mutex);
    // No thread will set the flag, so it is set here; otherwise join(), which sees started() as
    // true, would wait forever.
    m_finished = true;
    return false;
  }
  std::unique_lock lock(ready_mutex);
  ready_cond.wait(lock, [&ready] { return ready; });
  return true;
}

void OsThread::join() {
  if (!started()) return;
  std::unique_lock lock(m_mutex);
  m_cond.wait(lock, [this] { return m_finished; });
  // Only the first joiner reaps the thread; the others just waited for the end.
  if (m_thread.joinable()) m_thread.join();
}

bool OsThread::finished() const {
  std::lock_guard lock(m_mutex);
  return m_finished;
}

}  // namespace KirvBase::platform
