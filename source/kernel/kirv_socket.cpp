/*
 * Wraps one socket descriptor: the base class forwards each operation on m_handle to the platform
 * layer, and the TCP class adds options, address text and a connect with a time limit. A handle
 * comes from create() or attach() and must be there before the other calls can work. A failed
 * connect closes it, so each retry begins with create() again.
 */
#include "kirv_socket.h"

#include <cerrno>
#include <cstring>

#include "os_socket.h"

namespace KirvBase {
namespace {

std::int64_t wait_us(const int& seconds, const int& milliseconds) {
  // Widening before multiplying keeps long waits in range: 2148 seconds is 2148000000
  // microseconds, too much for a 32-bit int.
  return static_cast<std::int64_t>(seconds) * 1000000 + static_cast<std::int64_t>(milliseconds) * 1000;
}

}  // namespace

BaseSocket::~BaseSocket() { platform::close_socket(m_handle); }

void BaseSocket::attach(const SOCKET& handle) {
  // Attaching the handle already held must not close it, or the object would keep a dead
  // descriptor.
  if (handle != m_handle) close();
  m_handle = handle;
}

void BaseSocket::close() {
  platform::close_socket(m_handle);
  m_handle = NO_SOCKET;
}

int BaseSocket::listen(const int& backlog) { return platform::listen_socket(m_handle, backlog); }

SOCKET BaseSocket::accept() { return platform::accept_socket(m_handle); }

bool BaseSocket::connect(const char* ip, const std::uint16_t& port) {
  return platform::connect_ipv4(m_handle, ip, port) == 0;
}

bool BaseSocket::bind(const char* ip, const std::uint16_t& port) {
  return platform::bind_ipv4(m_handle, ip, port) == 0;
}

int BaseSocket::send(const char* data, int length) {
  return static_cast<int>(platform::send_bytes(m_handle, data, length));
}

int BaseSocket::recv(char* buffer, int size) {
  return static_cast<int>(platform::recv_bytes(m_handle, buffer, size));
}

int BaseSocket::wait_readable(const int& seconds, const int& milliseconds) {
  return platform::wait_socket(m_handle, false, wait_us(seconds, milliseconds));
}

int BaseSocket::wait_writable(const int& seconds, const int& milliseconds) {
  return platform::wait_socket(m_handle, true, wait_us(seconds, milliseconds));
}

bool BaseSocket::set_blocking(const bool& blocking) {
  return platform::set_nonblocking(m_handle, !blocking);
}

bool BaseSocket::would_block() { return platform::last_call_would_block(); }

void TcpSocket::attach(const SOCKET& handle) {
  BaseSocket::attach(handle);
  platform::set_no_delay(m_handle);
  read_addresses();
}

void TcpSocket::create() {
  close();
  m_handle = platform::tcp_socket();
  platform::set_reuse_address(m_handle);
  platform::set_no_delay(m_handle);
}

int TcpSocket::listen(const int& backlog) {
  const int result = BaseSocket::listen(backlog);
  // A listening socket has no peer: only the local half is filled in.
  read_addresses();
  return result;
}

SOCKET TcpSocket::accept() {
  const int ready = wait_readable(0, 0);
  if (ready < 0) {
    close();
    return NO_SOCKET;
  }
  if (ready == 0) return NO_SOCKET;
  return BaseSocket::accept();
}

bool TcpSocket::connect(const char* ip, const std::uint16_t& port) {
  m_connect_error = 0;
  // Non-blocking mode lets connect return at once, so the wait below sets the time limit.
  bool connected = set_blocking(false);
  if (!connected) m_connect_error = errno;
  if (connected && !BaseSocket::connect(ip, port)) {
    connected = false;
    m_connect_error = errno;
    // After EINTR the handshake goes on in the background, so it is waited for like EINPROGRESS
    // instead of connecting again.
    if (m_connect_error == EINPROGRESS || m_connect_error == EINTR) {
      const int ready = wait_writable(0, connect_wait_ms);
      // A refused connect also makes the socket writable, so only the pending error tells success
      // from failure.
      const int pending = ready >= 1 ? platform::pending_error(m_handle) : 0;
      connected = ready >= 1 && pending == 0;
      // With ready 1 and pending ECONNREFUSED the result is ECONNREFUSED; ready 0 gives ETIMEDOUT.
      m_connect_error = ready == 0 ? ETIMEDOUT : ready < 0 ? errno : pending < 0 ? EIO : pending;
    }
  }
  connected = connected && read_addresses();
  // Connecting to a free local port can meet this socket's own SYN (a TCP
  // simultaneous open): that is no connection to a peer.
  if (connected && m_local_port == m_peer_port && std::strcmp(m_local_address, m_peer_address) == 0) {
    connected = false;
    m_connect_error = ECONNREFUSED;
  }
  connected = connected && set_blocking(true);
  // Covers a failure in reading addresses or restoring blocking mode, and reads errno before
  // close() can change it.
  if (!connected && m_connect_error == 0) m_connect_error = errno != 0 ? errno : EIO;
  if (!connected) close();
  return connected;
}

bool TcpSocket::read_addresses() {
  // The local half is read first, so it can be valid even when the result is false.
  if (!platform::local_endpoint(m_handle, m_local_address, sizeof(m_local_address), m_local_port))
    return false;
  return platform::peer_endpoint(m_handle, m_peer_address, sizeof(m_peer_address), m_peer_port);
}

}  // namespace KirvBase
