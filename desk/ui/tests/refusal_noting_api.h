// The real trader API with every request's result noted: the end-to-end
// tests read which requests the library took and which it refused (a
// negative result), to tie each box of a refused query to one. Everything
// else is passed on.
//
// Thread contract: as the wrapped API's; the notes are locked.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "jqtraderapi/trader_api.h"

namespace orv::desk::testkit {

// Wraps the real API and forwards each call to it. The int-returning requests also pass their
// result through note(), which counts it by method name and hands it back unchanged, so the caller
// sees the same results as without the wrapper. Objects have to be created with new, because
// Release() deletes them.
class RefusalNotingApi final : public CKIRVQvexJQTraderApi {
 public:
  // Shared with the test, which outlives the API object.
  struct Notes {
    // Guards both maps. The maps are public, but reading them directly while requests may still be
    // running is a data race; use the two count functions.
    std::mutex mu;
    // A request is counted here or in refused, not in both, so the sum of the two is the number of
    // calls made under that name.
    std::map<std::string, int> sent;     // by request name
    std::map<std::string, int> refused;  // by request name
    // Passes the map by reference and leaves the locking to count(). The mutex is not recursive,
    // so a caller must not already hold mu.
    int sent_count(const std::string& name) { return count(sent, name); }
    int refused_count(const std::string& name) { return count(refused, name); }
    // Uses find() and not the index operator, so asking for a request that was never made gives 0
    // and adds no entry. The map must be one of this object's two, as mu protects no other.
    int count(const std::map<std::string, int>& m, const std::string& name) {
      std::lock_guard<std::mutex> lock(mu);
      const auto it = m.find(name);
      return it == m.end() ? 0 : it->second;
    }
  };

  // The wrapper takes over the duty to release real, so the creator must not release it as well.
  // Notes is held by reference and has to live longer than this object.
  RefusalNotingApi(CKIRVQvexJQTraderApi* real, Notes& notes) : m_real(real), m_notes(notes) {}

