// Public. Numbered timers of one window: set_timer(id, ms) starts or restarts
// timer `id`, kill_timer(id) stops it, and the callback gets the id on every
// tick. Dies with its owner; no tick arrives after kill_timer or destruction.
//
// Thread contract: GUI thread only.
#pragma once

#include <QTimer>
#include <functional>
#include <map>
#include <memory>

#include "wnd_types.h"

namespace wnd {

class TimerSet {
 public:
  explicit TimerSet(std::function<void(UINT id)> on_timer) : m_on_timer(std::move(on_timer)) {}
  void set_timer(UINT id, int ms);
  void kill_timer(UINT id);
  bool running(UINT id) const;
  // The period timer `id` runs at, 0 when it does not run.
  int interval(UINT id) const;

 private:
  std::function<void(UINT)> m_on_timer;
  std::map<UINT, std::unique_ptr<QTimer>> m_timers;
};

}  // namespace wnd
