#include "dialog_session.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "api_disconnect_reasons.h"
#include "env_limit.h"
#include "front_book.h"
#include "kirv_clock.h"
#include "os_socket.h"

namespace KIRVJQAPI {

namespace {
constexpr int kWatchTimerId = 1;
constexpr int kWatchPeriodUs = 1'000'000;

// Why a connect failed, in words a user can act on.
std::string connect_failure_text(const KirvBase::ConnectFailure& failure) {
  std::uint32_t address = 0;
  if (!KirvBase::platform::parse_ipv4(failure.host, address)) {
    return "cannot connect: the host is not a dotted IPv4 address (names are not looked up)";
  }
  switch (failure.error) {
    case ECONNREFUSED:
      return "connection refused";
    case ETIMEDOUT:
      return "no answer to the connect within " + std::to_string(KirvBase::TcpSocket::connect_wait_ms) + " ms";
    default:
      return std::string("cannot connect: ") + std::strerror(failure.error);
  }
}
}  // namespace

std::uint64_t login_answer_wait_us(LibraryLog log) {
  return env_limit(kLoginAnswerWaitVariable, kDefaultLoginAnswerWaitMs, 1'000, 600'000, log) * 1000;
}

DialogSession::DialogSession(KirvBase::ChannelReactor* io_reactor, int first_segment, int segment, bool scramble,
                             std::uint64_t unread_limit, LibraryLog log)
    : KirvBase::QvexClientSession(io_reactor, nullptr),
      m_request_flow(KirvBase::kQvexDialogFlow, first_segment, segment, nullptr, nullptr, 0, true, nullptr),
      m_request_writer(&m_request_flow, false),
      m_response_flow(KirvBase::kQvexDialogFlow, first_segment, segment, nullptr, nullptr, 0, true, nullptr),
      m_backlog(unread_limit),
      m_tcp(std::make_unique<KirvBase::TcpQvexClientSession>(io_reactor, this)),
      m_io_reactor(io_reactor),
      m_front_log(log) {
  m_tcp->get_channel()->set_scramble(scramble);
  m_tcp->get_channel()->set_backlog(&m_backlog);
  m_tcp->subscribe(&m_response_flow);
  m_tcp->publish(&m_request_flow, nullptr);
}

DialogSession::~DialogSession() {
  if (m_timer != nullptr) m_io_reactor->remove_timer(m_timer);
  end_connection();
}

void DialogSession::on_notify(const int& code, void* arg) {
  if (code != KirvBase::kNotifyConnectFailed || arg == nullptr) return;
  const auto& failure = *static_cast<const KirvBase::ConnectFailure*>(arg);
  m_front_log.say("connect", failure.host, failure.port, connect_failure_text(failure).c_str());
}

void DialogSession::watch_logins(const FrontBook* fronts, std::uint64_t limit_us) {
  {
    KirvBase::MutexGuard guard(&m_mutex);
    m_fronts = fronts;
    m_login_limit_us = limit_us;
  }
  if (m_timer == nullptr) m_timer = m_io_reactor->add_timer(kWatchTimerId, kWatchPeriodUs, true, &m_watch_timer);
}

bool DialogSession::watching() const { return m_fronts != nullptr && m_fronts->count() >= 2; }

void DialogSession::login_written() {
  if (m_watch_connected && m_login_written_us == 0) m_login_written_us = KirvBase::now_us();
}

void DialogSession::login_answered(const KirvBase::CachedFlow* answer_flow) {
  KirvBase::MutexGuard guard(&m_mutex);
  // Each disconnection starts a successor flow: an answer in an older one
  // belongs to a connection that has ended.
  if (answer_flow == m_response_flow.last_in_chain()) m_login_answered = true;
}

void DialogSession::login_watch_connected() {
  KirvBase::MutexGuard guard(&m_mutex);
  m_watch_connected = true;
  m_login_written_us = 0;
  m_login_answered = false;
}

bool DialogSession::ended_before_login(int reason) {
  bool failed;
  {
    KirvBase::MutexGuard guard(&m_mutex);
    failed = m_watch_connected && !m_login_answered && reason != KirvBase::kDisconnectLocal && watching();
    m_watch_connected = false;
  }
  if (failed) {
    char text[96];
    std::snprintf(text, sizeof text, "the connection ended before a login was answered (reason %d); the next front is tried",
                  reason);
    m_front_log.say("login", m_tcp->host(), m_tcp->port(), text);
  }
  return failed;
}

bool DialogSession::WatchTimer::handle_timer(KirvBase::Timer*) {
  m_session->check_login_answer();
  return true;
}

void DialogSession::check_login_answer() {
  if (!m_tcp) return;
  {
    KirvBase::MutexGuard guard(&m_mutex);
    if (!m_watch_connected || m_login_written_us == 0 || m_login_answered || !watching()) return;
    if (KirvBase::now_us() - m_login_written_us < m_login_limit_us) return;
  }
  // An answer may lie among what the callbacks have not taken yet: once they
  // have taken everything, an answer would have been seen. (Nothing is
  // received meanwhile: that happens on this thread.)
  if (m_backlog.unread() != 0) return;
  {
    KirvBase::MutexGuard guard(&m_mutex);
    if (m_login_answered) return;
  }
  char text[96];
  std::snprintf(text, sizeof text, "no answer to the login within %llu ms",
                static_cast<unsigned long long>(m_login_limit_us / 1000));
  m_front_log.say("silent", m_tcp->host(), m_tcp->port(), text);
  m_tcp->get_channel()->disconnect(kDisconnectNoLoginAnswer);
}

}  // namespace KIRVJQAPI
