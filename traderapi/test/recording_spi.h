// Test helper: a callback object that records every callback it gets, with a
// copy of its record, for tests on any thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "trader_api.h"

namespace KirvTest {

// Turns each overridden callback into one flat value and appends it to a list guarded by a mutex.
// The macro-made overrides pass their arguments through make, and add then stores the result,
// wakes the waiters and runs the hook. Test threads read copies of the list or block on a
// condition variable until it satisfies them. The hook is read without the lock, so set it before
// callbacks can start.
struct Callback {
  Callback() = default;
  explicit Callback(std::string n) : name(std::move(n)) {}
  std::string name;
  std::string record;  // the record's bytes, empty when none
  // Stays 0 for connection events and the JQ_RTN callbacks, which carry no id.
  int request_id = 0;
  int error_id = 0;
  std::string error_msg;
  bool is_last = false;
  int reason = 0;

  template <class T>
  T as() const {
    // Value-initialized first, so a missing or short record leaves the rest as it was: 10 recorded
    // bytes read as a 16-byte T keep its last 6. T must be trivially copyable, and nothing checks
    // that it is the type recorded.
    T value{};
    std::memcpy(&value, record.data(), std::min(sizeof value, record.size()));
    return value;
  }
};

class RecordingSpi final : public KIRVJQAPI::CKIRVQvexJQTraderSpi {
 public:
  std::vector<Callback> calls() const {
    std::lock_guard<std::mutex> lock(m_mu);
    return m_calls;
  }
  std::vector<Callback> named(const std::string& name) const {
    std::vector<Callback> out;
    // Filters a snapshot, so the lock is not held here and arrival order is kept.
    for (auto& c : calls())
      if (c.name == name) out.push_back(c);
    return out;
  }
  size_t count(const std::string& name) const { return named(name).size(); }
  void clear() {
    // A later wait_for counts from zero again.
    std::lock_guard<std::mutex> lock(m_mu);
    m_calls.clear();
  }
  // Waits until at least n callbacks of that name arrived; the limit is a
  // bound for a hang, not for speed.
  bool wait_for(const std::string& name, size_t n = 1,
                std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
    // Counts in the list it is handed: calling count() here would lock m_mu a second time on this
    // thread.
    return wait_until(
        [&](const std::vector<Callback>& calls) {
          return static_cast<size_t>(std::count_if(calls.begin(), calls.end(),
                                                   [&](const Callback& c) { return c.name == name; })) >= n;
        },
        limit);
  }
  // Waits until pred holds for the calls so far; the same bound.
  bool wait_until(const std::function<bool(const std::vector<Callback>&)>& pred,
                  std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
    std::unique_lock<std::mutex> lock(m_mu);
    // pred is tested before sleeping, so callbacks already recorded count, and it runs with m_mu
    // held, so it must not call calls, named or count. Returns false if it still fails at the
    // limit.
    return m_cv.wait_for(lock, limit, [&] { return pred(m_calls); });
  }
  // Runs on the callback thread inside the named callback, after it is recorded.
  std::function<void(const Callback&)> hook;

