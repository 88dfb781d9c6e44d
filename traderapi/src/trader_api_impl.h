// Internal. The API object behind CKIRVQvexJQTraderApi: three reactor threads
// (user I/O, query I/O, callback), the user session, the dialog, private and
// public flows with their readers and flow files, and the dispatch.
//
// Thread contract:
// - Caller's threads: the factory, the registrations (any time: fronts and
//   name servers join the rotation, the flow subscriptions count from the
//   next login, the name-server account from the next name-server login),
//   Init, the request operations (from any number of threads at once), Join
//   and Release. Release never concurrently with another operation of the
//   object except Join, which it ends, and those of a callback under way.
//   Release and Join as ApiLifecycle says.
// - Callback thread: poll (the four flow readers), the events 10000-10011
//   and every callback; the flows' and files' state belongs to it. The
//   readers are woken by the flows' appends (FlowReady), so an idle object's
//   callback thread sleeps instead of polling every millisecond. A request
//   written arms the user I/O and callback reactors for its answer.
// - User I/O thread: the user session, which also moves over the fronts;
//   it never waits for the callback thread. The connection events reach the
//   callback thread in order (ConnectionNote), and the dialog reader hands
//   over each connection's answers between its OnFrontConnected and its
//   OnFrontDisconnected (DialogReader). The callback thread waits for it to
//   let go of a flow of an earlier trading day (kEventRetireFlow) before
//   freeing the flow.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api_common.h"
#include "api_lifecycle.h"
#include "channelreactor.h"
#include "dialog_reader.h"
#include "dispatch.h"
#include "dovr_api_session.h"
#include "error_message_table.h"
#include "flow_file.h"
#include "flow_ready.h"
#include "front_book.h"
#include "front_probe.h"
#include "qvex_records.h"
#include "qvexflow.h"
#include "open_queries.h"
#include "query_dispatch.h"
#include "query_session.h"
#include "trader_api.h"
#include "user_api_session.h"

namespace KIRVJQAPI {

class CKIRVQvexJQTraderApiImpl;

class CKIRVQvexJQTraderApiImpl : public CKIRVQvexJQTraderApi, public KirvBase::Handler, private DispatchHooks {
 public:
  static constexpr int kBusyWindowUs = 150;
  static constexpr int kPackagesPerPass = 100;
  // The login answer waits at most this long for the query session's login.
  static constexpr std::chrono::milliseconds kQueryLoginWait{2000};
  // Bytes a connection (trading or query) may hold received and not yet
  // taken by the callbacks before it stops reading; it reads again once
  // they have taken half. The environment's JQTRADERAPI_UNREAD_LIMIT sets it.
  static constexpr std::uint64_t kDefaultUnreadLimit = std::uint64_t{64} << 20;
  static constexpr std::uint64_t kMinUnreadLimit = std::uint64_t{64} << 10;
  static constexpr std::uint64_t kMaxUnreadLimit = std::uint64_t{64} << 30;
  static constexpr const char* kUnreadLimitVariable = "JQTRADERAPI_UNREAD_LIMIT";

  explicit CKIRVQvexJQTraderApiImpl(const char* flow_path, bool scramble);
  ~CKIRVQvexJQTraderApiImpl() override;

