// Test kit, public to the kit's programs. A program's console: whole lines
// from standard input, taken only when bytes wait there, so that the
// program's own loop (quotes at a rate, a signal to end) never blocks on it.
// And the signals that end such a program in order.
//
// Thread contract: the program's main loop alone uses both. EndSignals is
// made first in main, before any other thread starts.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <iostream>
#include <string>

namespace KirvTest {

// SIGTERM and SIGINT ask the program to end: its main loop, which waits for
// them, returns, so that its fronts stop, what they hold is released and it
// exits 0 (a sanitized build checks its heap for leaks there). The tests end
// the kit's programs so and judge that exit. The signals are held in every
// thread (threads inherit the mask) and read from a descriptor: a handler
// that sets a flag can run late, or never, under ThreadSanitizer, which
// defers a signal that comes outside a blocking call.
class EndSignals {
 public:
  EndSignals() {
    sigemptyset(&m_set);
    sigaddset(&m_set, SIGTERM);
    sigaddset(&m_set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &m_set, nullptr);
    m_fd = signalfd(-1, &m_set, SFD_CLOEXEC | SFD_NONBLOCK);
  }
  ~EndSignals() {
    if (m_fd >= 0) close(m_fd);
  }
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;

  static constexpr std::chrono::milliseconds kForever{-1};

  // Waits up to limit for an end signal, or for input on other_fd (-1:
  // none); true once an end signal has come. revents: what other_fd got.
  bool wait(std::chrono::milliseconds limit, int other_fd = -1, short* revents = nullptr) {
    if (m_asked) return true;
    if (m_fd < 0) {
      // No descriptor to be had: the signal alone, a slice at a time, so
      // that a caller that loops still gets to its input.
      const long long ms = limit.count() < 0 || limit.count() > 100 ? 100 : limit.count();
      const timespec wait{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
      m_asked = sigtimedwait(&m_set, nullptr, &wait) > 0;
      if (revents != nullptr) *revents = 0;
      return m_asked;
    }
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {other_fd, POLLIN, 0}};
    const int ms = limit.count() < 0 || limit.count() > INT_MAX ? -1 : static_cast<int>(limit.count());
    if (poll(fds, other_fd >= 0 ? 2 : 1, ms) > 0 && (fds[0].revents & POLLIN) != 0) {
      signalfd_siginfo info;
      m_asked = read(m_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
    }
    if (revents != nullptr) *revents = fds[1].revents;
    return m_asked;
  }

 private:
  sigset_t m_set;
  int m_fd = -1;
  bool m_asked = false;
};

class ConsoleLines {
 public:
  // Made before anything reads standard input: the stream then reads with a
  // buffer of its own, which can tell how many bytes wait.
  ConsoleLines() { std::ios::sync_with_stdio(false); }

  // The next line once its first bytes are there (the rest of a line that
  // has begun is waited for: writers write a line at a time); false when
  // nothing waits or the input has ended.
  bool next(std::string& line) {
    if (!std::cin || std::cin.rdbuf()->in_avail() <= 0) return false;
    if (!std::getline(std::cin, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }

  // Waits up to limit for input or an end signal; true once an end signal
  // has come. At the end of the input only the signal is waited for.
  bool wait(EndSignals& end, std::chrono::milliseconds limit) {
    if (m_open && std::cin && std::cin.rdbuf()->in_avail() > 0) return end.wait(std::chrono::milliseconds(0));
    short revents = 0;
    const bool asked = end.wait(limit, m_open ? 0 : -1, &revents);
    // Told ready with nothing to read: the input has ended (a pipe's writers
    // gone, /dev/null, the end of a file).
    if (revents != 0 && std::cin.rdbuf()->in_avail() <= 0) m_open = false;
    return asked;
  }

  // Whether wait has seen the input end.
  bool ended() const { return !m_open; }

 private:
  bool m_open = true;
};

}  // namespace KirvTest
