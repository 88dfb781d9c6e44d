/*
 * Keeps one QTimer per id, created on first use and kept after a stop, so restarting an id reuses
 * its timer and its connection.
 */
#include "timer_set.h"

namespace wnd {

void TimerSet::set_timer(UINT id, int ms) {
  auto& t = m_timers[id];
  if (!t) {
    t = std::make_unique<QTimer>();
    QObject::connect(t.get(), &QTimer::timeout, [this, id] {
      if (m_on_timer) m_on_timer(id);
    });
  }
  // Starting a running QTimer restarts it, so the new period counts from this call.
  t->start(ms);
}

void TimerSet::kill_timer(UINT id) {
  auto it = m_timers.find(id);
  if (it != m_timers.end()) it->second->stop();
}

bool TimerSet::running(UINT id) const {
  auto it = m_timers.find(id);
  return it != m_timers.end() && it->second->isActive();
}

int TimerSet::interval(UINT id) const {
  auto it = m_timers.find(id);
  return it != m_timers.end() && it->second->isActive() ? it->second->interval() : 0;
}

}  // namespace wnd
