// Internal. The TCP mode's session to one market-data front: a request flow
// the front reads, a receive flow the API object reads, and the framework's
// TCP client session that keeps the connection (heartbeat, reconnect).
//
// Thread contract: the request operations run on caller threads under the
// session's lock; on_connected, on_disconnected, on_connect_failed,
// Reconnect and the destructor on the network reactor's thread (the
// destructor is carried there by the API object). The backlog's receiving
// side is the network thread's, its taking side the callback thread's.
#pragma once

#include <memory>

#include "channelreactor.h"
#include "jq_common_records.h"
#include "kirv_sync.h"
#include "qvex_records.h"
#include "qvexflow.h"
#include "receivebacklog.h"
#include "tcpqvexsession.h"

namespace KIRVJQAPI {

inline constexpr int kSubscribeLeavesPerPackage = 50;
inline constexpr int kSecurityIdChars = 30;

class MdApiSession : public KirvBase::QvexClientSession {
 public:
  // Makes the first connection attempt at once (at most about 500 ms).
  // unread_limit: bytes received and not yet taken by the callback thread
  // past which the connection is not read (see ReceiveBacklog); 0 for none.
  MdApiSession(KirvBase::Handler* api, KirvBase::ChannelReactor* network, const char* host, int port,
               KirvBase::Reactor* callback_reactor,
               std::uint64_t unread_limit = KirvBase::ReceiveBacklog::kNoLimit);
  ~MdApiSession() override;

  // Each writes complete packages into the request flow and returns 0; a
  // package written while disconnected waits for the front.
  int ReqUserLogin(const CKIRVQvexJQReqUserLoginField* req, int request_id);
  int ReqUserLogout(const CKIRVQvexJQUserLogoutField* req, int request_id);
  int SubscribeMarketData(char* ids[], int count, char exchange);
  int UnSubscribeMarketData(char* ids[], int count, char exchange);
  void Reconnect(const char* host, const int& port);
  // mac and ip: 64 bytes each, zeroed by the caller. 0 when an adapter holds
  // the connection's local address; -1 otherwise (or when not connected).
  // Reads what on_connected found, so any thread may call it.
  int GetLocalAddress(char* mac, char* ip);
  // The local address of the connection's socket and the adapters' list
  // (network thread).
  static int read_local_address(KirvBase::TcpQvexClientChannel* channel, char* mac, char* ip);

  void on_connected() override;
  void on_disconnected(const int& reason) override;
  void on_connect_failed() override;
  KirvBase::TcpQvexClientChannel* get_channel() override { return m_tcp->get_channel(); }

  KirvBase::QvexFlow* receive_flow() { return &m_receive; }
  KirvBase::ReceiveBacklog& backlog() { return m_backlog; }
  KirvBase::QvexFlow* request_flow() { return &m_requests; }
  KirvBase::TcpQvexClientSession& tcp() { return *m_tcp; }

  // The login record as it goes to the front, filled from the request and
  // the local addresses (exposed for tests).
  static void fill_login(const CKIRVQvexJQReqUserLoginField& req, int request_id, const char* local_mac,
                         const char* local_ip, QvexReqUserLoginField& out);

 private:
  int pack_securities(std::uint16_t package_tid, char* ids[], int count, char exchange);

  KirvBase::Handler* m_api;
  KirvBase::Reactor* m_network;
  KirvBase::Reactor* m_callback_reactor;
  KirvBase::Mutex m_lock;
  KirvBase::QvexFlow m_requests;
  KirvBase::QvexFlowWriter m_writer;
  KirvBase::QvexFlow m_receive;
  // Outlives the TCP session, whose channel counts into it.
  KirvBase::ReceiveBacklog m_backlog;
  std::unique_ptr<KirvBase::TcpQvexClientSession> m_tcp;
  // Found at each connection, under m_lock.
  int m_local_result = -1;
  char m_local_mac[64] = {};
  char m_local_ip[64] = {};
};

}  // namespace KIRVJQAPI
