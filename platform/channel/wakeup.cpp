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

std::uint64_t WakeupFd::drain() noexcept {
  if (m_fd < 0) return 0;
  // The counter's value: every signal since the last drain.
  std::uint64_t value = 0;
  for (;;) {
    if (::read(m_fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value)) return value;
    if (errno != EINTR) return 0;
  }
}

}  // namespace KirvBase::platform