  // Releases the real API first, because m_real can no longer be read once this object is deleted.
  // The pointer is dead for the caller afterwards, so this must be the last call and must happen
  // once.
  void Release() override {
    m_real->Release();
    delete this;
  }
  void Init() override { m_real->Init(); }
  int Join() override { return m_real->Join(); }
  void RegisterFront(const char* a) override { m_real->RegisterFront(a); }
  void RegisterNameServer(const char* a) override { m_real->RegisterNameServer(a); }
  // The callback object goes straight to the real API, so answers do not pass through this class.
  // What is noted is the immediate return value of a request, not an error reported later in a
  // callback.
  void RegisterSpi(CKIRVQvexJQTraderSpi* s) override { m_real->RegisterSpi(s); }
  void SubscribePrivateFlow(ResumeType t) override { m_real->SubscribePrivateFlow(t); }
  void SubscribePublicFlow(ResumeType t) override { m_real->SubscribePublicFlow(t); }
  // The real call is an argument and has finished before note() takes the lock. The lock is thus
  // not held during a library call, and a callback that reads the notes is not blocked by it. This
  // request has no field struct, so it is written out and not made by the macro below.
  int ReqConnectionInfo(int id) override { return note("ReqConnectionInfo", m_real->ReqConnectionInfo(id)); }
// Each row below becomes one override that forwards the pointer and the id untouched. #NAME turns
// the method name into the key, so the row for ReqQryTrade counts under "ReqQryTrade", the text a
// test has to ask for. To add a request, add a row; override makes the build fail if name or field
// type does not match the base class.
#define X(NAME, FIELD) \
  int NAME(const FIELD* p, int id) override { return note(#NAME, m_real->NAME(p, id)); }
  X(ReqUserLogin, CKIRVQvexJQReqUserLoginField)
  X(ReqUserLogout, CKIRVQvexJQUserLogoutField)
  X(ReqUserPasswordUpdate, CKIRVQvexJQUserPasswordUpdateField)
  X(ReqInputDeviceSerial, CKIRVQvexJQReqInputDeviceSerialField)
  X(ReqInputOrder, CKIRVQvexJQInputOrderField)
  X(ReqInputOrderAction, CKIRVQvexJQInputOrderActionField)
  X(ReqInputExercise, CKIRVQvexJQInputExerciseField)
  X(ReqInputExerciseAction, CKIRVQvexJQInputExerciseActionField)
  X(ReqInputLock, CKIRVQvexJQInputLockField)
  X(ReqInputLockAction, CKIRVQvexJQInputLockActionField)
  X(ReqInputCombOrder, CKIRVQvexJQInputCombOrderField)
  X(ReqInputCombOrderAction, CKIRVQvexJQInputCombOrderActionField)
  X(ReqInputCondOrder, CKIRVQvexJQInputCondOrderField)
  X(ReqInputCondOrderAction, CKIRVQvexJQInputCondOrderActionField)
  X(ReqInputCombExercise, CKIRVQvexJQInputCombExerciseField)
  X(ReqInputCombExerciseAction, CKIRVQvexJQInputCombExerciseActionField)
  X(ReqInquiryMaxLockVolume, CKIRVQvexJQReqInquiryMaxLockVolumeField)
  X(ReqInquiryMaxCoverVolume, CKIRVQvexJQReqInquiryMaxCoverVolumeField)
  X(ReqInquirySplitCombMarginDifference, CKIRVQvexJQReqInquirySplitCombMarginDifferenceField)
  X(ReqInputTransferFund, CKIRVQvexJQInputTransferFundField)
  X(ReqInputTransferStockPosition, CKIRVQvexJQInputTransferStockPositionField)
  X(ReqInquiryJZFund, CKIRVQvexJQReqInquiryJZFundField)
  X(ReqInquiryBankAccountFund, CKIRVQvexJQReqInquiryBankAccountFundField)
  X(ReqInquiryStockPosition, CKIRVQvexJQReqInquiryStockPositionField)
  X(ReqQryExchange, CKIRVQvexJQQryExchangeField)
  X(ReqQryMarketData, CKIRVQvexJQQryMarketDataField)
  X(ReqQrySecurity, CKIRVQvexJQQrySecurityField)
  X(ReqQryBUProxy, CKIRVQvexJQQryBUProxyField)
  X(ReqQryUser, CKIRVQvexJQQryUserField)
  X(ReqQryInvestor, CKIRVQvexJQQryInvestorField)
  X(ReqQryShareholderAccount, CKIRVQvexJQQryShareholderAccountField)
  X(ReqQryTradingAccount, CKIRVQvexJQQryTradingAccountField)
  X(ReqQryOrder, CKIRVQvexJQQryOrderField)
  X(ReqQryTrade, CKIRVQvexJQQryTradeField)
  X(ReqQryPosition, CKIRVQvexJQQryPositionField)
  X(ReqQryTradingFee, CKIRVQvexJQQryTradingFeeField)
  X(ReqQryInvestorTradingFee, CKIRVQvexJQQryInvestorTradingFeeField)
  X(ReqQryInvestorMarginFee, CKIRVQvexJQQryInvestorMarginFeeField)
  X(ReqQryOrderFundDetail, CKIRVQvexJQQryOrderFundDetailField)
  X(ReqQryFundTransferDetail, CKIRVQvexJQQryFundTransferDetailField)
  X(ReqQryPositionTransferDetail, CKIRVQvexJQQryPositionTransferDetailField)
  X(ReqQryOrderAction, CKIRVQvexJQQryOrderActionField)
  X(ReqQryStockPosition, CKIRVQvexJQQryStockPositionField)
  X(ReqQryLock, CKIRVQvexJQQryLockField)
  X(ReqQryExercise, CKIRVQvexJQQryExerciseField)
  X(ReqQryLockPosition, CKIRVQvexJQQryLockPositionField)
  X(ReqQryExerciseAction, CKIRVQvexJQQryExerciseActionField)
  X(ReqQryLockAction, CKIRVQvexJQQryLockActionField)
  X(ReqQryStockPositionTransferDetail, CKIRVQvexJQQryStockPositionTransferDetailField)
  X(ReqQryTradingNotice, CKIRVQvexJQQryTradingNoticeField)
  X(ReqQryStockDisposal, CKIRVQvexJQQryStockDisposalField)
  X(ReqQryStockDisposalAction, CKIRVQvexJQQryStockDisposalActionField)
  X(ReqQryCondOrder, CKIRVQvexJQQryCondOrderField)
  X(ReqQryCondOrderAction, CKIRVQvexJQQryCondOrderActionField)
  X(ReqQryInvestorLimitPosition, CKIRVQvexJQQryInvestorLimitPositionField)
  X(ReqQryInvestorLimitAmount, CKIRVQvexJQQryInvestorLimitAmountField)
  X(ReqQryCombOrderAction, CKIRVQvexJQQryCombOrderActionField)
  X(ReqQryCombOrder, CKIRVQvexJQQryCombOrderField)
  X(ReqQryCombPosition, CKIRVQvexJQQryCombPositionField)
  X(ReqQryCombPosDetail, CKIRVQvexJQQryCombPosDetailField)
  X(ReqQryExerciseAppointment, CKIRVQvexJQQryExerciseAppointmentField)
  X(ReqQryInsufficientCoveredStockPosition, CKIRVQvexJQQryInsufficientCoveredStockPositionField)
  X(ReqQryCombSecurity, CKIRVQvexJQQryCombSecurityField)
  X(ReqQryCombExercise, CKIRVQvexJQQryCombExerciseField)
  X(ReqQryCombExerciseAction, CKIRVQvexJQQryCombExerciseActionField)
#undef X

 private:
  // Private so that the object cannot live on the stack or be deleted from outside; Release() is
  // the one way to end it, and it frees the real API too.
  ~RefusalNotingApi() = default;
  // Can be called from several threads at once, as the lock covers the whole update. The result is
  // returned as it came, so a forwarding method can end with this call.
  int note(const char* name, int result) {
    std::lock_guard<std::mutex> lock(m_notes.mu);
    // The sign chooses the map: -1 adds to refused, while 0 and positive results add to sent. The
    // index operator creates a missing entry at 0, so the first call under a name leaves 1.
    ++(result < 0 ? m_notes.refused : m_notes.sent)[name];
    return result;
  }

  // Not freed by the destructor; Release() hands it back through its own Release().
  CKIRVQvexJQTraderApi* m_real;
  // Belongs to the test, so the counts can still be read after the API object has deleted itself.
  Notes& m_notes;
};

}  // namespace orv::desk::testkit
