#include "comm_flux_limiter.h"

#include <algorithm>

#include "kirv_clock.h"

namespace KIRVJQAPI {

CommFluxLimiter::CommFluxLimiter(int rate) : m_stamps(static_cast<std::size_t>(std::min(std::max(rate, 1), kMaxRate)) + 1) {}

bool CommFluxLimiter::Allow() { return Allow(KirvBase::now_us()); }

bool CommFluxLimiter::Allow(std::uint64_t now) {
  const std::size_t capacity = m_stamps.size();
  // Written as stamp + window < now: with now below one second (a young or a
  // test clock) now - window would wrap and drop every stamp.
  while (m_head != m_tail && m_stamps[m_head] + 1'000'000 < now) m_head = (m_head + 1) % capacity;
  if ((m_tail + 1) % capacity == m_head) return false;
  m_stamps[m_tail] = now;
  m_tail = (m_tail + 1) % capacity;
  return true;
}

}  // namespace KIRVJQAPI