  void OnFrontConnected() override { add(Callback("OnFrontConnected")); }
  void OnFrontDisconnected(int reason) override {
    Callback c("OnFrontDisconnected");
    c.reason = reason;
    add(c);
  }
  void OnRspError(CKIRVQvexJQRspInfoField* info, int id, bool last) override {
    // The typed null lets make deduce Record; a bare nullptr could not.
    add(make("OnRspError", static_cast<CKIRVQvexJQRspInfoField*>(nullptr), info, id, last));
  }
// #Name makes the recorded name the method's own spelling, which is what tests pass to wait_for.
// is_last stays false here.
#define JQ_RSP(Name, Record)                                                          \
  void Name(Record* r, CKIRVQvexJQRspInfoField* info, int id) override { add(make(#Name, r, info, id)); }
#define JQ_RTN(Name, Record) \
  void Name(Record* r) override { add(make(#Name, r, nullptr, 0)); }
  JQ_RSP(OnRspConnectionInfo, CKIRVQvexJQConnectionInfoField)
  JQ_RSP(OnRspUserLogin, CKIRVQvexJQRspUserLoginField)
  JQ_RSP(OnRspUserLogout, CKIRVQvexJQUserLogoutField)
  JQ_RSP(OnRspUserPasswordUpdate, CKIRVQvexJQUserPasswordUpdateField)
  JQ_RSP(OnRspInputDeviceSerial, CKIRVQvexJQRspInputDeviceSerialField)
  JQ_RSP(OnRspInputOrder, CKIRVQvexJQInputOrderField)
  JQ_RTN(OnRtnOrder, CKIRVQvexJQOrderField)
  JQ_RSP(OnErrRtnInputOrder, CKIRVQvexJQInputOrderField)
  JQ_RSP(OnRspInputOrderAction, CKIRVQvexJQInputOrderActionField)
  JQ_RSP(OnErrRtnInputOrderAction, CKIRVQvexJQInputOrderActionField)
  JQ_RTN(OnRtnTrade, CKIRVQvexJQTradeField)
  JQ_RSP(OnRspInputExercise, CKIRVQvexJQInputExerciseField)
  JQ_RTN(OnRtnExercise, CKIRVQvexJQExerciseField)
  JQ_RSP(OnErrRtnInputExercise, CKIRVQvexJQInputExerciseField)
  JQ_RSP(OnRspInputLock, CKIRVQvexJQInputLockField)
  JQ_RTN(OnRtnLock, CKIRVQvexJQLockField)
  JQ_RSP(OnRspInputCombOrder, CKIRVQvexJQInputCombOrderField)
  JQ_RTN(OnRtnCombOrder, CKIRVQvexJQCombOrderField)
  JQ_RSP(OnRspInputCondOrder, CKIRVQvexJQInputCondOrderField)
  JQ_RTN(OnRtnConditionOrder, CKIRVQvexJQConditionOrderField)
  JQ_RSP(OnRspInquiryMaxLockVolume, CKIRVQvexJQRspInquiryMaxLockVolumeField)
  JQ_RSP(OnRspInquiryStockPosition, CKIRVQvexJQRspInquiryStockPositionField)
  JQ_RSP(OnRspInputTransferFund, CKIRVQvexJQInputTransferFundField)
  JQ_RTN(OnRtnTransferFund, CKIRVQvexJQTransferFundField)
  JQ_RSP(OnErrRtnInputTransferFund, CKIRVQvexJQInputTransferFundField)
  JQ_RSP(OnErrRtnInputTransferPosition, CKIRVQvexJQInputTransferPositionField)
  JQ_RSP(OnRspInputTransferStockPosition, CKIRVQvexJQInputTransferStockPositionField)
  JQ_RTN(OnRtnMarketStatus, CKIRVQvexJQMarketStatusField)
  JQ_RTN(OnRtnTradingNotice, CKIRVQvexJQTradingNoticeField)
#undef JQ_RSP
#undef JQ_RTN
#define JQ_QUERY_KIND(X, param_tid, row_tid)                                                         \
  void OnRspQry##X(CKIRVQvexJQ##X##Field* r, CKIRVQvexJQRspInfoField* info, int id, bool last) override { \
    add(make("OnRspQry" #X, r, info, id, last));                                                    \
  }
#include "qvex_query_kinds.inc"
#undef JQ_QUERY_KIND

 private:
  template <class Record>
  static Callback make(const char* name, Record* r, CKIRVQvexJQRspInfoField* info, int id, bool last = false) {
    Callback c(name);
    // Copied by length, so zero bytes inside the record survive.
    if (r != nullptr) c.record.assign(reinterpret_cast<const char*>(r), sizeof *r);
    c.request_id = id;
    c.is_last = last;
    // Without info, error_id stays 0, just as for an ErrorID of 0.
    if (info != nullptr) {
      c.error_id = info->ErrorID;
      c.error_msg = info->ErrorMsg;
    }
    return c;
  }
  void add(Callback c) {
    {
      // The lock ends with this block, so the hook may call count or named.
      std::lock_guard<std::mutex> lock(m_mu);
      m_calls.push_back(c);
    }
    m_cv.notify_all();
    // Waiters are already awake, so wait_for can return before the hook has finished.
    if (hook) hook(c);
  }
  mutable std::mutex m_mu;
  mutable std::condition_variable m_cv;
  std::vector<Callback> m_calls;
};

}  // namespace KirvTest
