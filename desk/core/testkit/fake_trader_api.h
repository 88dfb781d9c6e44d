// Test kit: a fake trader API. It records every request (a copy of the record
// and its id), answers -1 while not logged in (-1 for a login while not
// connected), -2 for order inputs and actions while a rate limit is set, and
// runs callbacks on a thread of its own, one at a time, with records that
// live only during the call. Release joins that thread; no callback follows.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "trader_api.h"

namespace orv::desk::testkit {

using namespace KIRVJQAPI;

// One accepted request: the API method's name, the caller's id and the raw bytes of the record.
// The bytes are a copy because the caller's record may be gone by the time a test looks. They are
// empty for ReqConnectionInfo, which has no record.
struct FakeRequest {
  std::string name;
  int request_id;
  std::vector<unsigned char> bytes;
  template <typename T>
  T as() const {
    // T must be the plain record type that was sent, since sizeof T bytes are read with no check
    // against the stored size. The copy avoids reading the byte buffer through a T pointer.
    T t;
    std::memcpy(&t, bytes.data(), sizeof t);
    return t;
  }
};

// Desk threads call the request methods while the callback thread runs what deliver queued, so the
// two sides share state. The mutex guards the queue and the recorded lists; the script flags are
// atomic because record reads them before it takes the lock.
class FakeTraderApi : public CKIRVQvexJQTraderApi {
 public:
  FakeTraderApi();
  ~FakeTraderApi();

  // Script.
  std::atomic<bool> connected{true};
  // Nothing here sets this after a login request, which is merely recorded. A test sets it and
  // delivers the login answer itself.
  std::atomic<bool> logged_in{false};
  // Affects the methods that pass true as the fifth argument of record. It is tested after the
  // connection and the login, so a desk that is logged out gets -1 even while the limit is set.
  std::atomic<bool> rate_limited{false};
  // Set to 1 by Release and left alone by the destructor, so it tells an explicit release from
  // plain destruction. It is a flag and does not count repeated calls.
  std::atomic<int> released{0};
  // The path the factory was given, with null stored as an empty string. The factory fills it
  // before handing out the pointer, so it needs no lock.
  std::string flow_path;
  bool scramble = false;
  // Set before the API is used: called with each request as it is recorded
  // (under the record's lock, on the caller's thread).
  std::function<void(const FakeRequest&)> on_request;

  // Queues a callback for the callback thread. The lambda makes its record
  // on its own stack, so a callee that keeps a pointer is caught by ASan.
  void deliver(std::function<void(CKIRVQvexJQTraderSpi&)> f);
  // True once no callback is queued or running; the default bounds a hang.
  bool wait_idle(int timeout_ms = 60000);
  // Returns a copy taken under the lock, so a test can walk it while the desk is still sending.
  std::vector<FakeRequest> requests() const;
  // Gives the number without copying the records, which suits polling in a loop.
  std::size_t request_count() const;
  // Matches the whole name and keeps the order of sending: asking for "ReqQryOrder" does not
  // return "ReqQryOrderAction".
  std::vector<FakeRequest> requests(const std::string& name) const;
  // The last address registered, or empty before the first. A second registration replaces it,
  // while calls gains an entry for each.
  std::string front() const;
  CKIRVQvexJQTraderSpi* spi() const { return m_spi.load(); }
  // Requests are kept apart and do not appear here. The two subscriptions carry their resume type
  // as a number after a space, so a type with value 1 is recorded as "SubscribePrivateFlow 1".
  std::vector<std::string> calls() const;  // Init, Subscribe..., RegisterFront in order

