/*
 * Holds loopback TCP ports by owning bound sockets. HeldPort stores an errno value on failure
 * instead of throwing, and consecutive builds a run of neighbours from single holds.
 * UnansweredPort does listen, fills its own queue with one connect, and counts the connects stuck
 * behind it from the kernel's socket table.
 */
#include "heldport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

namespace KirvTest {

HeldPort::HeldPort(std::uint16_t port, bool share) {
  // Close-on-exec keeps a program the test starts from inheriting the socket, which would keep the
  // port bound after this object is gone.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    m_error = errno;
    return;
  }
  const int one = 1;
  // Set before the bind, SO_REUSEADDR lets this socket join another holder;
  // set after it, only lets our listeners in (both must have it, and a
  // socket that binds without it finds the port taken).
  if (share) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  socklen_t length = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0 ||
      (!share && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)) {
    // Saved before the close, which may set errno itself.
    m_error = errno;
    ::close(fd);
    return;
  }
  m_fd = fd;
  m_port = ntohs(a.sin_port);
}

HeldPort::~HeldPort() {
  if (m_fd >= 0) ::close(m_fd);
}

// The source is left with -1, so its destructor closes nothing and the port has one owner.
HeldPort::HeldPort(HeldPort&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_port(std::exchange(other.m_port, 0)),
      m_error(std::exchange(other.m_error, 0)) {}

HeldPort& HeldPort::operator=(HeldPort&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = std::exchange(other.m_fd, -1);
    m_port = std::exchange(other.m_port, 0);
    m_error = std::exchange(other.m_error, 0);
  }
  return *this;
}

std::vector<HeldPort> HeldPort::consecutive(std::size_t count) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    // A run that stops short is destroyed before the next try, releasing its ports: with count 2,
    // if 40000 is held but 40001 is taken, both are given up and a new first port is picked.
    std::vector<HeldPort> run;
    run.emplace_back();
    if (!run[0].held()) return {};
    // Past 65535 the next number would wrap to 0, which asks for any port.
    while (run.size() < count && run.back().port() < 65535) {
      HeldPort next(static_cast<std::uint16_t>(run.back().port() + 1));
      if (!next.held()) break;
      run.push_back(std::move(next));
    }
    if (run.size() == count) return run;
  }
  return {};
}

std::string cannot_listen(const std::string& who, std::uint16_t port, int error) {
  return who + ": cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(error);
}

UnansweredPort::UnansweredPort() {
  m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listener < 0) return;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listener, 0) != 0 ||
      ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    ::close(m_listener);
    m_listener = -1;
    return;
  }
  m_port = ntohs(a.sin_port);
  // The queue's one place.
  m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The kernel completes this connect without an accept; a holds the port since getsockname.
  if (m_filler >= 0 && ::connect(m_filler, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(m_filler);
    m_filler = -1;
  }
}

int UnansweredPort::pending_connects() const {
  // Lines "sl local rem st ...": the remote end 127.0.0.1:port in hex as the
  // kernel writes it, state 02 (a connect that was sent its SYN and waits).
  char remote[32];
  // Port 4242 gives 0100007F:1092; the address is the network-order word printed as a
  // little-endian number.
  std::snprintf(remote, sizeof remote, "0100007F:%04X", static_cast<unsigned>(m_port));
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  int pending = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, rem, state;
    // Matching the remote end picks the connecting side's sockets; the filler is established, so
    // its state is not 02.
    if (fields >> slot >> local >> rem >> state && rem == remote && state == "02") ++pending;
  }
  return pending;
}

UnansweredPort::~UnansweredPort() {
  if (m_filler >= 0) ::close(m_filler);
  if (m_listener >= 0) ::close(m_listener);
}

}  // namespace KirvTest
