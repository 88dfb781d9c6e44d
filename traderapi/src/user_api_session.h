// Internal. The user (trading) session: one TCP session to a trading front,
// its request flow and response (dialog) flow, the six rate limits, and the
// packers that write the trading requests.
//
// Thread contract:
// - Built on the caller's thread by the API object (which makes the first
//   connection attempt there); destroyed on the user I/O thread.
// - The connection events, on_notify and the move to the next front run on
//   the user I/O thread and never wait for the callback thread: they post
//   events to it (DialogSession).
// - The packers (Req...) and SetCommFlux may be called from any thread; they
//   serialise on m_mutex.
// - backlog: its receiving side belongs to the user I/O thread, its taking
//   side to the callback thread's readers. retire_flow runs on the user I/O
//   thread.
//
// The connection gate (DialogSession): a request is written only while the
// connection the caller was told of stands, and (except the
// connection-information request and the login) only after that
// connection's login succeeded. A disconnect closes the gate under the same
// mutex before the framework looks for packages it could not send, so every
// accepted request is either sent on its own connection or reported back
// (kEventRequestsDropped), never sent ahead of the next login.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "adapter_list.h"
#include "comm_flux_limiter.h"
#include "dialog_session.h"
#include "trader_api.h"

struct QvexReqUserLoginField;

namespace KIRVJQAPI {

// Request ids of packages accepted but never sent; posted to the callback
// thread, which answers each through OnRspError.
struct DroppedRequests {
  std::vector<int> request_ids;
};

class UserApiSession : public DialogSession {
 public:
  static constexpr int kFirstSegment = 5'242'880;
  static constexpr int kSegment = 10'485'760;

  enum Limiter { kInsertAll, kActionAll, kInsertSse, kActionSse, kInsertSzse, kActionSzse, kLimiterCount };

  // api receives the connection events (on callback_reactor, with
  // ConnectionNotes). unread_limit: bytes received and not yet taken by the
  // readers past which the connection is not read (see ReceiveBacklog); 0
  // for none.
  UserApiSession(KirvBase::Handler* api, KirvBase::ChannelReactor* io_reactor,
                 KirvBase::ChannelReactor* callback_reactor, bool scramble,
                 std::uint64_t unread_limit = KirvBase::ReceiveBacklog::kNoLimit);
  ~UserApiSession() override;

  // The first attempt runs on the calling thread (at most about 500 ms).
  // False when the address cannot be used (no host, bad port).
  bool Connect(const char* host, int port);

  // response_flow(): the dialog flow. backlog(): what this connection
  // received (dialog, private and public flows) that the callback thread has
  // not taken yet.

  // User I/O thread: flow, once subscribed on this session and since
  // replaced by another flow of its id, is let go of by the channel; what
  // reader (which stood in it) had not reached is taken off the backlog.
  // The caller may then free both.
  void retire_flow(KirvBase::QvexFlow* flow, KirvBase::CachedFlow::Iterator* reader);

  // Rates in requests per second; a rate of 0 or less leaves that limit as
  // it is, a positive one replaces it with a fresh, empty limiter.
  void SetCommFlux(int order_insert, int order_action, int sse_insert, int sse_action, int szse_insert,
                   int szse_action);
  int rate(Limiter which);

  // The local end of the connection. 0 when an adapter owns the local
  // address; -1 otherwise (mac then holds the last adapter's address), or
  // when not connected (nothing written).
  int GetLocalAddress(char* mac, char* ip, int* port);
  // Tests: an adapter list of their own (not owned; null restores the system's).
  void set_adapter_list(const platform::AdapterList* list) { m_adapters = list; }

  // The packers; see trader_api.h for the results.
  int ReqConnectionInfo(int request_id);
  int ReqUserLogin(const CKIRVQvexJQReqUserLoginField* f, int request_id);
  int ReqUserLogout(const CKIRVQvexJQUserLogoutField* f, int request_id);
  int ReqUserPasswordUpdate(const CKIRVQvexJQUserPasswordUpdateField* f, int request_id);
  int ReqInputDeviceSerial(const CKIRVQvexJQReqInputDeviceSerialField* f, int request_id);
  int ReqInputOrder(const CKIRVQvexJQInputOrderField* f, int request_id);
  int ReqInputOrderAction(const CKIRVQvexJQInputOrderActionField* f, int request_id);
  int ReqInputExercise(const CKIRVQvexJQInputExerciseField* f, int request_id);
  int ReqInputExerciseAction(const CKIRVQvexJQInputExerciseActionField* f, int request_id);
  int ReqInputLock(const CKIRVQvexJQInputLockField* f, int request_id);
  int ReqInputLockAction(const CKIRVQvexJQInputLockActionField* f, int request_id);
  int ReqInputCombOrder(const CKIRVQvexJQInputCombOrderField* f, int request_id);
  int ReqInputCombOrderAction(const CKIRVQvexJQInputCombOrderActionField* f, int request_id);
  int ReqInputCondOrder(const CKIRVQvexJQInputCondOrderField* f, int request_id);
  int ReqInputCondOrderAction(const CKIRVQvexJQInputCondOrderActionField* f, int request_id);
  int ReqInputCombExercise(const CKIRVQvexJQInputCombExerciseField* f, int request_id);
  int ReqInputCombExerciseAction(const CKIRVQvexJQInputCombExerciseActionField* f, int request_id);
  int ReqInquiryMaxLockVolume(const CKIRVQvexJQReqInquiryMaxLockVolumeField* f, int request_id);
  int ReqInquiryMaxCoverVolume(const CKIRVQvexJQReqInquiryMaxCoverVolumeField* f, int request_id);
  int ReqInquirySplitCombMarginDifference(const CKIRVQvexJQReqInquirySplitCombMarginDifferenceField* f,
                                          int request_id);
  int ReqInputTransferFund(const CKIRVQvexJQInputTransferFundField* f, int request_id);
  int ReqInputTransferStockPosition(const CKIRVQvexJQInputTransferStockPositionField* f, int request_id);
  int ReqInquiryJZFund(const CKIRVQvexJQReqInquiryJZFundField* f, int request_id);
  int ReqInquiryBankAccountFund(const CKIRVQvexJQReqInquiryBankAccountFundField* f, int request_id);
  int ReqInquiryStockPosition(const CKIRVQvexJQReqInquiryStockPositionField* f, int request_id);

  // QvexClientSession: notifications of the TCP session (user I/O thread).
  void on_notify(const int& code, void* arg) override;

  // The request id a request package carries; false for a package that is
  // not a request of this session. Reads nothing outside the package.
  static bool request_id_of(KirvBase::QvexNode* root, int& request_id);

 private:
  enum class Gate { kConnection, kLogin };
  template <class Wire, class Public, class Fill>
  int write_request(std::uint16_t package_tid, Gate gate, const Public* f,
                    int request_id, Fill&& fill);
  template <class Wire, class Public>
  int write_plain(std::uint16_t package_tid, const Public* f, int request_id);
  bool allow(Limiter all, Limiter sse, Limiter szse, char exchange_id);
  void report_dropped(const KirvBase::DroppedPackages& dropped);
  // DialogSession: the local address of each connection (user I/O thread).
  void connection_up() override;

  KirvBase::Handler* m_api;
  KirvBase::ChannelReactor* m_callback_reactor;
  std::unique_ptr<CommFluxLimiter> m_limiters[kLimiterCount];
  // The connection's local end, under m_mutex.
  char m_local_ip[16] = {};
  int m_local_port = 0;
  platform::SystemAdapterList m_system_adapters;
  const platform::AdapterList* m_adapters = nullptr;
};

}  // namespace KIRVJQAPI