  void Release() override;
  void Init() override;
  int Join() override;
  void RegisterFront(const char* pszFrontAddress) override;
  void RegisterNameServer(const char* pszNsAddress) override;
  void RegisterSpi(CKIRVQvexJQTraderSpi* pSpi) override;
  void SubscribePrivateFlow(ResumeType nResumeType) override;
  void SubscribePublicFlow(ResumeType nResumeType) override;
  int ReqConnectionInfo(int nRequestID) override;
  int ReqUserLogin(const CKIRVQvexJQReqUserLoginField* p, int nRequestID) override;
  int ReqUserLogout(const CKIRVQvexJQUserLogoutField* p, int nRequestID) override;
  int ReqUserPasswordUpdate(const CKIRVQvexJQUserPasswordUpdateField* p, int nRequestID) override;
  int ReqInputDeviceSerial(const CKIRVQvexJQReqInputDeviceSerialField* p, int nRequestID) override;
  int ReqInputOrder(const CKIRVQvexJQInputOrderField* p, int nRequestID) override;
  int ReqInputOrderAction(const CKIRVQvexJQInputOrderActionField* p, int nRequestID) override;
  int ReqInputExercise(const CKIRVQvexJQInputExerciseField* p, int nRequestID) override;
  int ReqInputExerciseAction(const CKIRVQvexJQInputExerciseActionField* p, int nRequestID) override;
  int ReqInputLock(const CKIRVQvexJQInputLockField* p, int nRequestID) override;
  int ReqInputLockAction(const CKIRVQvexJQInputLockActionField* p, int nRequestID) override;
  int ReqInputCombOrder(const CKIRVQvexJQInputCombOrderField* p, int nRequestID) override;
  int ReqInputCombOrderAction(const CKIRVQvexJQInputCombOrderActionField* p, int nRequestID) override;
  int ReqInputCondOrder(const CKIRVQvexJQInputCondOrderField* p, int nRequestID) override;
  int ReqInputCondOrderAction(const CKIRVQvexJQInputCondOrderActionField* p, int nRequestID) override;
  int ReqInputCombExercise(const CKIRVQvexJQInputCombExerciseField* p, int nRequestID) override;
  int ReqInputCombExerciseAction(const CKIRVQvexJQInputCombExerciseActionField* p, int nRequestID) override;
  int ReqInquiryMaxLockVolume(const CKIRVQvexJQReqInquiryMaxLockVolumeField* p, int nRequestID) override;
  int ReqInquiryMaxCoverVolume(const CKIRVQvexJQReqInquiryMaxCoverVolumeField* p, int nRequestID) override;
  int ReqInquirySplitCombMarginDifference(const CKIRVQvexJQReqInquirySplitCombMarginDifferenceField* p,
                                          int nRequestID) override;
  int ReqInputTransferFund(const CKIRVQvexJQInputTransferFundField* p, int nRequestID) override;
  int ReqInputTransferStockPosition(const CKIRVQvexJQInputTransferStockPositionField* p, int nRequestID) override;
  int ReqInquiryJZFund(const CKIRVQvexJQReqInquiryJZFundField* p, int nRequestID) override;
  int ReqInquiryBankAccountFund(const CKIRVQvexJQReqInquiryBankAccountFundField* p, int nRequestID) override;
  int ReqInquiryStockPosition(const CKIRVQvexJQReqInquiryStockPositionField* p, int nRequestID) override;
#define JQ_QUERY_KIND(X, param_tid, row_tid) \
  int ReqQry##X(const CKIRVQvexJQQry##X##Field* p, int nRequestID) override;
#include "qvex_query_kinds.inc"
#undef JQ_QUERY_KIND
  virtual void RegisterDovrUserInfo(const QvexDovrUserInfoField* info);

  // KirvBase::Handler.
  int handle_event(const int& code, void* arg) override;
  bool poll() override;

  // --- for tests ---
  const KirvBase::ChannelReactor* user_reactor() const { return m_user_reactor.get(); }
  const KirvBase::ChannelReactor* callback_reactor() const { return m_callback_reactor.get(); }
  const char* flow_path() const { return m_flow_path; }
  std::vector<std::string> fronts() const { return m_fronts.texts(); }
  std::vector<std::string> name_servers() const { return m_name_servers.texts(); }
  bool logged_in() const { return m_logged_in.load(); }
  int joins_waiting() const { return m_lifecycle.joins_waiting(); }
  UserApiSession* user_session() const { return m_user_session.load(); }
  std::uint64_t unread_limit() const { return m_unread_limit; }
  TraderDispatch& dispatch() { return m_dispatch; }
  QueryDispatch& query_dispatch() { return m_query_dispatch; }
  QuerySession* query_session() const { return m_query_session.get(); }
  const QvexDovrUserInfoField& dovr_user_info() const { return m_dovr_user_info; }
  // Registers the fronts of an answer's root payload that the bound keeps
  // (no probe).
  void register_name_server_answer(const char* payload, std::size_t length);
  const FrontProbeLimits& front_probe_limits() const { return m_probe_limits; }
  // The front the next connection uses (the rotation's position).
  int next_front() const { return m_fronts.position(); }
  void set_query_session_for_test(std::unique_ptr<QuerySession> session) { m_query_session = std::move(session); }

