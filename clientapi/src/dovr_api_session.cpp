/*
 * Asks a name server for front addresses and posts the outcome to a handler on another reactor.
 * The session's thread runs one loop: it connects, subscribes, cuts the received bytes into
 * packages, sends the login when the server calls for it and turns the first answer into address
 * texts. A failure closes the socket and is followed by a pause and a new attempt. The receive
 * buffer and the socket belong to that thread while it runs; the address and the login package
 * have a mutex each, so a change made meanwhile counts from the next connect or login.
 */
#include "dovr_api_session.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "api_text.h"
#include "os_socket.h"
#include "qvex_packages.h"
#include "qvexpackage.h"

namespace KIRVJQAPI {

namespace os = KirvBase::platform;

namespace {
constexpr std::size_t kHeader = 8;
// A whole package is at most 8 + 4096 = 4104 bytes, so an unfinished one always leaves room in the
// 20480-byte receive buffer.
constexpr std::size_t kMaxBody = 4096;

// Copied to and from the wire as it lies in memory, so the order and width of the fields are part
// of the protocol.
struct Header {
  std::uint16_t body_length;
  std::uint16_t flow_id;
  std::uint32_t sequence;
};
static_assert(sizeof(Header) == 8);

std::int64_t ms_to_us(int ms) { return static_cast<std::int64_t>(ms) * 1000; }

void put_header(std::string& out, std::uint16_t body, std::uint16_t flow, std::uint32_t sequence) {
  const Header h{body, flow, sequence};
  out.append(reinterpret_cast<const char*>(&h), sizeof h);
}

void put_node(std::string& out, std::uint8_t leaf, std::uint16_t tid, std::uint16_t length) {
  const KirvBase::QvexNodeHeader n{0, leaf, tid, length, length};
  out.append(reinterpret_cast<const char*>(&n), sizeof n);
}

// address: 4 bytes, the last one the first octet; port: 2 bytes, big-endian.
std::string front_text(const char* scheme, const unsigned char* address, const unsigned char* port) {
  char text[64];
  std::snprintf(text, sizeof text, "%s://%u.%u.%u.%u:%u", scheme, address[3], address[2], address[1], address[0],
                static_cast<unsigned>(port[0] << 8 | port[1]));
  return text;
}
}  // namespace

std::vector<std::string> name_server_fronts(NameServerKind kind, const char* payload, std::size_t length) {
  std::vector<std::string> fronts;
  const auto* p = reinterpret_cast<const unsigned char*>(payload);
  if (p == nullptr) return fronts;
  if (kind == NameServerKind::kTrading) {
    // Each entry carries its own protocol byte. A payload of 20 bytes gives two entries, and the
    // last 4 bytes are dropped.
    for (std::size_t at = 0; at + 8 <= length; at += 8) {
      const unsigned char* entry = p + at;
      const char* scheme = entry[0] == 0 ? "udp" : entry[0] == 1 ? "ssl" : "tcp";
      fronts.push_back(front_text(scheme, entry + 2, entry + 6));
    }
  } else if (length >= 8) {
    // The protocol codes differ from the trading layout: here 2 means ssl, there 1 does. The
    // shortest useful payload is 2 + 6 = 8 bytes.
    const char* scheme = p[0] == 0 ? "udp" : p[0] == 2 ? "ssl" : "tcp";
    for (std::size_t at = 2; at + 6 <= length; at += 6) fronts.push_back(front_text(scheme, p + at, p + at + 4));
  }
  return fronts;
}

QvexDovrUserInfoField DovrApiSession::user_info(const char* account, char account_type) {
  QvexDovrUserInfoField info{};
  jq_set_text(info.LogInAccount, account);
  info.LogInAccountType = account_type;
  return info;
}

DovrApiSession::DovrApiSession(const char* host, int port, const QvexDovrUserInfoField& user, NameServerKind kind,
                               KirvBase::Reactor* target_reactor, KirvBase::Handler* target, LibraryLog log)
    : m_target_reactor(target_reactor), m_target(target), m_kind(kind), m_log(log) {
  SetUserInfo(user);
  ChangeAddress(host, port);
}

void DovrApiSession::SetUserInfo(const QvexDovrUserInfoField& user) {
  static_assert(sizeof(QvexDovrUserInfoField) == 22);
  std::string login;
  // The lengths nest: the 22-byte record and its 8-byte node header make the root's 30, the root's
  // own header makes 38. A record of another size needs both numbers changed.
  put_header(login, 38, 1, 1);
  put_node(login, 0,
           m_kind == NameServerKind::kTrading ? KirvBase::pkg::kTraderNameServerLogin : KirvBase::pkg::kMdNameServerLogin,
           30);
  put_node(login, 1, QvexDovrUserInfoField::kTid, sizeof user);
  login.append(reinterpret_cast<const char*>(&user), sizeof user);
  std::lock_guard<std::mutex> lock(m_login_mutex);
  m_login = std::move(login);
}

std::string DovrApiSession::login_package() const {
  std::lock_guard<std::mutex> lock(m_login_mutex);
  return m_login;
}

DovrApiSession::~DovrApiSession() { Stop(); }

void DovrApiSession::Start() {
  // A second call while the thread is joinable does nothing. Stop's flag is not reset, so a thread
  // started after Stop leaves its loop at once.
  if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
}

void DovrApiSession::ChangeAddress(const char* host, int port) {
  std::lock_guard<std::mutex> lock(m_address_mutex);
  // A host that does not fit is emptied rather than cut, since a shortened text could name a
  // different address.
  if (host == nullptr || std::strlen(host) >= sizeof m_host) {
    m_host[0] = '\0';
    return;
  }
  jq_set_text(m_host, host);
  m_port = port;
}

void DovrApiSession::Stop() {
  // The flag is set before the signal, so that the woken thread finds it and leaves its loop.
  m_stopping = true;
  m_wake.signal();
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
  // The thread has been joined by now, so the socket is no longer shared.
  if (m_socket >= 0) {
    os::close_socket(m_socket);
    m_socket = -1;
  }
}

void DovrApiSession::post(int code, void* arg) {
  if (m_stopping) return;
  m_target_reactor->post_event(code, arg, nullptr, m_target);
}

bool DovrApiSession::sleep(int ms) {
  os::WaitItem wake{m_wake.fd(), true};
  os::wait_any(&wake, 1, ms_to_us(ms));
  return !m_stopping;
}

int DovrApiSession::connect_once() {
  char host[sizeof m_host];
  int port = 0;
  {
    // The address is copied out, so ChangeAddress never waits for a connect under way.
    std::lock_guard<std::mutex> lock(m_address_mutex);
    std::memcpy(host, m_host, sizeof host);
    port = m_port;
  }
  std::uint32_t address_be = 0;
  if (port <= 0 || port > 65535 || !os::parse_ipv4(host, address_be)) return -1;
  const int fd = os::tcp_socket();
  if (fd < 0) return -1;
  os::set_reuse_address(fd);
  os::set_no_delay(fd);
  // The socket stays non-blocking after the connect; the would-block branches in send_all and run
  // rely on it.
  if (!os::set_nonblocking(fd, true)) {
    os::close_socket(fd);
    return -1;
  }
  if (os::connect_ipv4(fd, host, static_cast<std::uint16_t>(port)) != 0) {
    if (errno != EINPROGRESS) {
      os::close_socket(fd);
      return -1;
    }
    os::WaitItem p[2] = {{fd, false, true}, {m_wake.fd(), true}};
    // Stop's signal ends this wait too, and then the socket is not ready. A failed connect can
    // also make the socket writable, so the pending error decides.
    if (os::wait_any(p, 2, ms_to_us(kConnectWaitMs)) <= 0 || !p[0].ready || os::pending_error(fd) != 0) {
      os::close_socket(fd);
      return -1;
    }
  }
  return fd;
}

bool DovrApiSession::send_all(const char* data, std::size_t size) {
  // A send may take only part of the data. When the socket is full, each wait for room lasts up to
  // a second, and a wait that runs out counts as failure.
  while (size > 0) {
    const long n = os::send_bytes(m_socket, data, static_cast<long>(size));
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && os::last_call_would_block()) {
      if (os::wait_socket(m_socket, true, ms_to_us(1000)) > 0) continue;
    }
    return false;
  }
  return true;
}

