// Public. The trader API: the API object a client creates through the
// factory, and the callback interface it derives its callback object from.
//
// Thread contract:
// - The factory, the registrations, Init, the request operations, Join and
//   Release run on the caller's threads. Request operations may be called
//   from several threads at once, and from inside a callback.
// - The registrations may come before or after Init. A flow subscribed
//   after Init (in OnFrontConnected, say) comes with the next successful
//   login; RegisterDovrUserInfo counts from the next name-server login;
//   addresses registered after Init join the rotation of fronts.
// - Every callback runs on the API object's one callback thread. The records a
//   callback receives belong to the library and are valid only during the call:
//   copy what you need and hand it off; never block in a callback.
// - Release ends the object, once. Called on a thread of its own it returns
//   once the object has ended, every thread of it too (a callback under way
//   may still call the object: Release waits for it), and so does a Join
//   waiting meanwhile. Called from a callback it returns at once, no other
//   callback follows, and the object ends once that callback has returned.
//   Either way the object is freed then: a second Release, like any other
//   call after the first, is a use after free. Release must not run at the
//   same time as another operation of the object but a Join and the calls
//   of a callback under way.
#ifndef KIRV_JQ_TRADER_API_H
#define KIRV_JQ_TRADER_API_H

#include "jq_trader_records.h"

#if defined(_WIN32)
#define JQTRADERAPI_EXPORT __declspec(dllexport)
#else
#define JQTRADERAPI_EXPORT __attribute__((visibility("default")))
#endif

