#include "qvexpeer.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <stdexcept>
#include <thread>

#include "kirv_clock.h"
#include "kirv_socket.h"
#include "os_socket.h"
#include "qvexpackage.h"
#include "qvexwire.h"
#include "testclient.h"

namespace KirvTest {

using namespace KirvBase;

namespace {
constexpr std::uint64_t kHeartbeatUs = 1'000'000;
}  // namespace

class QvexPeer::Listener : public Channel {
 public:
  Listener(QvexPeer* peer, std::uint16_t port) : Channel(&peer->m_reactor), m_peer(peer) {
    m_socket.create();
    // Listened to here, not through TcpSocket::listen, whose reading of the
    // addresses after it sets errno again.
    if (!m_socket.bind("127.0.0.1", port) || KirvBase::platform::listen_socket(m_socket.handle(), 16) != 0) {
      const int error = errno;
      throw std::runtime_error(cannot_listen("qvexpeer", port, error));
    }
    m_socket.read_addresses();
    m_socket.set_blocking(false);
  }
  int read() override {
    for (SOCKET fd = m_socket.accept(); fd != NO_SOCKET; fd = m_socket.accept()) m_peer->on_accept(fd);
    return 0;
  }
  int write() override { return 0; }
  SOCKET get_socket() override { return m_socket.handle(); }
  void get_fds(SOCKET& r, SOCKET& w) override {
    r = m_socket.handle();
    w = NO_SOCKET;
  }
  std::uint16_t port() const { return static_cast<std::uint16_t>(m_socket.local_port()); }

 private:
  QvexPeer* m_peer;
  TcpSocket m_socket;
};

class QvexPeer::Connection : public Channel {
 public:
  Connection(QvexPeer* peer, SOCKET fd) : Channel(&peer->m_reactor), m_peer(peer) {
    m_socket.attach(fd);
    m_socket.set_blocking(false);
    m_last_send_us = now_us();
  }

  int read() override {
    char buf[16384];
    const int n = m_socket.recv(buf, sizeof buf);
    if (n < 0 && BaseSocket::would_block()) return 0;
    if (n <= 0) {
      m_peer->hang_up(*this);
      return -1;
    }
    m_in.append(buf, static_cast<std::size_t>(n));
    std::size_t at = 0;
    // Packages are unscrambled where they lie and handed on in place.
    while (m_in.size() - at >= wire::kHeaderSize) {
      char* p = m_in.data() + at;
      if (wire::body_length(p) > wire::kMaxBody) {
        // Bytes out of step with the packages: nothing after them can be read.
        m_peer->count_framing_error();
        m_peer->hang_up(*this);
        return -1;
      }
      const std::size_t size = wire::kHeaderSize + wire::body_length(p);
      if (m_in.size() - at < size) break;
      at += size;
      const std::uint16_t flow = wire::flow_id(p);
      const bool was_scrambled = flow & wire::kScrambledBit;
      if (was_scrambled) {
        wire::store16(p + 2, static_cast<std::uint16_t>(flow & ~wire::kScrambledBit));
        wire::unscramble(p + wire::kHeaderSize, wire::body_length(p), wire::sequence(p));
      }
      m_peer->on_received(*this, std::string_view(p, size), was_scrambled);
      if (!m_peer->is_live(this)) return -1;  // the handler dropped it
    }
    m_in.erase(0, at);
    // Answers leave in this pass, not after one more poll: a front answers
    // at once.
    if (!m_now.empty()) return write();
    return 0;
  }

  int write() override {
    if (!m_now.empty()) {
      const int n = m_socket.send(m_now.data(), static_cast<int>(m_now.size()));
      if (n < 0 && BaseSocket::would_block()) return 0;
      if (n <= 0) {
        m_peer->hang_up(*this);
        return -1;
      }
      m_last_send_us = now_us();
      m_now.erase(0, static_cast<std::size_t>(n));
      if (!m_now.empty()) return 0;
    }
    while (!m_out.empty() && m_out.front().not_before_us <= now_us()) {
      std::string& bytes = m_out.front().bytes;
      const int n = m_socket.send(bytes.data(), static_cast<int>(bytes.size()));
      if (n < 0 && BaseSocket::would_block()) return 0;
      if (n <= 0) {
        m_peer->hang_up(*this);
        return -1;
      }
      m_last_send_us = now_us();
      bytes.erase(0, static_cast<std::size_t>(n));
      if (!bytes.empty()) return 0;
      m_out.pop_front();
    }
    return 0;
  }