void DovrApiSession::close_connection() {
  if (m_socket < 0) return;
  os::close_socket(m_socket);
  m_socket = -1;
  // Drops a half-received package, so that the next connection's bytes start at a header.
  m_received = 0;
  post(kEventNameServerLost, nullptr);
}

bool DovrApiSession::take_packages() {
  while (m_received >= static_cast<int>(kHeader)) {
    Header h;
    std::memcpy(&h, m_buffer, sizeof h);
    if (h.body_length > kMaxBody) {
      m_log("name server: a package announces %u body bytes; connection closed", h.body_length);
      return false;
    }
    const int whole = static_cast<int>(kHeader + h.body_length);
    // The rest of the package is still to come; what is here stays at the front of the buffer.
    if (m_received < whole) return true;
    if (h.body_length == 0) {
      if (h.flow_id == 0 && h.sequence != 0) return false;
      if (h.flow_id == 1) {
        const std::string login = login_package();
        if (!send_all(login.data(), login.size())) return false;
      } else if (h.flow_id != 0) {
        return false;
      }
    } else {
      if (h.sequence != 1) {
        m_log("name server: an answer with sequence %u; connection closed", h.sequence);
        return false;
      }
      KirvBase::QvexNodeHeader root;
      // Must come before the copy and the length check below: with a shorter body, the unsigned
      // subtraction there would wrap to a huge limit.
      if (h.body_length < sizeof root) return false;
      std::memcpy(&root, m_buffer + kHeader, sizeof root);
      if (root.pointer != 0) {
        m_log("name server: the answer's root is a pointer node; connection closed");
        return false;
      }
      if (root.mem_length > h.body_length - sizeof root) {
        m_log("name server: the answer's root runs past its package; connection closed");
        return false;
      }
      if (!m_answered) {
        m_answered = true;
        auto fronts = std::make_unique<std::vector<std::string>>(
            name_server_fronts(m_kind, m_buffer + kHeader + sizeof root, root.mem_length));
        // The event owns the list only once it is posted; if posting fails, the unique_ptr frees
        // it here.
        if (!m_stopping && m_target_reactor->post_event(kEventNameServerAnswer, fronts.get(), nullptr, m_target))
          fronts.release();
        post(kEventNameServerDone, nullptr);
      }
    }
    // One read may bring several packages, so the remainder moves to the front and the loop looks
    // again.
    std::memmove(m_buffer, m_buffer + whole, static_cast<std::size_t>(m_received - whole));
    m_received -= whole;
  }
  return true;
}

