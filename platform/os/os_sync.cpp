#include "os_sync.h"

#include <chrono>

namespace KirvBase::platform {

Semaphore::Semaphore(std::int32_t initial) : m_count(initial < 0 ? 0 : initial) {}

void Semaphore::wait() {
  std::unique_lock lock(m_mutex);
  m_cond.wait(lock, [this] { return m_count > 0; });
  --m_count;
}

bool Semaphore::wait_for_ms(std::int64_t timeout_ms) {
  std::unique_lock lock(m_mutex);
  if (!m_cond.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return m_count > 0; }))
    return false;
  --m_count;
  return true;
}

bool Semaphore::release(std::int32_t n) {
  if (n <= 0) return false;
  // Notified under the lock: a waiter that returns may destroy the semaphore
  // at once (a synchronous post's lives on the poster's stack), so the
  // notify must be over before it can see the count.
  std::lock_guard lock(m_mutex);
  if (m_count > max_count - n) return false;
  m_count += n;
  if (n == 1)
    m_cond.notify_one();
  else
    m_cond.notify_all();
  return true;
}

}  // namespace KirvBase::platform
