/*
 * Turns login, logout and subscription calls from caller threads into packages in the request
 * flow, each written under m_mutex once the base class says the connection may be used. On the
 * network thread, every new connection has its local IP and MAC looked up and stored under the
 * same mutex, and its end clears them. The login record picks them up from there, so a caller
 * never touches the socket.
 */
#include "md_api_session.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "adapter_list.h"
#include "login_record.h"
#include "md_api.h"
#include "md_copy.h"
#include "md_log.h"
#include "md_multicast_session.h"
#include "md_packages.h"
#include "request_result.h"

namespace KIRVJQAPI {

using KirvBase::MutexGuard;

namespace {
constexpr int kSegment = 10'485'760;
}  // namespace

MdApiSession::MdApiSession(KirvBase::Handler* api, KirvBase::ChannelReactor* network, const char* host, int port,
                           KirvBase::Reactor* callback_reactor, FrontBook* fronts, std::uint64_t login_wait_us,
                           std::uint64_t unread_limit)
    : DialogSession(network, kSegment, kSegment, false, unread_limit, md_log) {
  // The event target and the front rotation are set before connect, which makes its first attempt
  // at once and may already have something to report.
  tell_connections(callback_reactor, api, kEventFrontConnected, kEventFrontDisconnected);
  if (fronts != nullptr) rotate_over(fronts, login_wait_us);
  m_tcp->connect(host, port);
}

// Ended here rather than left to the base destructor, because once this body is over a virtual
// call no longer reaches this class's connection_down.
MdApiSession::~MdApiSession() { end_connection(); }

int MdApiSession::ReqUserLogin(const CKIRVQvexJQReqUserLoginField* req, int request_id) {
  CKIRVQvexJQReqUserLoginField empty{};
  char mac[64] = {}, ip[64] = {};
  // GetLocalAddress locks m_mutex itself, so it runs before the guard below is taken. Its result
  // is ignored: without a matching adapter the login still goes out, with whatever address texts
  // were found.
  GetLocalAddress(mac, ip);
  QvexReqUserLoginField login;
  fill_login_record(req != nullptr ? *req : empty, request_id, CKIRVQvexJQMdApi::GetApiVersion(), mac, ip, login);
  MutexGuard guard(&m_mutex);
  if (!can_send_locked()) return kRequestNotReady;
  KirvBase::QvexNodeWriter* root = m_request_writer.begin_package(pkg::kReqUserLogin);
  std::memcpy(root->add_node(QvexReqUserLoginField::kTid, sizeof login), &login, sizeof login);
  m_request_writer.end_package();
  login_written();
  return 0;
}

int MdApiSession::ReqUserLogout(const CKIRVQvexJQUserLogoutField* req, int request_id) {
  QvexUserLogoutField logout{};
  // A null req still sends a logout, with an empty UserID and the given request_id.
  if (req != nullptr) jq_copy_text(logout.UserID, sizeof logout.UserID, req->UserID, sizeof req->UserID);
  logout.RequestID = request_id;
  MutexGuard guard(&m_mutex);
  if (!can_send_locked()) return kRequestNotReady;
  KirvBase::QvexNodeWriter* root = m_request_writer.begin_package(pkg::kReqUserLogout);
  std::memcpy(root->add_node(QvexUserLogoutField::kTid, sizeof logout), &logout, sizeof logout);
  m_request_writer.end_package();
  return 0;
}

// Splits the list into packages of at most 50 leaves: 120 codes go out as 50, 50 and 20. The lock
// is held throughout, so no other request lands between them.
int MdApiSession::pack_securities(std::uint16_t package_tid, char* ids[], int count, char exchange) {
  MutexGuard guard(&m_mutex);
  // Checked before the list, so even an empty list returns kRequestNotReady until the login has
  // succeeded.
  if (!logged_in_locked()) return kRequestNotReady;
  if (count <= 0 || ids == nullptr) return 0;
  KirvBase::QvexNodeWriter* root = nullptr;
  int leaves = 0;
  for (int i = 0; i < count; ++i) {
    QvexSpecificSecurityField leaf{};
    leaf.ExchangeID = exchange;
    // Codes are cut to 30 characters; a null entry still takes a leaf, with an empty code.
    if (ids[i] != nullptr) std::snprintf(leaf.SecurityID, sizeof leaf.SecurityID, "%.*s", kSecurityIdChars, ids[i]);
    if (root == nullptr) root = m_request_writer.begin_package(package_tid);
    char* p = root->add_node(QvexSpecificSecurityField::kTid, sizeof leaf);
    if (p == nullptr) {  // the body is full: close it and go on in a new one
      m_request_writer.end_package();
      root = m_request_writer.begin_package(package_tid);
      leaves = 0;
      p = root->add_node(QvexSpecificSecurityField::kTid, sizeof leaf);
    }
    std::memcpy(p, &leaf, sizeof leaf);
    if (++leaves == kSubscribeLeavesPerPackage) {
      m_request_writer.end_package();
      // The next package is begun only when another code follows, so exactly 100 codes give two
      // packages and no empty third.
      root = nullptr;
      leaves = 0;
    }
  }
  if (root != nullptr && leaves > 0) m_request_writer.end_package();
  return 0;
}

int MdApiSession::SubscribeMarketData(char* ids[], int count, char exchange) {
  return pack_securities(pkg::kSubMarketData, ids, count, exchange);
}

int MdApiSession::UnSubscribeMarketData(char* ids[], int count, char exchange) {
  return pack_securities(pkg::kUnSubMarketData, ids, count, exchange);
}

int MdApiSession::read_local_address(KirvBase::TcpQvexClientChannel* channel, char* mac, char* ip) {
  if (channel == nullptr || channel->socket().handle() == KirvBase::NO_SOCKET) return -1;
  const char* local = channel->socket().local_address();
  // ip is filled before the adapter search, so it stays set even when no adapter matches and the
  // result is -1.
  std::snprintf(ip, 64, "%s", local[0] != 0 ? local : "127.0.0.1");
  return local_mac_for(::platform::SystemAdapterList(), ip, mac, 64);
}

int MdApiSession::GetLocalAddress(char* mac, char* ip) {
  MutexGuard guard(&m_mutex);
  std::memcpy(mac, m_local_mac, sizeof m_local_mac);
  std::memcpy(ip, m_local_ip, sizeof m_local_ip);
  return m_local_result;
}

void MdApiSession::connection_up() {
  char mac[64] = {}, ip[64] = {};
  // The socket and adapter queries run outside the lock, so request callers wait only for the
  // copying.
  const int result = read_local_address(m_tcp->get_channel(), mac, ip);
  MutexGuard guard(&m_mutex);
  std::memcpy(m_local_mac, mac, sizeof mac);
  std::memcpy(m_local_ip, ip, sizeof ip);
  m_local_result = result;
}

void MdApiSession::connection_down(int) {
  MutexGuard guard(&m_mutex);
  std::memset(m_local_mac, 0, sizeof m_local_mac);
  std::memset(m_local_ip, 0, sizeof m_local_ip);
  m_local_result = -1;
}

}  // namespace KIRVJQAPI