  // Does not delete the object. It must not be called from a callback, because the callback thread
  // would then have to join itself. A second call finds nothing left to join.
  void Release() override;
  // Only notes the call. No connection callback follows by itself; the test delivers one when it
  // wants the desk to see a connection.
  void Init() override;
  // Returns at once and does not wait for the callback thread; Release does that.
  int Join() override { return 0; }
  void RegisterFront(const char* address) override;
  // Ignored and not recorded, so a test cannot see this call in calls.
  void RegisterNameServer(const char*) override {}
  // The pointer is read as each callback starts, so a change applies from the next one and does
  // not touch one already running. With null, queued callbacks are dropped without running.
  void RegisterSpi(CKIRVQvexJQTraderSpi* spi) override { m_spi = spi; }
  void SubscribePrivateFlow(ResumeType t) override;
  void SubscribePublicFlow(ResumeType t) override;
  // Passes no record and size 0, which keeps the null check in record from refusing it. It needs a
  // connection but no login.
  int ReqConnectionInfo(int id) override;
  // The login cannot require a login, so its last argument is false. In this and the methods
  // below, sizeof *r does not evaluate r, so a null record reaches record and is answered with -1.
  int ReqUserLogin(const CKIRVQvexJQReqUserLoginField* r, int id) override { return record("ReqUserLogin", r, sizeof *r, id, false, false); }
  // Leaves logged_in as it is; a test that plays a logout clears the flag itself.
  int ReqUserLogout(const CKIRVQvexJQUserLogoutField* r, int id) override { return record("ReqUserLogout", r, sizeof *r, id, false, true); }
  int ReqUserPasswordUpdate(const CKIRVQvexJQUserPasswordUpdateField* r, int id) override { return record("ReqUserPasswordUpdate", r, sizeof *r, id, false, true); }
  int ReqInputDeviceSerial(const CKIRVQvexJQReqInputDeviceSerialField* r, int id) override { return record("ReqInputDeviceSerial", r, sizeof *r, id, false, true); }
  // The first of the rate-limited kind: with the limit set it returns -2 and leaves no trace in
  // requests.
  int ReqInputOrder(const CKIRVQvexJQInputOrderField* r, int id) override { return record("ReqInputOrder", r, sizeof *r, id, true, true); }
  int ReqInputOrderAction(const CKIRVQvexJQInputOrderActionField* r, int id) override { return record("ReqInputOrderAction", r, sizeof *r, id, true, true); }
  // Exercise inputs and their actions share the limit with orders.
  int ReqInputExercise(const CKIRVQvexJQInputExerciseField* r, int id) override { return record("ReqInputExercise", r, sizeof *r, id, true, true); }
  int ReqInputExerciseAction(const CKIRVQvexJQInputExerciseActionField* r, int id) override { return record("ReqInputExerciseAction", r, sizeof *r, id, true, true); }
  // Lock requests are outside the limit, so they are accepted while orders get -2.
  int ReqInputLock(const CKIRVQvexJQInputLockField* r, int id) override { return record("ReqInputLock", r, sizeof *r, id, false, true); }
  int ReqInputLockAction(const CKIRVQvexJQInputLockActionField* r, int id) override { return record("ReqInputLockAction", r, sizeof *r, id, false, true); }
  // Combination orders count as orders for the limit, unlike the conditional orders and combined
  // exercises after them.
  int ReqInputCombOrder(const CKIRVQvexJQInputCombOrderField* r, int id) override { return record("ReqInputCombOrder", r, sizeof *r, id, true, true); }
  int ReqInputCombOrderAction(const CKIRVQvexJQInputCombOrderActionField* r, int id) override { return record("ReqInputCombOrderAction", r, sizeof *r, id, true, true); }
  int ReqInputCondOrder(const CKIRVQvexJQInputCondOrderField* r, int id) override { return record("ReqInputCondOrder", r, sizeof *r, id, false, true); }
  int ReqInputCondOrderAction(const CKIRVQvexJQInputCondOrderActionField* r, int id) override { return record("ReqInputCondOrderAction", r, sizeof *r, id, false, true); }
  int ReqInputCombExercise(const CKIRVQvexJQInputCombExerciseField* r, int id) override { return record("ReqInputCombExercise", r, sizeof *r, id, false, true); }
  int ReqInputCombExerciseAction(const CKIRVQvexJQInputCombExerciseActionField* r, int id) override { return record("ReqInputCombExerciseAction", r, sizeof *r, id, false, true); }
  int ReqInquiryMaxLockVolume(const CKIRVQvexJQReqInquiryMaxLockVolumeField* r, int id) override { return record("ReqInquiryMaxLockVolume", r, sizeof *r, id, false, true); }
  int ReqInquiryMaxCoverVolume(const CKIRVQvexJQReqInquiryMaxCoverVolumeField* r, int id) override { return record("ReqInquiryMaxCoverVolume", r, sizeof *r, id, false, true); }
  int ReqInquirySplitCombMarginDifference(const CKIRVQvexJQReqInquirySplitCombMarginDifferenceField* r, int id) override { return record("ReqInquirySplitCombMarginDifference", r, sizeof *r, id, false, true); }
  // Transfers are recorded and move nothing; any change of funds or positions has to be delivered
  // by the test.
  int ReqInputTransferFund(const CKIRVQvexJQInputTransferFundField* r, int id) override { return record("ReqInputTransferFund", r, sizeof *r, id, false, true); }
  int ReqInputTransferStockPosition(const CKIRVQvexJQInputTransferStockPositionField* r, int id) override { return record("ReqInputTransferStockPosition", r, sizeof *r, id, false, true); }
  int ReqInquiryJZFund(const CKIRVQvexJQReqInquiryJZFundField* r, int id) override { return record("ReqInquiryJZFund", r, sizeof *r, id, false, true); }
  int ReqInquiryBankAccountFund(const CKIRVQvexJQReqInquiryBankAccountFundField* r, int id) override { return record("ReqInquiryBankAccountFund", r, sizeof *r, id, false, true); }
  int ReqInquiryStockPosition(const CKIRVQvexJQReqInquiryStockPositionField* r, int id) override { return record("ReqInquiryStockPosition", r, sizeof *r, id, false, true); }
  // From here down each query needs a login and ignores the rate limit, so a test can refuse
  // orders and still let the desk query. A return of 0 means recorded, not answered: the test
  // reads the request id and delivers the result rows itself.
  int ReqQryExchange(const CKIRVQvexJQQryExchangeField* r, int id) override { return record("ReqQryExchange", r, sizeof *r, id, false, true); }
  int ReqQryMarketData(const CKIRVQvexJQQryMarketDataField* r, int id) override { return record("ReqQryMarketData", r, sizeof *r, id, false, true); }
  int ReqQrySecurity(const CKIRVQvexJQQrySecurityField* r, int id) override { return record("ReqQrySecurity", r, sizeof *r, id, false, true); }
  int ReqQryBUProxy(const CKIRVQvexJQQryBUProxyField* r, int id) override { return record("ReqQryBUProxy", r, sizeof *r, id, false, true); }
  int ReqQryUser(const CKIRVQvexJQQryUserField* r, int id) override { return record("ReqQryUser", r, sizeof *r, id, false, true); }
  int ReqQryInvestor(const CKIRVQvexJQQryInvestorField* r, int id) override { return record("ReqQryInvestor", r, sizeof *r, id, false, true); }
  int ReqQryShareholderAccount(const CKIRVQvexJQQryShareholderAccountField* r, int id) override { return record("ReqQryShareholderAccount", r, sizeof *r, id, false, true); }
  int ReqQryTradingAccount(const CKIRVQvexJQQryTradingAccountField* r, int id) override { return record("ReqQryTradingAccount", r, sizeof *r, id, false, true); }
  int ReqQryOrder(const CKIRVQvexJQQryOrderField* r, int id) override { return record("ReqQryOrder", r, sizeof *r, id, false, true); }
  int ReqQryTrade(const CKIRVQvexJQQryTradeField* r, int id) override { return record("ReqQryTrade", r, sizeof *r, id, false, true); }
  int ReqQryPosition(const CKIRVQvexJQQryPositionField* r, int id) override { return record("ReqQryPosition", r, sizeof *r, id, false, true); }
  int ReqQryTradingFee(const CKIRVQvexJQQryTradingFeeField* r, int id) override { return record("ReqQryTradingFee", r, sizeof *r, id, false, true); }
  int ReqQryInvestorTradingFee(const CKIRVQvexJQQryInvestorTradingFeeField* r, int id) override { return record("ReqQryInvestorTradingFee", r, sizeof *r, id, false, true); }
  int ReqQryInvestorMarginFee(const CKIRVQvexJQQryInvestorMarginFeeField* r, int id) override { return record("ReqQryInvestorMarginFee", r, sizeof *r, id, false, true); }
  int ReqQryOrderFundDetail(const CKIRVQvexJQQryOrderFundDetailField* r, int id) override { return record("ReqQryOrderFundDetail", r, sizeof *r, id, false, true); }
  int ReqQryFundTransferDetail(const CKIRVQvexJQQryFundTransferDetailField* r, int id) override { return record("ReqQryFundTransferDetail", r, sizeof *r, id, false, true); }
  int ReqQryPositionTransferDetail(const CKIRVQvexJQQryPositionTransferDetailField* r, int id) override { return record("ReqQryPositionTransferDetail", r, sizeof *r, id, false, true); }
  // The name passed to record has to equal the method name, since tests look requests up by that
  // text. Here it differs from the order query by its ending alone.
  int ReqQryOrderAction(const CKIRVQvexJQQryOrderActionField* r, int id) override { return record("ReqQryOrderAction", r, sizeof *r, id, false, true); }
  int ReqQryStockPosition(const CKIRVQvexJQQryStockPositionField* r, int id) override { return record("ReqQryStockPosition", r, sizeof *r, id, false, true); }
  int ReqQryLock(const CKIRVQvexJQQryLockField* r, int id) override { return record("ReqQryLock", r, sizeof *r, id, false, true); }
  int ReqQryExercise(const CKIRVQvexJQQryExerciseField* r, int id) override { return record("ReqQryExercise", r, sizeof *r, id, false, true); }
  int ReqQryLockPosition(const CKIRVQvexJQQryLockPositionField* r, int id) override { return record("ReqQryLockPosition", r, sizeof *r, id, false, true); }
  int ReqQryExerciseAction(const CKIRVQvexJQQryExerciseActionField* r, int id) override { return record("ReqQryExerciseAction", r, sizeof *r, id, false, true); }
  int ReqQryLockAction(const CKIRVQvexJQQryLockActionField* r, int id) override { return record("ReqQryLockAction", r, sizeof *r, id, false, true); }
  int ReqQryStockPositionTransferDetail(const CKIRVQvexJQQryStockPositionTransferDetailField* r, int id) override { return record("ReqQryStockPositionTransferDetail", r, sizeof *r, id, false, true); }
  int ReqQryTradingNotice(const CKIRVQvexJQQryTradingNoticeField* r, int id) override { return record("ReqQryTradingNotice", r, sizeof *r, id, false, true); }
  int ReqQryStockDisposal(const CKIRVQvexJQQryStockDisposalField* r, int id) override { return record("ReqQryStockDisposal", r, sizeof *r, id, false, true); }
  int ReqQryStockDisposalAction(const CKIRVQvexJQQryStockDisposalActionField* r, int id) override { return record("ReqQryStockDisposalAction", r, sizeof *r, id, false, true); }
  int ReqQryCondOrder(const CKIRVQvexJQQryCondOrderField* r, int id) override { return record("ReqQryCondOrder", r, sizeof *r, id, false, true); }
  int ReqQryCondOrderAction(const CKIRVQvexJQQryCondOrderActionField* r, int id) override { return record("ReqQryCondOrderAction", r, sizeof *r, id, false, true); }
  int ReqQryInvestorLimitPosition(const CKIRVQvexJQQryInvestorLimitPositionField* r, int id) override { return record("ReqQryInvestorLimitPosition", r, sizeof *r, id, false, true); }
  int ReqQryInvestorLimitAmount(const CKIRVQvexJQQryInvestorLimitAmountField* r, int id) override { return record("ReqQryInvestorLimitAmount", r, sizeof *r, id, false, true); }
  int ReqQryCombOrderAction(const CKIRVQvexJQQryCombOrderActionField* r, int id) override { return record("ReqQryCombOrderAction", r, sizeof *r, id, false, true); }
  int ReqQryCombOrder(const CKIRVQvexJQQryCombOrderField* r, int id) override { return record("ReqQryCombOrder", r, sizeof *r, id, false, true); }
  int ReqQryCombPosition(const CKIRVQvexJQQryCombPositionField* r, int id) override { return record("ReqQryCombPosition", r, sizeof *r, id, false, true); }
  int ReqQryCombPosDetail(const CKIRVQvexJQQryCombPosDetailField* r, int id) override { return record("ReqQryCombPosDetail", r, sizeof *r, id, false, true); }
  int ReqQryExerciseAppointment(const CKIRVQvexJQQryExerciseAppointmentField* r, int id) override { return record("ReqQryExerciseAppointment", r, sizeof *r, id, false, true); }
  int ReqQryInsufficientCoveredStockPosition(const CKIRVQvexJQQryInsufficientCoveredStockPositionField* r, int id) override { return record("ReqQryInsufficientCoveredStockPosition", r, sizeof *r, id, false, true); }
  int ReqQryCombSecurity(const CKIRVQvexJQQryCombSecurityField* r, int id) override { return record("ReqQryCombSecurity", r, sizeof *r, id, false, true); }
  int ReqQryCombExercise(const CKIRVQvexJQQryCombExerciseField* r, int id) override { return record("ReqQryCombExercise", r, sizeof *r, id, false, true); }
  int ReqQryCombExerciseAction(const CKIRVQvexJQQryCombExerciseActionField* r, int id) override { return record("ReqQryCombExerciseAction", r, sizeof *r, id, false, true); }