 private:
  // Release's teardown (see ApiLifecycle), on any thread but the callback
  // thread; ends with the object.
  void release_now();
  void connect_front();
  void connect_name_server();
  // Ends a lookup under way, on any thread but the session's.
  void end_name_server();
  // Callback thread: registers the fronts choose_fronts keeps of an answer;
  // with probe, the next connection goes to the first that took one.
  void take_name_server_fronts(const std::vector<std::string>& fronts, bool probe);
  // Callback thread: one pass of the readers; true when a reader stopped at
  // the pass limit with packages left.
  bool read_ready();
  bool m_pass_full = false;
  bool read_dialog();
  bool read_query();
  struct ReturnFlow;
  bool read_flow(ReturnFlow& rf, bool is_private);
  // Opens the flow files and starts the flows at the first successful login
  // of this object; a later login of the same user on the same trading day
  // continues them, one of another user or day starts them again by the
  // resume type. False, with the reason, when the flow files are in use.
  bool start_flows(const QvexRspUserLoginField& answer, std::string& error);
  bool start_flow(bool is_private, const QvexRspUserLoginField& answer, std::string& error);
  static std::string login_identity(const QvexRspUserLoginField& answer);
  // Callback thread: frees a flow replaced by another of its id, and its
  // reader, once the user I/O thread has let go of the flow.
  void retire_flow(std::unique_ptr<KirvBase::QvexFlow> flow, std::unique_ptr<KirvBase::CachedFlow::Iterator> reader);
  bool gated() const;
  // The user session, unless Release has begun (null then).
  UserApiSession* live_session() const;

  // DispatchHooks (callback thread).
  void on_login_answer(const QvexRspUserLoginField& answer, const void* answer_flow,
                       CKIRVQvexJQRspInfoField& info) override;
  void on_logout() override;
  void on_comm_flux(const QvexNtfCommFluxChangedField& rates) override;

  std::atomic<bool> m_logged_in{false};
  const bool m_scramble;
  const std::uint64_t m_unread_limit;
  const FrontProbeLimits m_probe_limits;
  const std::uint64_t m_login_answer_wait_us;
  char m_flow_path[256] = {};
  std::unique_ptr<KirvBase::ChannelReactor> m_user_reactor;
  std::unique_ptr<KirvBase::ChannelReactor> m_query_reactor;
  std::unique_ptr<KirvBase::ChannelReactor> m_callback_reactor;
  // Outlives every flow reader that informs it; null until Init. When the
  // callback reactor cannot be woken the object polls its readers instead
  // (the reactor's 1 ms turn).
  std::unique_ptr<FlowReady<CKIRVQvexJQTraderApiImpl>> m_flow_ready;
  KirvBase::Inform* reader_inform() const;
  TraderDispatch m_dispatch{this};
  // Registrations may come from the caller's threads after Init, while the
  // callback thread reads the books and adds to them.
  FrontBook m_fronts{"front", api_log};
  FrontBook m_name_servers{"name-server", api_log};

  struct ReturnFlow {
    // Set by the subscribe operations, read by the login answer, under
    // m_subscribe_mutex.
    bool subscribed = false;
    int resume = Restart;
    // The flow file was opened and the resume type applied (callback thread).
    bool started = false;
    char trading_day[9] = {};
    std::unique_ptr<KirvBase::QvexFlow> flow;
    std::unique_ptr<KirvBase::CachedFlow::Iterator> reader;
    FlowFile file;  // closed when it could not be opened: the flow goes on without it
    int dispatched = 0;        // sequence of the last package handed to the callbacks
    bool passed_over = false;  // packages taken while logged out, never dispatched
  };
  std::mutex m_subscribe_mutex;
  ReturnFlow m_private;
  ReturnFlow m_public;
  std::string m_flows_identity;  // login_identity of the login the flows belong to
  // From a successful logout answer to the next successful login: the
  // private and public flows reach no callback and no flow file.
  bool m_returns_closed = false;

  std::unique_ptr<DialogReader> m_dialog_reader;
  std::atomic<UserApiSession*> m_user_session{nullptr};
  std::unique_ptr<QuerySession> m_query_session;
  // The lookup's session and the account it logs in with: registrations
  // come from the caller's threads, the session ends on the callback thread.
  std::mutex m_dovr_mutex;
  std::unique_ptr<DovrApiSession> m_dovr_session;
  int m_name_server_failures = 0;  // attempts failed since the last report
  OpenQueries m_open_queries;
  QueryDispatch m_query_dispatch{&m_dispatch, &m_open_queries};
  std::unique_ptr<KirvBase::CachedFlow::Iterator> m_query_reader;
  QvexDovrUserInfoField m_dovr_user_info{};
  const ErrorMessageTable* m_error_table;
  ApiLifecycle m_lifecycle{api_log};
  bool m_initialised = false;
};

}  // namespace KIRVJQAPI
