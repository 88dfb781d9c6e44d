/*
 * Keeps one pollfd per descriptor in a vector that poll reads and writes in place, so a wait
 * leaves its answers in the entries where ready looks them up.
 */
#include "os_poll.h"

#include <poll.h>

#include <cerrno>

namespace KirvBase::platform {

namespace {
short events_for(bool for_write) { return for_write ? POLLOUT : POLLIN; }
}  // namespace

PollSet::PollSet() = default;
PollSet::~PollSet() = default;

void PollSet::reserve(std::size_t count) { m_fds.reserve(count); }

void PollSet::clear() { m_fds.clear(); }

bool PollSet::watch(int fd, bool for_write) {
  const short events = events_for(for_write);
  for (pollfd& p : m_fds) {
    if (p.fd != fd) continue;
    // A second request for the same direction changes nothing; the other direction joins this
    // entry, so ready can stop at its first match.
    if (p.events & events) return false;
    p.events = static_cast<short>(p.events | events);
    return true;
  }
  // With revents at 0 the new descriptor is not ready until a wait has filled it in.
  m_fds.push_back(pollfd{fd, events, 0});
  return true;
}

std::size_t PollSet::size() const { return m_fds.size(); }

int PollSet::fd_at(std::size_t index) const { return m_fds[index].fd; }

int PollSet::wait(int timeout_ms) {
  const int ready = ::poll(m_fds.data(), m_fds.size(), timeout_ms < 0 ? -1 : timeout_ms);
  if (ready < 0 && errno == EINTR) return 0;
  return ready;
}

bool PollSet::ready(int fd, bool for_write) const {
  const short wanted = events_for(for_write);
  for (const pollfd& p : m_fds) {
    // Errors and hang-ups go to whichever direction was asked for.
    if (p.fd == fd) return (p.events & wanted) && (p.revents & (wanted | POLLERR | POLLHUP));
  }
  return false;
}

}  // namespace KirvBase::platform