  SOCKET get_socket() override { return m_socket.handle(); }
  void get_fds(SOCKET& r, SOCKET& w) override {
    r = m_reading ? m_socket.handle() : NO_SOCKET;
    w = !m_now.empty() || (!m_out.empty() && m_out.front().not_before_us <= now_us()) ? m_socket.handle() : NO_SOCKET;
  }

  // Coalesces with the last queued bytes unless those wait for their time.
  void queue(std::string bytes, std::uint64_t not_before_us = 0) {
    if (not_before_us == 0 && m_out.empty()) {
      m_now += bytes;
    } else if (not_before_us == 0 && m_out.back().not_before_us == 0) {
      m_out.back().bytes += bytes;
    } else {
      m_out.push_back(Chunk{std::move(bytes), not_before_us});
    }
    m_peer->m_reactor.inform(false);
  }
  // A package to send at once, scrambled when asked; no allocation once the
  // buffer has grown to its working size.
  void queue_package(std::string_view package, bool scramble) {
    // Behind everything queued, as queue() does.
    std::string* out = &m_now;
    if (!m_out.empty()) {
      if (m_out.back().not_before_us != 0) m_out.push_back(Chunk{std::string(), 0});
      out = &m_out.back().bytes;
    }
    out->append(package);
    if (scramble) scramble_last(*out, package.size());
    m_peer->m_reactor.inform(false);
  }
  bool quiet_since(std::uint64_t us) const { return m_now.empty() && m_out.empty() && m_last_send_us + us <= now_us(); }
  void set_reading(bool on) { m_reading = on; }
  // A plain close sends FIN at once; the descriptor stays open until the
  // client has closed its end (see drained), because closing it with unread
  // bytes (a heartbeat on its way) would turn the FIN into a reset. A reset
  // closes with linger 0. What was kept to send or serve goes at once.
  void close(bool reset) {
    std::string().swap(m_now);
    std::deque<Chunk>().swap(m_out);
    dialog = FlowStore{};
    cursors.clear();
    last_received.clear();
    if (reset) {
      linger l{1, 0};
      ::setsockopt(m_socket.handle(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
      m_socket.close();
    } else {
      ::shutdown(m_socket.handle(), SHUT_WR);
    }
  }
  TcpSocket& socket() { return m_socket; }
  // Everything queued has left, and the client's end has acknowledged it:
  // it waits in the client's socket, or was read there.
  bool delivered() {
    if (!m_now.empty() || !m_out.empty() || m_socket.handle() == NO_SOCKET) return false;
    int unacknowledged = 0;
    return ::ioctl(m_socket.handle(), SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
  }
  // An ended connection: reads and discards what the client still sends;
  // true once its socket is closed or the client has closed its end.
  bool drained() {
    if (m_socket.handle() == NO_SOCKET) return true;
    char buf[4096];
    for (;;) {
      const int n = m_socket.recv(buf, sizeof buf);
      if (n > 0) continue;
      return !(n < 0 && BaseSocket::would_block());
    }
  }

  // The connection's own state (reactor thread).
  int id = 0;
  std::string address;
  // The next sequence to send of each subscribed flow.
  std::map<std::uint16_t, std::uint32_t> cursors;
  std::map<std::uint16_t, std::uint32_t> last_received;
  FlowStore dialog;  // numbered from 1 on every connection

 private:
  struct Chunk {
    std::string bytes;
    std::uint64_t not_before_us;
  };
  static void scramble_last(std::string& out, std::size_t size) {
    char* p = out.data() + out.size() - size;
    wire::store16(p + 2, static_cast<std::uint16_t>(wire::flow_id(p) | wire::kScrambledBit));
    wire::scramble(p + wire::kHeaderSize, p + wire::kHeaderSize, wire::body_length(p), wire::sequence(p));
  }

  QvexPeer* m_peer;
  TcpSocket m_socket;
  std::string m_in;
  std::string m_now;       // bytes to send at once
  std::deque<Chunk> m_out;  // then these, each not before its time
  bool m_reading = true;
  std::uint64_t m_last_send_us = 0;
};

QvexPeer::QvexPeer(Options options) : m_options(options), m_reactor(nullptr, 150) {
  // The port is held for the peer's life: while stopped it refuses, and no
  // other test can take it before restart(). A port the system picks comes
  // with the one after it held too, where a trader API looks for its query
  // front: a client of this peer never reaches another test's peer there.
  if (m_options.port == 0) m_held = HeldPort::consecutive(2);
  if (m_held.empty()) m_held.emplace_back(m_options.port, true);
  if (!m_held.front().held())
    throw std::runtime_error(cannot_listen("qvexpeer", m_options.port, m_held.front().error()));
  m_port = m_held.front().port();
  open_listener();
  if (m_options.heartbeats) m_heartbeat_timer = m_reactor.add_timer(1, 100'000, true, this);
  m_reactor.start();
}

QvexPeer::~QvexPeer() {
  m_reactor.stop();
  m_reactor.join();
  // The reactor has ended: these unlink at once.
  if (m_listener) m_reactor.remove_channel(m_listener.get());
  for (auto& c : m_live) m_reactor.remove_channel(c.get());
}


void QvexPeer::run_on_reactor(const std::function<void()>& fn) { run_on(m_reactor, fn); }

bool QvexPeer::handle_timer(Timer*) {
  reap_retired();
  // Control packages too are scrambled when scrambling is on.
  for (auto& c : m_live)
    if (c->quiet_since(kHeartbeatUs)) c->queue_package(control_package(0, 0), m_options.scramble);
  return true;
}

void QvexPeer::open_listener() {
  m_listener = std::make_unique<Listener>(this, m_port);
  m_reactor.add_channel(m_listener.get());
}

void QvexPeer::on_accept(int fd) {
  std::string address;
  int id = 0;
  {
    sockaddr_in addr{};
    socklen_t length = sizeof addr;
    char text[INET_ADDRSTRLEN] = {};
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0 && addr.sin_family == AF_INET) {
      ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    }
    std::lock_guard<std::mutex> lock(m_mu);
    id = ++m_connections;
    m_peer_address = text;
    address = text;
  }
  reap_retired();
  if (!m_options.several_connections) drop_all();
  auto conn = std::make_unique<Connection>(this, fd);
  conn->id = id;
  conn->address = address;
  if (m_options.receive_buffer > 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &m_options.receive_buffer, sizeof m_options.receive_buffer);
  }
  switch (m_accept_mode) {
    case AcceptMode::close:
    case AcceptMode::reset:
      conn->close(m_accept_mode == AcceptMode::reset);
      m_retired.push_back(std::move(conn));
      break;
    case AcceptMode::silent:
      m_live.push_back(std::move(conn));  // never added to the reactor
      break;
    case AcceptMode::serve: {
      Connection* c = conn.get();
      m_live.push_back(std::move(conn));
      m_reactor.add_channel(c);
      // The client's request flow is numbered afresh per connection.
      if (m_options.subscribe_requests) c->queue_package(control_package(kQvexDialogFlow, 0), m_options.scramble);
      break;
    }
  }
}

QvexPeer::Connection* QvexPeer::target() const {
  if (m_handling != nullptr && is_live(m_handling)) return m_handling;
  return m_live.empty() ? nullptr : m_live.back().get();
}

bool QvexPeer::is_live(const Connection* connection) const {
  for (const auto& c : m_live)
    if (c.get() == connection) return true;
  return false;
}

void QvexPeer::drop(Connection* connection, bool reset) {
  for (auto it = m_live.begin(); it != m_live.end(); ++it) {
    if (it->get() != connection) continue;
    m_reactor.remove_channel(connection);
    connection->close(reset);
    m_retired.push_back(std::move(*it));
    m_live.erase(it);
    if (m_hang_up_handler) m_hang_up_handler(*this, connection->id);
    return;
  }
}

void QvexPeer::reap_retired() {
  std::erase_if(m_retired, [](const std::unique_ptr<Connection>& c) { return c->drained(); });
}

void QvexPeer::drop_connection(bool reset) {
  if (Connection* c = target()) drop(c, reset);
}

void QvexPeer::drop_all() {
  while (!m_live.empty()) drop(m_live.back().get(), false);
}

void QvexPeer::hang_up(Connection& connection) {
  // Only a live connection is dropped: the client's next one may be live by now.
  if (is_live(&connection))
    drop(&connection, false);
  else
    m_reactor.remove_channel(&connection);
}

QvexPeer::FlowStore& QvexPeer::store(std::uint16_t flow_id, Connection* connection) {
  if (flow_id != kQvexDialogFlow) return m_flows[flow_id];
  return connection != nullptr ? connection->dialog : m_unconnected_dialog;
}

void QvexPeer::on_received(Connection& from, std::string_view package, bool was_scrambled) {
  const std::uint16_t flow = wire::flow_id(package.data());
  const std::uint32_t sequence = wire::sequence(package.data());
  const bool data = wire::body_length(package.data()) != 0;
  // Copied before the lock: an observer copying what was received never
  // waits for this, nor this for its copy.
  std::shared_ptr<const ReceivedPackage> kept;
  if (data && m_options.keep_requests)
    kept = std::make_shared<const ReceivedPackage>(ReceivedPackage{flow, sequence, was_scrambled, std::string(package)});
  {
    std::lock_guard<std::mutex> lock(m_mu);
    if (!data) {
      if (flow == 0 && sequence != 0) {
        ++m_framing_errors;
      } else if (flow == 0) {
        ++m_heartbeats;
      } else {
        m_subscriptions.push_back({flow, sequence});
        from.cursors[flow] = sequence + 1;
      }
    } else {
      if (wire::check_tree(package.data() + wire::kHeaderSize, wire::body_length(package.data())) != 0)
        ++m_framing_errors;
      std::uint32_t& last = from.last_received[flow];
      if (sequence != last + 1) ++m_sequence_errors;
      last = sequence;
      if (kept) m_requests.push_back(std::move(kept));
    }
  }
  // Handlers are set on this thread, so they can be called where they are.
  Connection* const outer = m_handling;
  m_handling = &from;
  if (data && m_raw_handler) m_raw_handler(*this, package);
  if (data && m_handler) m_handler(*this, ReceivedPackage{flow, sequence, was_scrambled, std::string(package)});
  m_handling = outer;
  serve();
}

void QvexPeer::serve() {
  for (auto& c : m_live) serve(*c);
}

void QvexPeer::serve(Connection& c) {
  for (auto& [flow, next] : c.cursors) {
    if (flow != kQvexDialogFlow && m_flows.find(flow) == m_flows.end()) continue;
    const FlowStore& packages = store(flow, &c);
    for (; next >= 1 && next <= packages.size(); ++next) c.queue_package(packages.at(next - 1), m_options.scramble);
  }
}

void QvexPeer::set_accept_mode(AcceptMode mode) {
  run_on_reactor([&] { m_accept_mode = mode; });
}

void QvexPeer::set_scramble(bool on) {
  run_on_reactor([&] { m_options.scramble = on; });
}

void QvexPeer::set_reading(bool on) {
  run_on_reactor([&] {
    for (auto& c : m_live) c->set_reading(on);
  });
}

void QvexPeer::set_request_handler(RequestHandler handler) {
  run_on_reactor([&] { m_handler = std::move(handler); });
}

void QvexPeer::set_raw_request_handler(RawRequestHandler handler) {
  run_on_reactor([&] { m_raw_handler = std::move(handler); });
}

void QvexPeer::set_hang_up_handler(HangUpHandler handler) {
  run_on_reactor([&] { m_hang_up_handler = std::move(handler); });
}

void QvexPeer::stop() {
  run_on_reactor([&] {
    drop_all();
    if (m_listener) {
      m_reactor.remove_channel(m_listener.get());
      m_listener.reset();
    }
  });
}

void QvexPeer::restart() {
  run_on_reactor([&] {
    if (!m_listener) open_listener();
  });
}

void QvexPeer::close_connection() {
  run_on_reactor([&] { drop_connection(false); });
}

void QvexPeer::reset_connection() {
  run_on_reactor([&] { drop_connection(true); });
}

void QvexPeer::close_connection(int id) {
  run_on_reactor([&] {
    for (auto& c : m_live) {
      if (c->id != id) continue;
      drop(c.get(), false);
      return;
    }
  });
}

int QvexPeer::handled_connection() const { return m_handling != nullptr ? m_handling->id : 0; }

std::string QvexPeer::handled_address() const { return m_handling != nullptr ? m_handling->address : std::string(); }

std::string QvexPeer::peer_address() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_peer_address;
}

std::uint32_t QvexPeer::FlowStore::append(std::uint16_t flow_id, std::uint16_t tid, const std::vector<Leaf>& leaves) {
  const auto sequence = static_cast<std::uint32_t>(size() + 1);
  bytes += data_package(flow_id, sequence, tid, leaves);
  ends.push_back(bytes.size());
  return sequence;
}

std::uint32_t QvexPeer::publish(std::uint16_t flow_id, std::uint16_t tid, std::vector<Leaf> leaves) {
  std::uint32_t sequence = 0;
  run_on_reactor([&] {
    sequence = store(flow_id, target()).append(flow_id, tid, leaves);
    serve();
  });
  return sequence;
}

std::uint32_t QvexPeer::publish_to(int connection, std::uint16_t tid, std::vector<Leaf> leaves) {
  std::uint32_t sequence = 0;
  run_on_reactor([&] { sequence = append_to(connection, tid, leaves); });
  return sequence;
}

std::size_t QvexPeer::publish_to_each(std::uint16_t tid, std::vector<DialogPackage> packages) {
  std::size_t kept = 0;
  run_on_reactor([&] {
    for (const DialogPackage& p : packages) kept += append_to(p.connection, tid, p.leaves) != 0;
  });
  return kept;
}

std::uint32_t QvexPeer::append_to(int connection, std::uint16_t tid, const std::vector<Leaf>& leaves) {
  for (auto& c : m_live) {
    if (c->id != connection) continue;
    const std::uint32_t sequence = c->dialog.append(kQvexDialogFlow, tid, leaves);
    serve(*c);
    return sequence;
  }
  return 0;
}

std::uint32_t QvexPeer::publish_sized(std::uint16_t flow_id, std::uint16_t payload) {
  std::uint32_t sequence = 0;
  run_on_reactor([&] {
    FlowStore& packages = store(flow_id, target());
    sequence = static_cast<std::uint32_t>(packages.size() + 1);
    append_sized_package(packages.bytes, flow_id, sequence, payload);
    packages.ends.push_back(packages.bytes.size());
    serve();
  });
  return sequence;
}

void QvexPeer::reset_flow(std::uint16_t flow_id) {
  run_on_reactor([&] {
    if (flow_id == kQvexDialogFlow) return;
    m_flows[flow_id].clear();
    for (auto& c : m_live) c->cursors.erase(flow_id);
  });
}

void QvexPeer::send_raw(std::vector<std::string> pieces, std::chrono::milliseconds gap) {
  run_on_reactor([&] {
    Connection* c = target();
    if (c == nullptr) return;
    const std::uint64_t now = now_us();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const std::uint64_t at = i == 0 ? 0 : now + i * static_cast<std::uint64_t>(gap.count()) * 1000;
      c->queue(std::move(pieces[i]), at);
    }
  });
}

void QvexPeer::send_malformed(int reason, std::uint16_t flow) {
  const std::uint32_t next = next_sequence(flow);
  send_raw({malformed_package(reason, flow, next)});
}

bool QvexPeer::delivered() {
  bool done = false;
  run_on_reactor([&] {
    Connection* c = target();
    done = c != nullptr && c->delivered();
  });
  return done;
}

std::uint32_t QvexPeer::next_sequence(std::uint16_t flow_id) {
  std::uint32_t next = 0;
  run_on_reactor([&] {
    Connection* c = target();
    auto it = c != nullptr ? c->cursors.find(flow_id) : std::map<std::uint16_t, std::uint32_t>::iterator();
    next = c != nullptr && it != c->cursors.end() ? it->second
                                                  : static_cast<std::uint32_t>(store(flow_id, c).size() + 1);
  });
  return next;
}

std::vector<ReceivedPackage> QvexPeer::requests() const {
  // The strings are copied outside the lock the peer's thread takes for
  // every package: a long copy on a busy machine would hold it up, past a
  // client's idle limit.
  std::vector<std::shared_ptr<const ReceivedPackage>> kept;
  {
    std::lock_guard<std::mutex> lock(m_mu);
    kept = m_requests;
  }
  std::vector<ReceivedPackage> out;
  out.reserve(kept.size());
  for (const auto& r : kept) out.push_back(*r);
  return out;
}

std::size_t QvexPeer::requests_received() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_requests.size();
}

std::vector<Subscription> QvexPeer::subscriptions() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_subscriptions;
}

int QvexPeer::heartbeats_received() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_heartbeats;
}

int QvexPeer::connections_accepted() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_connections;
}

int QvexPeer::connections_open() {
  int open = 0;
  run_on_reactor([&] { open = static_cast<int>(m_live.size()); });
  return open;
}

int QvexPeer::connections_kept() {
  int kept = 0;
  run_on_reactor([&] { kept = static_cast<int>(m_live.size() + m_retired.size()); });
  return kept;
}

int QvexPeer::sequence_errors() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_sequence_errors;
}

int QvexPeer::framing_errors() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_framing_errors;
}

void QvexPeer::count_framing_error() {
  std::lock_guard<std::mutex> lock(m_mu);
  ++m_framing_errors;
}

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace KirvTest
