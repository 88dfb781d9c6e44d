#include "tcpqvexsession.h"

#include <cstring>

#include "kirv_assert.h"

namespace KirvBase {

namespace {
// Targeted at the session itself; carry work to the reactor's thread.
constexpr int kDestroyEvent = EVENT_USER_BASE - 2;
constexpr int kDisconnectEvent = EVENT_USER_BASE - 3;
constexpr int kConnectEvent = EVENT_USER_BASE - 4;

struct Target {
  const char* host;
  int port;
};
}  // namespace

TcpQvexClientSession::TcpQvexClientSession(ChannelReactor* reactor, QvexClientSession* owner)
    : QvexClientSession(reactor, owner), m_channel(std::make_unique<TcpQvexClientChannel>(reactor, this)) {}

// Timers and channel belong to the reactor's thread: torn down there while
// it serves events.
TcpQvexClientSession::~TcpQvexClientSession() { reactor()->call(kDestroyEvent, nullptr, this); }

int TcpQvexClientSession::handle_event(const int& code, void* arg) {
  switch (code) {
    case kDestroyEvent:
      remove_timers();
      if (m_channel) {
        m_channel->disconnect(kDisconnectLocal);
        m_channel.reset();
      }
      return 0;
    case kDisconnectEvent:
      remove_timers();
      m_channel->disconnect(*static_cast<const int*>(arg));
      return 0;
    case kConnectEvent: {
      // A connection stands, served or made by the reconnect timer and not
      // served yet: dialling again would close it under the reactor.
      if (m_channel->is_connected()) return 0;
      const auto* target = static_cast<const Target*>(arg);
      std::strncpy(m_host, target->host, kHostSize - 1);
      m_host[kHostSize - 1] = '\0';
      m_port = target->port;
      if (m_heartbeat_timer == nullptr) m_heartbeat_timer = reactor()->add_timer(kTimerHeartbeat, kTimerPeriodUs, true, this);
      if (m_reconnect_timer == nullptr) m_reconnect_timer = reactor()->add_timer(kTimerReconnect, kTimerPeriodUs, false, this);
      m_reconnect_timer->set_active(false);
      m_first_attempt = true;
      if (!m_channel->connect(m_host, m_port)) m_reconnect_timer->set_active(true);
      return 0;
    }
    default:
      return -1;
  }
}

void TcpQvexClientSession::publish(QvexFlow* flow, FlowObserver* observer) {
  m_channel->publish(flow, observer, nullptr);
}

void TcpQvexClientSession::subscribe(QvexFlow* flow) { m_channel->subscribe(flow); }

void TcpQvexClientSession::resubscribe(QvexFlow* flow) { m_channel->resubscribe(flow); }

bool TcpQvexClientSession::connect(const char* host, const int& port) {
  if (host == nullptr || *host == '\0' || port < 1 || port > 65535) return false;
  // The attempt is made where the reconnect timer makes its own, on the
  // reactor's thread (on this one before the reactor starts), so that the
  // two never dial at once; the caller waits for it.
  Target target{host, port};
  reactor()->call(kConnectEvent, &target, this);
  return true;
}

bool TcpQvexClientSession::connect(const Url& url) { return url.valid() && connect(url.host(), url.port()); }

void TcpQvexClientSession::remove_timers() {
  if (m_reconnect_timer != nullptr) {
    reactor()->remove_timer(m_reconnect_timer);
    m_reconnect_timer = nullptr;
  }
  if (m_heartbeat_timer != nullptr) {
    reactor()->remove_timer(m_heartbeat_timer);
    m_heartbeat_timer = nullptr;
  }
}

int TcpQvexClientSession::disconnect(const int& reason) {
  // On the reactor's thread as a whole: the channel's own disconnect there
  // may arm the reconnect timer that this one removes.
  int arg = reason;
  reactor()->call(kDisconnectEvent, &arg, this);
  return reason;
}

void TcpQvexClientSession::on_notify(const int& code, void* arg) {
  if (owner() != nullptr) owner()->on_notify(code, arg);
}

void TcpQvexClientSession::on_connected() {
  if (owner() != nullptr) owner()->on_connected();
  m_connected = true;
  m_first_attempt = false;
  KIRV_ASSERT(m_subscribe_timer == NULL);
  m_channel->send_subscriptions();
  m_subscribe_timer = reactor()->add_timer(kTimerSubscribe, kTimerPeriodUs, true, this);
}

void TcpQvexClientSession::on_disconnected(const int& reason) {
  if (m_subscribe_timer != nullptr) {
    reactor()->remove_timer(m_subscribe_timer);
    m_subscribe_timer = nullptr;
  }
  // A local disconnect never reconnects.
  if (reason != kDisconnectLocal && m_port != 0 && m_reconnect_timer != nullptr) m_reconnect_timer->set_active(true);
  // A connection closed before the reactor served it (a disconnect while
  // its attach was still queued) was never announced: its owner hears of
  // neither end.
  if (owner() != nullptr && m_connected) owner()->on_disconnected(reason);
  m_connected = false;
}

bool TcpQvexClientSession::retarget(const char* host, const int& port) {
  if (host == nullptr || *host == '\0' || port < 1 || port > 65535 || m_reconnect_timer == nullptr) return false;
  std::strncpy(m_host, host, kHostSize - 1);
  m_host[kHostSize - 1] = '\0';
  m_port = port;
  m_reconnect_timer->set_active(true);
  return true;
}

void TcpQvexClientSession::on_connect_failed() {
  if (owner() != nullptr) {
    ConnectFailure failure{m_host, m_port, m_channel->connect_error()};
    owner()->on_notify(kNotifyConnectFailed, &failure);
    if (!m_first_attempt) owner()->on_connect_failed();
  }
  m_first_attempt = false;
}

bool TcpQvexClientSession::handle_timer(Timer* timer) {
  switch (timer->id()) {
    case kTimerHeartbeat:
      if (m_connected) {
        m_channel->send_heartbeat();
        m_channel->check_idle();
      }
      break;
    case kTimerReconnect:
      if (m_channel->connect(m_host, m_port)) timer->set_active(false);
      break;
    case kTimerSubscribe:
      m_channel->send_subscriptions();
      break;
    default:
      break;
  }
  return true;
}

}  // namespace KirvBase
