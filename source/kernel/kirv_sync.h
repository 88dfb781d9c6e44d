// Public. The framework's mutex, its scoped guard and a counting semaphore.
// Thread contract: every operation may be called from any thread.
#pragma once

#include "os_sync.h"

namespace KirvBase {

// Re-entrant: the owning thread may lock it again (and unlocks it as often).
class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Waits without time limit.
  void lock() { m_handle.lock(); }
  void unlock() { m_handle.unlock(); }

 private:
  platform::RecursiveMutex m_handle;
};

// Holds a Mutex for the guard's scope, released on every way out of it.
class MutexGuard {
 public:
  // REQUIRES: mutex != nullptr.
  explicit MutexGuard(Mutex* mutex);
  ~MutexGuard() { m_mutex->unlock(); }
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;

 private:
  Mutex* m_mutex;
};

// Counting semaphore, maximum count 2,147,483,647. A reactor releases one
// per handled event that carried it (a synchronous post).
class Semaphore {
 public:
  explicit Semaphore(const int& initial_count = 0) : m_handle(initial_count) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Blocks without time limit until the count is above 0, then takes one.
  void wait() { m_handle.wait(); }
  // Adds one; a release that would pass the maximum is refused and returns false.
  bool release() { return m_handle.release(1); }

 private:
  platform::Semaphore m_handle;
};

}  // namespace KirvBase
