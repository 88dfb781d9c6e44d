// Test kit, public to tests. A TCP port on 127.0.0.1 kept by a socket that
// is bound but never listens. Linux refuses connects to it (a reset), and
// hands it to no other bind of port 0 and to no outgoing connection, so a
// port a test relies on to refuse, or to come back on, stays the test's.
// (A port found free and closed again can be taken by any other test
// running at the same time.) The test kit's listeners, which set
// SO_REUSEADDR, may still listen on a held port while it is held.
//
// Thread contract: a plain value; use each object from one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KirvTest {

class HeldPort {
 public:
  // port 0: one the system picks. Otherwise that port, only when nothing is
  // bound to it; with share, also when it is held (by another HeldPort, in
  // any process of ours) but nothing listens on it.
  explicit HeldPort(std::uint16_t port = 0, bool share = false);
  ~HeldPort();
  HeldPort(HeldPort&& other) noexcept;
  HeldPort& operator=(HeldPort&& other) noexcept;
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  // count ports in a row, the first picked by the system (a trading front
  // and its query front on the port after it); fewer (none) when no such
  // run was found in a few tries.
  static std::vector<HeldPort> consecutive(std::size_t count);

  bool held() const { return m_fd >= 0; }
  // 0 when not held.
  std::uint16_t port() const { return m_port; }
  // Why it is not held, as an errno value (EADDRINUSE: a socket listens
  // there); 0 when held.
  int error() const { return m_error; }

 private:
  int m_fd = -1;
  std::uint16_t m_port = 0;
  int m_error = 0;
};

// "WHO: cannot listen on 127.0.0.1:PORT: " and the system's reason for the
// errno value (a person starting a front on a port in use reads why).
std::string cannot_listen(const std::string& who, std::uint16_t port, int error);

// A port on 127.0.0.1 that never answers a connect: it listens with a
// queue of one and never accepts, and the one place is taken at once, so
// the system drops every later SYN and a connect waits until its own
// time-out, as to a front whose host is gone.
//
// Thread contract: a plain value; one thread at a time.
class UnansweredPort {
 public:
  UnansweredPort();
  ~UnansweredPort();
  UnansweredPort(const UnansweredPort&) = delete;
  UnansweredPort& operator=(const UnansweredPort&) = delete;

  bool ready() const { return m_listener >= 0 && m_filler >= 0; }
  std::uint16_t port() const { return m_port; }
  // The connects to it that wait for an answer now (the system's table of
  // TCP sockets, /proc/net/tcp): how many a prober has under way at once.
  int pending_connects() const;

 private:
  int m_listener = -1;
  int m_filler = -1;
  std::uint16_t m_port = 0;
};

}  // namespace KirvTest
