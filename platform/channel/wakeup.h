// Public (framework-internal use). Cross-thread wake-up of a poll loop.
//
// Replaces the loopback-listener wake-up: an eventfd has no peer that could
// be impersonated and no end-of-file that could make a poller spin.
//
// Thread contract: signal() may be called from any thread at any time while
// the object lives; drain() and fd() belong to the thread that polls.
#pragma once

#include <cstdint>

namespace KirvBase::platform {

class WakeupFd {
 public:
  WakeupFd() noexcept;
  ~WakeupFd();
  WakeupFd(const WakeupFd&) = delete;
  WakeupFd& operator=(const WakeupFd&) = delete;

  // -1 when the descriptor could not be made; the poller then relies on its
  // own time-out alone.
  int fd() const noexcept { return m_fd; }
  bool valid() const noexcept { return m_fd >= 0; }

  // Makes fd() readable until the next drain(). Never blocks.
  void signal() noexcept;
  // Consumes every pending signal; returns how many there were. Never blocks.
  std::uint64_t drain() noexcept;

 private:
  int m_fd;
};

}  // namespace KirvBase::platform
