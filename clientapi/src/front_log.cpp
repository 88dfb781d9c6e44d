/*
 * Throttles repeated lines with a map keyed by kind, host and port, deciding under the lock and
 * writing after releasing it.
 */
#include "front_log.h"

#include "kirv_clock.h"

namespace KIRVJQAPI {

void FrontLog::say(const char* kind, const char* host, int port, const char* text) {
  const std::uint64_t now = KirvBase::now_us();
  std::string key = std::string(kind) + '\0' + (host != nullptr ? host : "") + ':' + std::to_string(port);
  unsigned held = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Clearing also loses the held counts; a key already present never causes it.
    if (m_said.size() >= kMaxFronts && m_said.count(key) == 0) m_said.clear();
    auto [it, fresh] = m_said.try_emplace(std::move(key), Said{now, 0});
    if (!fresh) {
      Said& said = it->second;
      // A clock reading earlier than at_us would wrap the subtraction, so it is let through as
      // expired.
      if (now >= said.at_us && now - said.at_us < m_interval_us) {
        ++said.held;
        return;
      }
      held = said.held;
      said = Said{now, 0};
    }
  }
  if (held == 0) {
    m_log("front %s:%d: %s", host != nullptr ? host : "", port, text);
  } else {
    m_log("front %s:%d: %s (%u more time(s) since the last line)", host != nullptr ? host : "", port, text, held);
  }
}

}  // namespace KIRVJQAPI
