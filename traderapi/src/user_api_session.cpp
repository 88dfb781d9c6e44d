/*
 * Connects the trading session, records the local end of each connection, applies the request rate
 * limits and reports requests that were lost. Notifications arrive on the I/O thread, and lost
 * requests travel from there to the callback reactor as an event. The limiters and the local
 * address are shared with calling threads, so both are guarded by m_mutex.
 */
#include "user_api_session.h"

#include <cstring>

#include "api_common.h"
#include "login_record.h"
#include "os_socket.h"
#include "qvexwire.h"

namespace KIRVJQAPI {

UserApiSession::UserApiSession(KirvBase::Handler* api, KirvBase::ChannelReactor* io_reactor,
                               KirvBase::ChannelReactor* callback_reactor, bool scramble, std::uint64_t unread_limit)
    : DialogSession(io_reactor, kFirstSegment, kSegment, scramble, unread_limit, api_log),
      m_api(api),
      m_callback_reactor(callback_reactor) {
  tell_connections(callback_reactor, api, kEventFrontConnected, kEventFrontDisconnected);
}

// Ends the connection here because, once the base destructor runs, virtual calls such as on_notify
// no longer reach this class.
UserApiSession::~UserApiSession() { end_connection(); }

bool UserApiSession::Connect(const char* host, int port) { return m_tcp->connect(host, port); }

void UserApiSession::retire_flow(KirvBase::QvexFlow* flow, KirvBase::CachedFlow::Iterator* reader) {
  m_tcp->get_channel()->forget(flow);
  if (reader == nullptr) return;
  // Nothing is appended to the flow any more: what the reader has not
  // reached is all that will ever be dropped.
  std::uint64_t dropped = 0;
  while (!reader->at_end()) {
    const KirvBase::FlowItem* item = reader->next();
    if (item == nullptr) break;
    dropped += item->length;
  }
  // Unread bytes would otherwise count against the unread limit for good. Items of 100, 40 and 60
  // bytes left give 200.
  m_backlog.taken(dropped);
}

void UserApiSession::connection_up() {
  KirvBase::MutexGuard guard(&m_mutex);
  // The socket belongs to the user I/O thread; the packers read the copy.
  const int fd = m_tcp->get_channel()->socket().handle();
  if (fd == KirvBase::NO_SOCKET ||
      !KirvBase::platform::local_endpoint(fd, m_local_ip, sizeof m_local_ip, m_local_port)) {
    jq_set_text(m_local_ip, "127.0.0.1");
    m_local_port = 0;
  }
}

// A dropped-packages notice stops here; everything else, including one without an argument, goes
// to the base class.
void UserApiSession::on_notify(const int& code, void* arg) {
  if (code == KirvBase::kNotifyPackagesDropped && arg != nullptr) {
    report_dropped(*static_cast<const KirvBase::DroppedPackages*>(arg));
    return;
  }
  DialogSession::on_notify(code, arg);
}

void UserApiSession::report_dropped(const KirvBase::DroppedPackages& dropped) {
  auto lost = std::make_unique<DroppedRequests>();
  KirvBase::CachedFlow::Iterator reader(dropped.flow, nullptr, nullptr);
  // Seeking to the sequence before the first makes the next package the first lost one: for 5 to 7
  // it seeks to 4 and reads three.
  if (reader.seek(dropped.first_sequence - 1)) {
    for (int sequence = dropped.first_sequence; sequence <= dropped.last_sequence; ++sequence) {
      KirvBase::QvexNode* root = KirvBase::next_package(reader);
      if (root == nullptr) break;
      int request_id = 0;
      if (request_id_of(root, request_id)) lost->request_ids.push_back(request_id);
    }
  }
  if (lost->request_ids.empty()) return;
  api_log("%zu request(s) accepted but not sent before the connection was lost", lost->request_ids.size());
  // Ownership passes to the event only if posting succeeds; otherwise lost frees the list on
  // return.
  if (m_callback_reactor->post_event(kEventRequestsDropped, lost.get(), nullptr, m_api)) lost.release();
}

void UserApiSession::SetCommFlux(int order_insert, int order_action, int sse_insert, int sse_action,
                                 int szse_insert, int szse_action) {
  // The order must match the Limiter enum, since the index into rates is also the index into
  // m_limiters.
  const int rates[kLimiterCount] = {order_insert, order_action, sse_insert, sse_action, szse_insert, szse_action};
  KirvBase::MutexGuard guard(&m_mutex);
  for (int i = 0; i < kLimiterCount; ++i) {
    if (rates[i] > 0) m_limiters[i] = std::make_unique<CommFluxLimiter>(rates[i]);
  }
}

int UserApiSession::rate(Limiter which) {
  KirvBase::MutexGuard guard(&m_mutex);
  return m_limiters[which] ? m_limiters[which]->rate() : 0;
}

// Takes no lock, yet SetCommFlux can replace a limiter from another thread, so the caller must
// hold m_mutex.
bool UserApiSession::allow(Limiter all, Limiter sse, Limiter szse, char exchange_id) {
  // A request that the exchange's limiter refuses has still been counted by
  // the all-exchanges limiter: the two limits are independent windows.
  if (m_limiters[all] && !m_limiters[all]->Allow()) return false;
  // kLimiterCount stands for no second limiter: an exchange other than '1' or '2' meets only the
  // overall limit.
  const Limiter second = exchange_id == '1' ? sse : exchange_id == '2' ? szse : kLimiterCount;
  if (second != kLimiterCount && m_limiters[second] && !m_limiters[second]->Allow()) return false;
  return true;
}

int UserApiSession::GetLocalAddress(char* mac, char* ip, int* port) {
  {
    KirvBase::MutexGuard guard(&m_mutex);
    if (!can_send_locked()) return -1;
    // ip must have room for all 16 bytes. The lock ends before the adapter lookup, which works on
    // the caller's copy.
    std::memcpy(ip, m_local_ip, sizeof m_local_ip);
    *port = m_local_port;
  }
  return local_mac_for(m_adapters != nullptr ? *m_adapters : m_system_adapters, ip, mac, 18);
}

}  // namespace KIRVJQAPI