 private:
  // Tests the connection, the login, the record pointer and the rate limit in that order, and the
  // first failure decides the result. Only a request that passes all of them is copied and stored,
  // and then returns 0.
  int record(const char* name, const void* rec, std::size_t size, int id, bool rate_limited_kind, bool needs_login);
  // Body of the callback thread. It takes one function at a time from the front of the queue and
  // ends when m_stop is set, even if functions are still waiting.
  void loop();

  // Mutable so that the const readers can lock it. It is not recursive, so it must not be held
  // while a callback runs.
  mutable std::mutex m_mutex;
  // Wakes the callback thread for new work or for the stop.
  std::condition_variable m_cv;
  // Wakes wait_idle. It is separate from m_cv because deliver notifies a single waiter, which
  // could otherwise be a test waiting for idle and not the callback thread.
  std::condition_variable m_idle;
  // First in, first out, so an order delivered before its trade is also seen before it.
  std::deque<std::function<void(CKIRVQvexJQTraderSpi&)>> m_queue;
  // True from taking a function off the queue until it has returned, the time in which an empty
  // queue does not yet mean idle.
  bool m_busy = false;
  // Never reset, so a released fake cannot be started again; a new one has to come from the
  // factory.
  bool m_stop = false;
  std::vector<FakeRequest> m_requests;
  std::vector<std::string> m_calls;
  std::string m_front;
  // Atomic because RegisterSpi stores it without the mutex while the callback thread may be
  // loading it.
  std::atomic<CKIRVQvexJQTraderSpi*> m_spi{nullptr};
  // Declared last so that every member the loop uses exists before the thread can be started.
  std::thread m_thread;
};

// A factory for DeskContext::trader_factory that makes fakes and keeps the
// last one made (and counts releases of the earlier ones).
// It owns the fakes, so it must outlive the context that uses them.
struct FakeTraderFactory {
  // Held through unique_ptr so that the pointers handed out stay valid when the vector grows.
  std::vector<std::unique_ptr<FakeTraderApi>> made;
  // Returns a borrowed pointer that the caller must not delete. Each call makes a new fake, and
  // earlier ones stay available in made.
  CKIRVQvexJQTraderApi* make(const char* flow_path, bool scramble);
  std::function<CKIRVQvexJQTraderApi*(const char*, bool)> fn() {
    // Captures the factory's address, so the factory must not be moved while the function is in
    // use.
    return [this](const char* p, bool s) { return make(p, s); };
  }
  // Null until the first make. After a second one it returns the newer fake, so a test that still
  // needs the first has to keep its pointer or read it from made.
  FakeTraderApi* last() const { return made.empty() ? nullptr : made.back().get(); }
};

}  // namespace orv::desk::testkit
