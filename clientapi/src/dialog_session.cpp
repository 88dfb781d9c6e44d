#include "dialog_session.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "api_disconnect_reasons.h"
#include "env_limit.h"
#include "kirv_clock.h"
#include "os_socket.h"
#include "qvex_packages.h"
#include "qvexwire.h"

namespace KIRVJQAPI {

namespace {
constexpr int kWatchTimerId = 1;
// An answer may wait in the socket while the backlog holds the reading:
// looked at again this much later.
constexpr int kRecheckUs = 100'000;
// Reads (of at most 8 packages' room, about 32 KB, each) the wait makes at
// most before it judges: more than a socket holds by default, and a front
// that keeps sending without an answer is not read for ever.
constexpr int kMaxReadsBeforeJudging = 256;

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

void DialogSession::AnswerWatch::on_item(const int&, const char* data, const std::uint16_t& length) {
  // A package from the wire: its header, then the root node, plain.
  constexpr std::size_t kTidAt = sizeof(KirvBase::QvexPackage::Header) + offsetof(KirvBase::QvexNodeHeader, tid);
  if (length < kTidAt + sizeof(std::uint16_t)) return;
  std::uint16_t tid;
  std::memcpy(&tid, data + kTidAt, sizeof tid);
  if (tid == KirvBase::pkg::kRspUserLogin) seen.store(true, std::memory_order_relaxed);
}

DialogSession::DialogSession(KirvBase::ChannelReactor* io_reactor, int first_segment, int segment, bool scramble,
                             std::uint64_t unread_limit, LibraryLog log)
    : KirvBase::QvexClientSession(io_reactor, nullptr),
      m_request_flow(KirvBase::kQvexDialogFlow, first_segment, segment, nullptr, nullptr, 0, true, nullptr),
      m_request_writer(&m_request_flow, false),
      m_response_flow(KirvBase::kQvexDialogFlow, first_segment, segment, nullptr, &m_answer_watch, 0, true, nullptr),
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
  {
    KirvBase::MutexGuard guard(&m_mutex);
    remove_watch_timer_locked();
  }
  end_connection();
}

void DialogSession::on_notify(const int& code, void* arg) {
  if (code != KirvBase::kNotifyConnectFailed || arg == nullptr) return;
  const auto& failure = *static_cast<const KirvBase::ConnectFailure*>(arg);
  m_front_log.say("connect", failure.host, failure.port, connect_failure_text(failure).c_str());
}

void DialogSession::tell_connections(KirvBase::Reactor* callback_reactor, KirvBase::Handler* api, int connected_code,
                                     int disconnected_code) {
  m_callback_reactor = callback_reactor;
  m_api = api;
  m_connected_code = connected_code;
  m_disconnected_code = disconnected_code;
}

void DialogSession::rotate_over(FrontBook* fronts, std::uint64_t limit_us) {
  KirvBase::MutexGuard guard(&m_mutex);
  m_fronts = fronts;
  m_login_limit_us = limit_us;
}

bool DialogSession::watching() const { return m_fronts != nullptr && m_fronts->count() >= 2; }

void DialogSession::tell(int code, std::unique_ptr<ConnectionNote> note) {
  if (m_callback_reactor == nullptr) return;
  // Dropped with the note (and its hold) when the callback thread has ended.
  if (m_callback_reactor->post_event(code, note.get(), nullptr, m_api)) note.release();
}

void DialogSession::on_connected() {
  connection_up();
  auto note = std::make_unique<ConnectionNote>();
  note->number = ++m_connections;
  {
    KirvBase::MutexGuard guard(&m_mutex);
    m_standing = note->number;
    m_login_ok = false;
    m_login_written_us = 0;
    remove_watch_timer_locked();
    std::memset(&m_front, 0, sizeof m_front);
    std::snprintf(m_front.host, sizeof m_front.host, "%s", m_tcp->host());
    m_front.port = m_tcp->port();
  }
  m_answer_watch.seen.store(false, std::memory_order_relaxed);
  // Nothing has been received on it yet: the newest flow of the chain is
  // the one its packages go to.
  note->flow = m_response_flow.hold_last_in_chain();
  tell(m_connected_code, std::move(note));
}

void DialogSession::on_disconnected(const int& reason) {
  auto note = std::make_unique<ConnectionNote>();
  note->reason = reason;
  bool failed;
  {
    // Closed before the framework counts what it could not send: nothing
    // written after this point can land in the superseded flow.
    KirvBase::MutexGuard guard(&m_mutex);
    note->number = m_standing;
    m_standing = 0;
    m_login_ok = false;
    remove_watch_timer_locked();
    failed = !m_answer_watch.seen.load(std::memory_order_relaxed) && reason != KirvBase::kDisconnectLocal &&
             watching();
  }
  connection_down(reason);
  tell(m_disconnected_code, std::move(note));
  if (!failed) return;
  char text[96];
  std::snprintf(text, sizeof text, "the connection ended before a login was answered (reason %d); the next front is tried",
                reason);
  m_front_log.say("login", m_tcp->host(), m_tcp->port(), text);
  // After the disconnection: the caller hears of it, then the next front is
  // taken as after a refused connect.
  move_on();
}

void DialogSession::on_connect_failed() { move_on(); }

void DialogSession::move_on() {
  FrontAddress next{};
  {
    KirvBase::MutexGuard guard(&m_mutex);
    if (!watching() || !m_fronts->next(next)) return;
  }
  if (!m_tcp->retarget(next.host, next.port)) {
    m_front_log.say("address", next.host, next.port, "cannot be dialled; the front after it is tried");
  }
}

void DialogSession::announce(std::uint64_t number) {
  KirvBase::MutexGuard guard(&m_mutex);
  m_announced = number;
  m_login_ok = false;
}

void DialogSession::withdraw(std::uint64_t number) {
  KirvBase::MutexGuard guard(&m_mutex);
  if (m_announced != number) return;
  m_announced = 0;
  m_login_ok = false;
}

bool DialogSession::take_login() {
  KirvBase::MutexGuard guard(&m_mutex);
  m_login_ok = can_send_locked();
  return m_login_ok;
}

void DialogSession::clear_login() {
  KirvBase::MutexGuard guard(&m_mutex);
  m_login_ok = false;
}

bool DialogSession::connected_front(FrontAddress& out) {
  KirvBase::MutexGuard guard(&m_mutex);
  if (m_standing == 0) return false;
  out = m_front;
  return true;
}

void DialogSession::login_written() {
  if (m_login_written_us != 0) return;
  m_login_written_us = KirvBase::now_us();
  if (!watching() || m_watch_timer != nullptr) return;
  m_watch_timer = m_io_reactor->add_timer(kWatchTimerId, static_cast<int>(m_login_limit_us), true, &m_watch);
}

void DialogSession::remove_watch_timer_locked() {
  if (m_watch_timer == nullptr) return;
  m_io_reactor->remove_timer(m_watch_timer);
  m_watch_timer = nullptr;
}

bool DialogSession::unanswered_locked(KirvBase::Timer* timer) {
  if (timer != m_watch_timer) return false;
  if (m_standing == 0 || m_answer_watch.seen.load(std::memory_order_relaxed)) {
    m_watch_timer = nullptr;
    return false;
  }
  if (m_backlog.holding() || m_backlog.full()) {
    // What the callbacks have not taken holds back the reading (full, from
    // the next pass): the silence may be ours.
    m_watch_timer = m_io_reactor->add_timer(kWatchTimerId, kRecheckUs, true, &m_watch);
    return false;
  }
  return true;
}

bool DialogSession::check_login_answer(KirvBase::Timer* timer) {
  // The timer runs before the pass that reads the socket: a reactor held up
  // past the wait finds an answer that came waiting unread. What waits is
  // read first, up to the answer (seen as it is committed); only a front
  // that sent none left the login unanswered. A failure met there ends the
  // connection with its own reason, and the end removes this timer.
  KirvBase::TcpQvexClientChannel* channel = m_tcp->get_channel();
  for (int reads = 0;; ++reads) {
    bool judged;
    {
      KirvBase::MutexGuard guard(&m_mutex);
      if (!unanswered_locked(timer)) return false;
      judged = reads == kMaxReadsBeforeJudging || channel->socket().wait_readable(0, 0) != 1;
      if (judged) m_watch_timer = nullptr;
    }
    if (judged) break;
    if (channel->read() < 0) return false;
  }
  char text[96];
  std::snprintf(text, sizeof text, "no answer to the login within %llu ms",
                static_cast<unsigned long long>(m_login_limit_us / 1000));
  m_front_log.say("silent", m_tcp->host(), m_tcp->port(), text);
  channel->disconnect(kDisconnectNoLoginAnswer);
  return false;
}

}  // namespace KIRVJQAPI
