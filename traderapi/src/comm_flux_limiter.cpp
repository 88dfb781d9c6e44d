#include "comm_flux_limiter.h"

#include <algorithm>

#include "kirv_clock.h"

namespace KIRVJQAPI {

namespace {
constexpr std::size_t kFirstRoom = 16;
}  // namespace

CommFluxLimiter::CommFluxLimiter(int rate) : m_rate(std::min(std::max(rate, 1), kMaxRate)) {}

bool CommFluxLimiter::Allow() { return Allow(KirvBase::now_us()); }

bool CommFluxLimiter::Allow(std::uint64_t now) {
  // Written as stamp + window < now: with now below one second (a young or a
  // test clock) now - window would wrap and drop every stamp.
  while (m_count > 0 && m_stamps[m_head] + 1'000'000 < now) {
    m_head = (m_head + 1) % m_stamps.size();
    --m_count;
  }
  if (m_count == static_cast<std::size_t>(m_rate)) return false;
  if (m_count == m_stamps.size()) grow();
  m_stamps[(m_head + m_count) % m_stamps.size()] = now;
  ++m_count;
  return true;
}

void CommFluxLimiter::grow() {
  const std::size_t room = std::min(std::max(2 * m_stamps.size(), kFirstRoom), static_cast<std::size_t>(m_rate));
  std::vector<std::uint64_t> bigger(room);
  for (std::size_t i = 0; i < m_count; ++i) bigger[i] = m_stamps[(m_head + i) % m_stamps.size()];
  m_stamps.swap(bigger);
  m_head = 0;
}

}  // namespace KIRVJQAPI
