/*
 * Carries stop signals from handler context to the GUI thread: the handler writes one byte to a
 * pipe, a socket notifier wakes the event loop, and drain() empties the pipe and makes one
 * callback per byte.
 */
#include "terminate_watch.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace wnd {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
volatile sig_atomic_t g_write_fd = -1;
struct sigaction g_before[3];

void on_stop_signal(int sig) {
  // The handler can interrupt code between a failed call and its look at errno, so write() must
  // not leave its own value there.
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(sig);
  if (g_write_fd >= 0) (void)!::write(g_write_fd, &b, 1);
  errno = saved;
}

}  // namespace

TerminateWatch::TerminateWatch(std::function<void(int)> on_signal, QObject* parent)
    : QObject(parent), m_on_signal(std::move(on_signal)) {
  if (g_write_fd >= 0 || ::pipe2(m_fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  m_notifier = new QSocketNotifier(m_fds[0], QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, [this] { drain(); });
  // Set before the handlers go in, so that a signal arriving at once finds a pipe; the destructor
  // undoes the two in reverse order.
  g_write_fd = m_fds[1];
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &sa, &g_before[i]);
  m_active = true;
}

TerminateWatch::~TerminateWatch() {
  if (m_active) {
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &g_before[i], nullptr);
    g_write_fd = -1;
  }
  delete m_notifier;
  for (int fd : m_fds)
    if (fd >= 0) ::close(fd);
}

void TerminateWatch::drain() {
  unsigned char buf[16];
  for (;;) {
    const ssize_t n = ::read(m_fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i)
      if (m_on_signal) m_on_signal(buf[i]);
  }
}

}  // namespace wnd
