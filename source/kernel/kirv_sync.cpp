/*
 * Locks the mutex on construction, so the destructor can release it.
 */
#include "kirv_sync.h"

#include "kirv_assert.h"

namespace KirvBase {

MutexGuard::MutexGuard(Mutex* mutex) : m_mutex(mutex) {
  KIRV_ASSERT(m_mutex != nullptr);
  m_mutex->lock();
}

}  // namespace KirvBase