namespace KIRVJQAPI {

// How a flow resumes at the first login of an API object, and again at the
// first login of a new trading day: from the front's first package
// (Restart), after the last package this flow directory dispatched on the
// same trading day (Resume), or from the front's current count (Latest).
// Any other value acts as Restart (the type is an int, so any value may be
// passed). A re-login within the same object and trading day always
// continues after the last package dispatched. Between a successful logout
// and the next login no return is delivered.
enum ResumeType : int { Restart = 0, Resume = 1, Latest = 2 };

// The callback interface. Every callback has an empty body; override those
// you need. Answers (OnRsp...) and error returns (OnErrRtn...) carry the front's
// error record; ErrorID 0 means success. Password members that a front echoes
// reach callbacks blanked.
class CKIRVQvexJQTraderSpi {
 public:
  virtual void OnFrontConnected() {}
  virtual void OnFrontDisconnected(int /*nReason*/) {}
  virtual void OnRspError(CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspConnectionInfo(CKIRVQvexJQConnectionInfoField* /*pConnectionInfo*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/) {}
  virtual void OnRspUserLogin(CKIRVQvexJQRspUserLoginField* /*pRspUserLogin*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/) {}
  virtual void OnRspUserLogout(CKIRVQvexJQUserLogoutField* /*pUserLogout*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/) {}
  virtual void OnRspUserPasswordUpdate(CKIRVQvexJQUserPasswordUpdateField* /*pUserPasswordUpdate*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/) {}
  virtual void OnRspInputDeviceSerial(CKIRVQvexJQRspInputDeviceSerialField* /*pRspInputDeviceSerial*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/) {}
  virtual void OnRspInputOrder(CKIRVQvexJQInputOrderField* /*pInputOrder*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/) {}
  virtual void OnRtnOrder(CKIRVQvexJQOrderField* /*pOrder*/) {}
  virtual void OnErrRtnInputOrder(CKIRVQvexJQInputOrderField* /*pInputOrder*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/) {}
  virtual void OnRspInputOrderAction(CKIRVQvexJQInputOrderActionField* /*pInputOrderAction*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/) {}
  virtual void OnErrRtnInputOrderAction(CKIRVQvexJQInputOrderActionField* /*pInputOrderAction*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/) {}
  virtual void OnRtnTrade(CKIRVQvexJQTradeField* /*pTrade*/) {}
  virtual void OnRspInputExercise(CKIRVQvexJQInputExerciseField* /*pInputExercise*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/) {}
  virtual void OnRtnExercise(CKIRVQvexJQExerciseField* /*pExercise*/) {}
  virtual void OnErrRtnInputExercise(CKIRVQvexJQInputExerciseField* /*pInputExercise*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/) {}
  virtual void OnRspInputExerciseAction(CKIRVQvexJQInputExerciseActionField* /*pInputExerciseAction*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/) {}
  virtual void OnErrRtnInputExerciseAction(CKIRVQvexJQInputExerciseActionField* /*pInputExerciseAction*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/) {}
  virtual void OnRspInputLock(CKIRVQvexJQInputLockField* /*pInputLock*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/) {}
  virtual void OnRtnLock(CKIRVQvexJQLockField* /*pLock*/) {}
  virtual void OnErrRtnInputLock(CKIRVQvexJQInputLockField* /*pInputLock*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/) {}
  virtual void OnRspInputLockAction(CKIRVQvexJQInputLockActionField* /*pInputLockAction*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/) {}
  virtual void OnErrRtnInputLockAction(CKIRVQvexJQInputLockActionField* /*pInputLockAction*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/) {}
  virtual void OnRtnStockDisposal(CKIRVQvexJQStockDisposalField* /*pStockDisposal*/) {}
  virtual void OnRspInputCombOrder(CKIRVQvexJQInputCombOrderField* /*pInputCombOrder*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/) {}
  virtual void OnRtnCombOrder(CKIRVQvexJQCombOrderField* /*pCombOrder*/) {}
  virtual void OnErrRtnInputCombOrder(CKIRVQvexJQInputCombOrderField* /*pInputCombOrder*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/) {}
  virtual void OnRspInputCombOrderAction(CKIRVQvexJQInputCombOrderActionField* /*pInputCombOrderAction*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/) {}
  virtual void OnErrRtnInputCombOrderAction(CKIRVQvexJQInputCombOrderActionField* /*pInputCombOrderAction*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/) {}
  virtual void OnRspInputCondOrder(CKIRVQvexJQInputCondOrderField* /*pInputCondOrder*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/) {}
  virtual void OnRtnConditionOrder(CKIRVQvexJQConditionOrderField* /*pConditionOrder*/) {}
  virtual void OnErrRtnInputCondOrder(CKIRVQvexJQInputCondOrderField* /*pInputCondOrder*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/) {}
  virtual void OnRspInputCondOrderAction(CKIRVQvexJQInputCondOrderActionField* /*pInputCondOrderAction*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/) {}
  virtual void OnErrRtnInputCondOrderAction(CKIRVQvexJQInputCondOrderActionField* /*pInputCondOrderAction*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/) {}
  virtual void OnRspInputCombExercise(CKIRVQvexJQInputCombExerciseField* /*pInputCombExercise*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/) {}
  virtual void OnRtnCombExercise(CKIRVQvexJQCombExerciseField* /*pCombExercise*/) {}
  virtual void OnErrRtnInputCombExercise(CKIRVQvexJQInputCombExerciseField* /*pInputCombExercise*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/) {}
  virtual void OnRspInputCombExerciseAction(CKIRVQvexJQInputCombExerciseActionField* /*pInputCombExerciseAction*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/) {}
  virtual void OnErrRtnInputCombExerciseAction(CKIRVQvexJQInputCombExerciseActionField* /*pInputCombExerciseAction*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/) {}
  virtual void OnRspInquiryMaxLockVolume(CKIRVQvexJQRspInquiryMaxLockVolumeField* /*pRspInquiryMaxLockVolume*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/) {}
  virtual void OnRspInquiryMaxCoverVolume(CKIRVQvexJQRspInquiryMaxCoverVolumeField* /*pRspInquiryMaxCoverVolume*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/) {}
  virtual void OnRspInquirySplitCombMarginDifference(CKIRVQvexJQRspInquirySplitCombMarginDifferenceField* /*pRspInquirySplitCombMarginDifference*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/) {}
  virtual void OnRspInputTransferFund(CKIRVQvexJQInputTransferFundField* /*pInputTransferFund*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/) {}
  virtual void OnRtnTransferFund(CKIRVQvexJQTransferFundField* /*pTransferFund*/) {}
  virtual void OnErrRtnInputTransferFund(CKIRVQvexJQInputTransferFundField* /*pInputTransferFund*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/) {}
  virtual void OnRtnTransferPosition(CKIRVQvexJQTransferPositionField* /*pTransferPosition*/) {}
  virtual void OnErrRtnInputTransferPosition(CKIRVQvexJQInputTransferPositionField* /*pInputTransferPosition*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/) {}
  virtual void OnRspInputTransferStockPosition(CKIRVQvexJQInputTransferStockPositionField* /*pInputTransferStockPosition*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/) {}
  virtual void OnRtnTransferStockPosition(CKIRVQvexJQTransferStockPositionField* /*pTransferStockPosition*/) {}
  virtual void OnErrRtnInputTransferStockPosition(CKIRVQvexJQInputTransferStockPositionField* /*pInputTransferStockPosition*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/) {}
  virtual void OnRspInquiryJZFund(CKIRVQvexJQRspInquiryJZFundField* /*pRspInquiryJZFund*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/) {}
  virtual void OnRspInquiryBankAccountFund(CKIRVQvexJQRspInquiryBankAccountFundField* /*pRspInquiryBankAccountFund*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/) {}
  virtual void OnRspInquiryStockPosition(CKIRVQvexJQRspInquiryStockPositionField* /*pRspInquiryStockPosition*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/) {}
  virtual void OnRtnMarketStatus(CKIRVQvexJQMarketStatusField* /*pMarketStatus*/) {}
  virtual void OnRtnTradingNotice(CKIRVQvexJQTradingNoticeField* /*pTradingNotice*/) {}
  virtual void OnRspQryExchange(CKIRVQvexJQExchangeField* /*pExchange*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspQryMarketData(CKIRVQvexJQMarketDataField* /*pMarketData*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspQrySecurity(CKIRVQvexJQSecurityField* /*pSecurity*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspQryBUProxy(CKIRVQvexJQBUProxyField* /*pBUProxy*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspQryUser(CKIRVQvexJQUserField* /*pUser*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspQryInvestor(CKIRVQvexJQInvestorField* /*pInvestor*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspQryShareholderAccount(CKIRVQvexJQShareholderAccountField* /*pShareholderAccount*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspQryTradingAccount(CKIRVQvexJQTradingAccountField* /*pTradingAccount*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspQryOrder(CKIRVQvexJQOrderField* /*pOrder*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspQryTrade(CKIRVQvexJQTradeField* /*pTrade*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspQryPosition(CKIRVQvexJQPositionField* /*pPosition*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspQryTradingFee(CKIRVQvexJQTradingFeeField* /*pTradingFee*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspQryInvestorTradingFee(CKIRVQvexJQInvestorTradingFeeField* /*pInvestorTradingFee*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspQryInvestorMarginFee(CKIRVQvexJQInvestorMarginFeeField* /*pInvestorMarginFee*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspQryOrderFundDetail(CKIRVQvexJQOrderFundDetailField* /*pOrderFundDetail*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspQryFundTransferDetail(CKIRVQvexJQFundTransferDetailField* /*pFundTransferDetail*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspQryPositionTransferDetail(CKIRVQvexJQPositionTransferDetailField* /*pPositionTransferDetail*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspQryOrderAction(CKIRVQvexJQOrderActionField* /*pOrderAction*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspQryStockPosition(CKIRVQvexJQStockPositionField* /*pStockPosition*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspQryLock(CKIRVQvexJQLockField* /*pLock*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspQryExercise(CKIRVQvexJQExerciseField* /*pExercise*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspQryLockPosition(CKIRVQvexJQLockPositionField* /*pLockPosition*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspQryExerciseAction(CKIRVQvexJQExerciseActionField* /*pExerciseAction*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspQryLockAction(CKIRVQvexJQLockActionField* /*pLockAction*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspQryStockPositionTransferDetail(CKIRVQvexJQStockPositionTransferDetailField* /*pStockPositionTransferDetail*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspQryTradingNotice(CKIRVQvexJQTradingNoticeField* /*pTradingNotice*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspQryStockDisposal(CKIRVQvexJQStockDisposalField* /*pStockDisposal*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspQryStockDisposalAction(CKIRVQvexJQStockDisposalActionField* /*pStockDisposalAction*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspQryCondOrder(CKIRVQvexJQCondOrderField* /*pCondOrder*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspQryCondOrderAction(CKIRVQvexJQCondOrderActionField* /*pCondOrderAction*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspQryInvestorLimitPosition(CKIRVQvexJQInvestorLimitPositionField* /*pInvestorLimitPosition*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspQryInvestorLimitAmount(CKIRVQvexJQInvestorLimitAmountField* /*pInvestorLimitAmount*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspQryCombOrderAction(CKIRVQvexJQCombOrderActionField* /*pCombOrderAction*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspQryCombOrder(CKIRVQvexJQCombOrderField* /*pCombOrder*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspQryCombPosition(CKIRVQvexJQCombPositionField* /*pCombPosition*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspQryCombPosDetail(CKIRVQvexJQCombPosDetailField* /*pCombPosDetail*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspQryExerciseAppointment(CKIRVQvexJQExerciseAppointmentField* /*pExerciseAppointment*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspQryInsufficientCoveredStockPosition(CKIRVQvexJQInsufficientCoveredStockPositionField* /*pInsufficientCoveredStockPosition*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspQryCombSecurity(CKIRVQvexJQCombSecurityField* /*pCombSecurity*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspQryCombExercise(CKIRVQvexJQCombExerciseField* /*pCombExercise*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspQryCombExerciseAction(CKIRVQvexJQCombExerciseActionField* /*pCombExerciseAction*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  // Never called; keeps the table of callbacks at its full length.
  virtual void OnReserved() {}
};

// The API object. Create it with CreateQvexJQTraderApi; never delete it,
// call Release. Request operations return
//    0  accepted for sending; the answer comes with the request id (an
//       accepted request the connection was lost before it went out is
//       answered through OnRspError, ErrorID 3; one that went out but
//       whose answer had not come gets no answer: an order's outcome
//       comes with the private flow's reports after the next login);
//   -1  not now: no session yet (before Init, or before a name server named
//       a front), no connection, or no login where one is needed (queries:
//       also while the query login does not stand);
//   -2  ReqInputOrder and ReqInputOrderAction: the front's rate is used up;
//   -3  a null record, whatever the state.
// A text member longer than its record holds is cut: a char[N] member goes
// out with at most N - 1 characters and a NUL.
class JQTRADERAPI_EXPORT CKIRVQvexJQTraderApi {
 public:
  // flowPath: the directory of the flow files ('/' or '\' separated;
  // "./" when null, empty or 255 characters or longer). scramble: scramble
  // outgoing packages from the first one on.
  static CKIRVQvexJQTraderApi* CreateQvexJQTraderApi(const char* flowPath = "", bool scramble = false);
  // "1.3.3_20220908.17:00:00"
  static const char* GetApiVersion();

  // Defined in the library, which exports them with the class's virtual
  // table: a class derived from this one links the library.
  CKIRVQvexJQTraderApi();
  CKIRVQvexJQTraderApi(const CKIRVQvexJQTraderApi&);
  // Copies nothing.
  CKIRVQvexJQTraderApi& operator=(const CKIRVQvexJQTraderApi&);

  // Once and never again (see the thread contract above).
  virtual void Release() = 0;
  // Starts the threads and connects; does nothing without a usable address
  // (the log says so; Init may come again once one is registered), and a
  // second time.
  virtual void Init() = 0;
  // Waits until a Release has ended the object, then 0; 0 at once before
  // Init or when Init started nothing; -1 at once from a callback, where it
  // would wait for ever. It must be waiting before the object is gone: one
  // called after Release is a use after free.
  virtual int Join() = 0;
  // Addresses "tcp://A.B.C.D:port" (dotted IPv4: names are not looked up),
  // several separated by ','; at most 1023 characters are read. An unusable
  // address is refused with a log line.
  virtual void RegisterFront(const char* pszFrontAddress) = 0;
  virtual void RegisterNameServer(const char* pszNsAddress) = 0;
  virtual void RegisterSpi(CKIRVQvexJQTraderSpi* pSpi) = 0;
  // Any time: the flow comes from the next successful login on.
  virtual void SubscribePrivateFlow(ResumeType nResumeType) = 0;
  virtual void SubscribePublicFlow(ResumeType nResumeType) = 0;
  virtual int ReqConnectionInfo(int nRequestID) = 0;
  virtual int ReqUserLogin(const CKIRVQvexJQReqUserLoginField* pReqUserLogin, int nRequestID) = 0;
  virtual int ReqUserLogout(const CKIRVQvexJQUserLogoutField* pUserLogout, int nRequestID) = 0;
  virtual int ReqUserPasswordUpdate(const CKIRVQvexJQUserPasswordUpdateField* pUserPasswordUpdate, int nRequestID) = 0;
  virtual int ReqInputDeviceSerial(const CKIRVQvexJQReqInputDeviceSerialField* pReqInputDeviceSerial, int nRequestID) = 0;
  virtual int ReqInputOrder(const CKIRVQvexJQInputOrderField* pInputOrder, int nRequestID) = 0;
  virtual int ReqInputOrderAction(const CKIRVQvexJQInputOrderActionField* pInputOrderAction, int nRequestID) = 0;
  virtual int ReqInputExercise(const CKIRVQvexJQInputExerciseField* pInputExercise, int nRequestID) = 0;
  virtual int ReqInputExerciseAction(const CKIRVQvexJQInputExerciseActionField* pInputExerciseAction, int nRequestID) = 0;
  virtual int ReqInputLock(const CKIRVQvexJQInputLockField* pInputLock, int nRequestID) = 0;
  virtual int ReqInputLockAction(const CKIRVQvexJQInputLockActionField* pInputLockAction, int nRequestID) = 0;
  virtual int ReqInputCombOrder(const CKIRVQvexJQInputCombOrderField* pInputCombOrder, int nRequestID) = 0;
  virtual int ReqInputCombOrderAction(const CKIRVQvexJQInputCombOrderActionField* pInputCombOrderAction, int nRequestID) = 0;
  virtual int ReqInputCondOrder(const CKIRVQvexJQInputCondOrderField* pInputCondOrder, int nRequestID) = 0;
  virtual int ReqInputCondOrderAction(const CKIRVQvexJQInputCondOrderActionField* pInputCondOrderAction, int nRequestID) = 0;
  virtual int ReqInputCombExercise(const CKIRVQvexJQInputCombExerciseField* pInputCombExercise, int nRequestID) = 0;
  virtual int ReqInputCombExerciseAction(const CKIRVQvexJQInputCombExerciseActionField* pInputCombExerciseAction, int nRequestID) = 0;
  virtual int ReqInquiryMaxLockVolume(const CKIRVQvexJQReqInquiryMaxLockVolumeField* pReqInquiryMaxLockVolume, int nRequestID) = 0;
  virtual int ReqInquiryMaxCoverVolume(const CKIRVQvexJQReqInquiryMaxCoverVolumeField* pReqInquiryMaxCoverVolume, int nRequestID) = 0;
  virtual int ReqInquirySplitCombMarginDifference(const CKIRVQvexJQReqInquirySplitCombMarginDifferenceField* pReqInquirySplitCombMarginDifference, int nRequestID) = 0;
  virtual int ReqInputTransferFund(const CKIRVQvexJQInputTransferFundField* pInputTransferFund, int nRequestID) = 0;
  virtual int ReqInputTransferStockPosition(const CKIRVQvexJQInputTransferStockPositionField* pInputTransferStockPosition, int nRequestID) = 0;
  virtual int ReqInquiryJZFund(const CKIRVQvexJQReqInquiryJZFundField* pReqInquiryJZFund, int nRequestID) = 0;
  virtual int ReqInquiryBankAccountFund(const CKIRVQvexJQReqInquiryBankAccountFundField* pReqInquiryBankAccountFund, int nRequestID) = 0;
  virtual int ReqInquiryStockPosition(const CKIRVQvexJQReqInquiryStockPositionField* pReqInquiryStockPosition, int nRequestID) = 0;
  virtual int ReqQryExchange(const CKIRVQvexJQQryExchangeField* pQryExchange, int nRequestID) = 0;
  virtual int ReqQryMarketData(const CKIRVQvexJQQryMarketDataField* pQryMarketData, int nRequestID) = 0;
  virtual int ReqQrySecurity(const CKIRVQvexJQQrySecurityField* pQrySecurity, int nRequestID) = 0;
  virtual int ReqQryBUProxy(const CKIRVQvexJQQryBUProxyField* pQryBUProxy, int nRequestID) = 0;
  virtual int ReqQryUser(const CKIRVQvexJQQryUserField* pQryUser, int nRequestID) = 0;
  virtual int ReqQryInvestor(const CKIRVQvexJQQryInvestorField* pQryInvestor, int nRequestID) = 0;
  virtual int ReqQryShareholderAccount(const CKIRVQvexJQQryShareholderAccountField* pQryShareholderAccount, int nRequestID) = 0;
  virtual int ReqQryTradingAccount(const CKIRVQvexJQQryTradingAccountField* pQryTradingAccount, int nRequestID) = 0;
  virtual int ReqQryOrder(const CKIRVQvexJQQryOrderField* pQryOrder, int nRequestID) = 0;
  virtual int ReqQryTrade(const CKIRVQvexJQQryTradeField* pQryTrade, int nRequestID) = 0;
  virtual int ReqQryPosition(const CKIRVQvexJQQryPositionField* pQryPosition, int nRequestID) = 0;
  virtual int ReqQryTradingFee(const CKIRVQvexJQQryTradingFeeField* pQryTradingFee, int nRequestID) = 0;
  virtual int ReqQryInvestorTradingFee(const CKIRVQvexJQQryInvestorTradingFeeField* pQryInvestorTradingFee, int nRequestID) = 0;
  virtual int ReqQryInvestorMarginFee(const CKIRVQvexJQQryInvestorMarginFeeField* pQryInvestorMarginFee, int nRequestID) = 0;
  virtual int ReqQryOrderFundDetail(const CKIRVQvexJQQryOrderFundDetailField* pQryOrderFundDetail, int nRequestID) = 0;
  virtual int ReqQryFundTransferDetail(const CKIRVQvexJQQryFundTransferDetailField* pQryFundTransferDetail, int nRequestID) = 0;
  virtual int ReqQryPositionTransferDetail(const CKIRVQvexJQQryPositionTransferDetailField* pQryPositionTransferDetail, int nRequestID) = 0;
  virtual int ReqQryOrderAction(const CKIRVQvexJQQryOrderActionField* pQryOrderAction, int nRequestID) = 0;
  virtual int ReqQryStockPosition(const CKIRVQvexJQQryStockPositionField* pQryStockPosition, int nRequestID) = 0;
  virtual int ReqQryLock(const CKIRVQvexJQQryLockField* pQryLock, int nRequestID) = 0;
  virtual int ReqQryExercise(const CKIRVQvexJQQryExerciseField* pQryExercise, int nRequestID) = 0;
  virtual int ReqQryLockPosition(const CKIRVQvexJQQryLockPositionField* pQryLockPosition, int nRequestID) = 0;
  virtual int ReqQryExerciseAction(const CKIRVQvexJQQryExerciseActionField* pQryExerciseAction, int nRequestID) = 0;
  virtual int ReqQryLockAction(const CKIRVQvexJQQryLockActionField* pQryLockAction, int nRequestID) = 0;
  virtual int ReqQryStockPositionTransferDetail(const CKIRVQvexJQQryStockPositionTransferDetailField* pQryStockPositionTransferDetail, int nRequestID) = 0;
  virtual int ReqQryTradingNotice(const CKIRVQvexJQQryTradingNoticeField* pQryTradingNotice, int nRequestID) = 0;
  virtual int ReqQryStockDisposal(const CKIRVQvexJQQryStockDisposalField* pQryStockDisposal, int nRequestID) = 0;
  virtual int ReqQryStockDisposalAction(const CKIRVQvexJQQryStockDisposalActionField* pQryStockDisposalAction, int nRequestID) = 0;
  virtual int ReqQryCondOrder(const CKIRVQvexJQQryCondOrderField* pQryCondOrder, int nRequestID) = 0;
  virtual int ReqQryCondOrderAction(const CKIRVQvexJQQryCondOrderActionField* pQryCondOrderAction, int nRequestID) = 0;
  virtual int ReqQryInvestorLimitPosition(const CKIRVQvexJQQryInvestorLimitPositionField* pQryInvestorLimitPosition, int nRequestID) = 0;
  virtual int ReqQryInvestorLimitAmount(const CKIRVQvexJQQryInvestorLimitAmountField* pQryInvestorLimitAmount, int nRequestID) = 0;
  virtual int ReqQryCombOrderAction(const CKIRVQvexJQQryCombOrderActionField* pQryCombOrderAction, int nRequestID) = 0;
  virtual int ReqQryCombOrder(const CKIRVQvexJQQryCombOrderField* pQryCombOrder, int nRequestID) = 0;
  virtual int ReqQryCombPosition(const CKIRVQvexJQQryCombPositionField* pQryCombPosition, int nRequestID) = 0;
  virtual int ReqQryCombPosDetail(const CKIRVQvexJQQryCombPosDetailField* pQryCombPosDetail, int nRequestID) = 0;
  virtual int ReqQryExerciseAppointment(const CKIRVQvexJQQryExerciseAppointmentField* pQryExerciseAppointment, int nRequestID) = 0;
  virtual int ReqQryInsufficientCoveredStockPosition(const CKIRVQvexJQQryInsufficientCoveredStockPositionField* pQryInsufficientCoveredStockPosition, int nRequestID) = 0;
  virtual int ReqQryCombSecurity(const CKIRVQvexJQQryCombSecurityField* pQryCombSecurity, int nRequestID) = 0;
  virtual int ReqQryCombExercise(const CKIRVQvexJQQryCombExerciseField* pQryCombExercise, int nRequestID) = 0;
  virtual int ReqQryCombExerciseAction(const CKIRVQvexJQQryCombExerciseActionField* pQryCombExerciseAction, int nRequestID) = 0;
 protected:
  ~CKIRVQvexJQTraderApi();
};

// Sets the account that the name-server lookup logs in with (logInAccount:
// at most 20 characters). Any time: the next name-server login carries it.
// Returns 0, or -3 when api is null
// or was not made by CreateQvexJQTraderApi.
JQTRADERAPI_EXPORT int RegisterDovrUserInfo(CKIRVQvexJQTraderApi* api, const char* logInAccount,
                                            char logInAccountType);

}  // namespace KIRVJQAPI

#endif  // KIRV_JQ_TRADER_API_H
