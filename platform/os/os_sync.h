// Public (framework-internal use). Locks and a counting semaphore.
// Thread contract: every operation may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace KirvBase::platform {

// Re-entrant: the thread that holds it may lock it again and must unlock it
// as often, like the OS mutexes the framework's callers grew up with.
class RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void lock() { m_mutex.lock(); }
  bool try_lock() { return m_mutex.try_lock(); }
  void unlock() { m_mutex.unlock(); }

 private:
  std::recursive_mutex m_mutex;
};

// Counting semaphore whose count never exceeds max_count.
class Semaphore {
 public:
  static constexpr std::int32_t max_count = 2147483647;

  explicit Semaphore(std::int32_t initial);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Blocks until the count is above 0, then takes one.
  void wait();
  // Takes one if the count is above 0 within timeout_ms; false on time-out.
  bool wait_for_ms(std::int64_t timeout_ms);
  // Adds n; false (and no change) when that would pass max_count.
  bool release(std::int32_t n = 1);

 private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  std::int32_t m_count;
};

}  // namespace KirvBase::platform
