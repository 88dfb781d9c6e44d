#include "wakeup.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace KirvBase::platform {

WakeupFd::WakeupFd() noexcept : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeupFd::~WakeupFd() {
  if (m_fd >= 0) ::close(m_fd);
}

void WakeupFd::signal() noexcept {
  if (m_fd < 0) return;
  const std::uint64_t one = 1;
  // EAGAIN means the counter is saturated: it is readable already.
  while (::write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void WakeupFd::drain() noexcept {
  if (m_fd < 0) return;
  std::uint64_t value = 0;
  while (::read(m_fd, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

}  // namespace KirvBase::platform