void DovrApiSession::run() {
  // The subscription header in little-endian order: body length 0, flow 1, sequence 0.
  static const char subscription[8] = {0, 0, 1, 0, 0, 0, 0, 0};
  while (!m_stopping && !m_answered) {
    if (m_socket < 0) {
      m_socket = connect_once();
      if (m_socket < 0) {
        post(kEventNameServerUnreachable, nullptr);
        if (!sleep(kRetryMs)) break;
        continue;
      }
      m_received = 0;
      if (!send_all(subscription, sizeof subscription)) {
        close_connection();
        if (!sleep(kRetryMs)) break;
        continue;
      }
    }
    os::WaitItem p[2] = {{m_socket, true}, {m_wake.fd(), true}};
    if (os::wait_any(p, 2, ms_to_us(1000)) <= 0) continue;
    if (m_stopping) break;
    if (!p[0].ready) continue;
    const long n = os::recv_bytes(m_socket, m_buffer + m_received, static_cast<long>(sizeof m_buffer - m_received));
    if (n < 0 && os::last_call_would_block()) continue;
    // The count must grow before take_packages looks at the buffer. A read of 0 means the server
    // closed the connection.
    if (n <= 0 || (m_received += static_cast<int>(n), !take_packages())) {
      close_connection();
      if (!m_answered && !sleep(kRetryMs)) break;
    }
  }
  // After the answer the connection is of no further use.
  if (m_socket >= 0) {
    // Closed directly, because close_connection would also report the connection as lost.
    os::close_socket(m_socket);
    m_socket = -1;
  }
}

}  // namespace KIRVJQAPI
