/*
 * Runs the connection that carries queries. Login passes the address to the I/O thread, which
 * connects; on_connected then writes the login package and opens the gate that send_query checks.
 * Each connection gets a number, and each query is recorded under it, so a disconnect can close
 * the gate and hand the callback thread the number whose queries are lost.
 */
#include "qry_api_session.h"

#include <cstdint>
#include <cstring>
#include <thread>

#include "api_common.h"
#include "qvex_packages.h"
#include "request_result.h"

namespace KIRVJQAPI {

namespace {
// A steady clock, so that changing the system time cannot shorten or stretch the settle period.
std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

QryApiSession::QryApiSession(KirvBase::Handler* api, KirvBase::ChannelReactor* io_reactor,
                             KirvBase::ChannelReactor* callback_reactor, bool scramble, OpenQueries* open,
                             std::uint64_t unread_limit)
    : DialogSession(io_reactor, kFirstSegment, kSegment, scramble, unread_limit, api_log),
      m_io_reactor(io_reactor),
      m_api(api),
      m_callback_reactor(callback_reactor),
      m_open(open) {}

// Ends the connection while this class's members and overrides still exist, since a disconnect
// notice uses both.
QryApiSession::~QryApiSession() { end_connection(); }

void QryApiSession::ReAddress(const char* host, int port) {
  std::lock_guard<std::mutex> lock(m_address_mutex);
  // The array holds 64 characters with the terminator, so 63 fit and 64 are refused. A refusal
  // clears the old address instead of keeping it.
  if (host == nullptr || std::strlen(host) >= sizeof m_host) {
    api_log("query front address refused: the host is missing or longer than %zu characters", sizeof m_host - 1);
    m_host[0] = '\0';
    m_port = 0;
    return;
  }
  jq_set_text(m_host, host);
  m_port = port;
}

void QryApiSession::Login(int front_id, int session_id, const char* user_id) {
  // A repeated call does nothing until Logout clears the flag.
  if (m_login_requested) return;
  m_login_requested = true;
  m_attempt_failed = false;
  char host[sizeof m_host];
  int port = 0;
  {
    // The lock covers only the copying. on_connected takes the same mutex on the I/O thread, so
    // holding it across the call below could deadlock.
    std::lock_guard<std::mutex> lock(m_address_mutex);
    std::memcpy(host, m_host, sizeof host);
    port = m_port;
    m_login = QvexQryUserLoginField{};
    m_login.FrontID = front_id;
    m_login.SessionID = session_id;
    jq_set_text(m_login.UserID, user_id);
  }
  FrontAddress address{};
  std::memcpy(address.host, host, sizeof address.host);
  address.port = port;
  m_io_reactor->call(kEventLogin, &address, this);
}

int QryApiSession::handle_event(const int& code, void* arg) {
  if (code != kEventLogin) return 0;
  const auto* address = static_cast<const FrontAddress*>(arg);
  if (!m_tcp->connect(address->host, address->port)) {
    api_log("query front address %s:%d cannot be used", address->host, address->port);
    m_attempt_failed = true;
  } else if (!m_tcp->get_channel()->is_connected()) {
    // The first attempt is made here and fails without a notice (the
    // session retries a second later): the waiting login answer need not
    // wait for that retry.
    m_attempt_failed = true;
  }
  return 0;
}

void QryApiSession::Logout() {
  if (!m_login_requested) return;
  m_login_requested = false;
  // Carried to the query I/O thread and waited for there; the connection
  // closes with reason 0, so no reconnect follows.
  m_tcp->disconnect(0);
}

bool QryApiSession::logged_in() const {
  if (!m_login_written.load()) return false;
  const std::int64_t settle = std::chrono::duration_cast<std::chrono::nanoseconds>(kAcceptSettle).count();
  // With a settle time of 150 ms, a login written at 1000 ms gives false at 1149 and true from
  // 1150.
  return steady_now_ns() - m_login_written_at.load() >= settle;
}

bool QryApiSession::wait_logged_in(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!logged_in()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Gives up before the limit when the attempt failed and no login stands.
    if (m_attempt_failed.load() && !m_login_written.load()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

int QryApiSession::send_query(std::uint16_t param_tid, std::uint16_t row_tid, const void* param, std::size_t size,
                              int request_id) {
  // The limit is 4064 bytes, which also keeps the narrowing to 16 bits below lossless.
  if (param == nullptr || size > 4096 - 32) return kRequestBadArgument;
  if (!logged_in()) return kRequestNotReady;
  KirvBase::MutexGuard guard(&m_mutex);
  // Checked again under the lock a disconnect takes: a query never lands in
  // the flow of a connection that already ended.
  if (!m_login_written.load()) return kRequestNotReady;
  QryReqInfoField info{};
  info.RequestID = request_id;
  info.QueryID = param_tid;
  // Recorded before the package is written, so even an immediate answer finds its entry.
  m_open->opened(request_id, row_tid, m_connection);
  KirvBase::QvexNodeWriter* root = m_request_writer.begin_package(KirvBase::pkg::kReqQry);
  std::memcpy(root->add_node(QryReqInfoField::kTid, sizeof info), &info, sizeof info);
  std::memcpy(root->add_node(param_tid, static_cast<std::uint16_t>(size)), param, size);
  m_request_writer.end_package();
  return kRequestAccepted;
}

void QryApiSession::on_connected() {
  QvexQryUserLoginField login;
  {
    std::lock_guard<std::mutex> lock(m_address_mutex);
    login = m_login;
  }
  {
    KirvBase::MutexGuard guard(&m_mutex);
    m_attempt_failed = false;
    ++m_connection;
    KirvBase::QvexNodeWriter* root = m_request_writer.begin_package(KirvBase::pkg::kQryUserLogin);
    std::memcpy(root->add_node(QvexQryUserLoginField::kTid, sizeof login), &login, sizeof login);
    m_request_writer.end_package();
    // The time is stored before the flag. In the other order, a reader could pair the new flag
    // with an old time and skip the settle period.
    m_login_written_at = steady_now_ns();
    m_login_written = true;
  }
}

void QryApiSession::on_disconnected(const int& reason) {
  std::uint64_t connection = 0;
  {
    KirvBase::MutexGuard guard(&m_mutex);
    m_login_written = false;
    connection = m_connection;
  }
  if (reason != 0) api_log("query connection lost (reason %d)", reason);
  // The pointer carries the number itself and owns nothing. If connection 2 is already up when the
  // event for 1 is handled, the queries sent on 2 stay open, because lost takes only those up to
  // the given number.
  m_callback_reactor->post_event(kEventQueriesLost, reinterpret_cast<void*>(static_cast<std::intptr_t>(connection)),
                                 nullptr, m_api);
}

}  // namespace KIRVJQAPI
