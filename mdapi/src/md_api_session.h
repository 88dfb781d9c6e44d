// Internal. The TCP mode's session to one market-data front, on the client
// layer's session base: a request flow the front reads, a response flow the
// API object reads, and the framework's TCP client session that keeps the
// connection (heartbeat, reconnect). It tells the API object of each
// connection (ConnectionNote) and moves over the fronts by itself
// (DialogSession).
//
// Requests go out only on the connection the caller was told of last, while
// it stands (the subscriptions: after its login succeeded); otherwise they
// return -1 and nothing is written, so that nothing meant for one
// connection goes out on the next.
//
// Thread contract: the request operations run on caller threads under the
// session's lock; the connection events and the destructor on the network
// reactor's thread (the destructor is carried there by the API object). The
// backlog's receiving side is the network thread's, its taking side the
// callback thread's.
#pragma once

#include "channelreactor.h"
#include "dialog_session.h"
#include "jq_common_records.h"
#include "qvex_records.h"

namespace KIRVJQAPI {

inline constexpr int kSubscribeLeavesPerPackage = 50;
inline constexpr int kSecurityIdChars = 30;

class MdApiSession : public DialogSession {
 public:
  // Makes the first connection attempt at once (at most about 500 ms).
  // fronts: the book it moves over when attempts fail (null: it stays),
  // login_wait_us: how long a login may stay unanswered with two or more
  // fronts. unread_limit: bytes received and not yet taken by the callback
  // thread past which the connection is not read (see ReceiveBacklog); 0
  // for none.
  MdApiSession(KirvBase::Handler* api, KirvBase::ChannelReactor* network, const char* host, int port,
               KirvBase::Reactor* callback_reactor, FrontBook* fronts = nullptr,
               std::uint64_t login_wait_us = kDefaultLoginAnswerWaitMs * 1000,
               std::uint64_t unread_limit = KirvBase::ReceiveBacklog::kNoLimit);
  ~MdApiSession() override;

  // Each writes complete packages into the request flow and returns 0, or
  // -1 (nothing written) when no connection the caller was told of stands,
  // or for the subscriptions when its login has not succeeded.
  int ReqUserLogin(const CKIRVQvexJQReqUserLoginField* req, int request_id);
  int ReqUserLogout(const CKIRVQvexJQUserLogoutField* req, int request_id);
  int SubscribeMarketData(char* ids[], int count, char exchange);
  int UnSubscribeMarketData(char* ids[], int count, char exchange);
  // mac and ip: 64 bytes each, zeroed by the caller. 0 when an adapter holds
  // the connection's local address; -1 otherwise (or when not connected).
  // Reads what on_connected found, so any thread may call it.
  int GetLocalAddress(char* mac, char* ip);
  // The local address of the connection's socket and the adapters' list
  // (network thread).
  static int read_local_address(KirvBase::TcpQvexClientChannel* channel, char* mac, char* ip);

 private:
  // DialogSession: the local address of each connection (network thread).
  void connection_up() override;
  void connection_down(int reason) override;
  int pack_securities(std::uint16_t package_tid, char* ids[], int count, char exchange);

  // Found at each connection, under m_mutex.
  int m_local_result = -1;
  char m_local_mac[64] = {};
  char m_local_ip[64] = {};
};

}  // namespace KIRVJQAPI
