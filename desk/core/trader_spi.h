// Public. JQTradeSpi: the desk's trader callback object. It copies what the
// desk needs into the state object and the stores, logs, keeps the last
// message, queues write-back records in batch mode and posts messages to the
// view. It never touches a window: the view is reached only through the
// DeskView seam, whose members hand their work to the GUI thread.
//
// Thread contract: every On... runs on the trader API's callback thread, one
// at a time. set_view may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "desk_view.h"
#include "link_connections.h"
#include "query_ledger.h"

namespace orv::desk {

class CGlocalVarManager;
class DeskContext;

// The code of an order type for the batch lines and the order write-back
// ('0' for every combination not in the table).
char order_type_code(char price_type, char time_condition, char volume_condition);

class JQTradeSpi : public CKIRVQvexJQTraderSpi {
 public:
  explicit JQTradeSpi(DeskContext& ctx) : m_ctx(ctx) {}
  virtual ~JQTradeSpi() = default;

  // The view hands itself over when first shown (null: none). Trades listed
  // before are handed to it then.
  void set_view(DeskView* view);
  DeskView* view() const { return m_view.load(); }

  // Whether the trading connection numbered `connection` (WM_RECONNECTED's
  // lparam: 1, 2, ... as OnFrontConnected tells them) stands still. Any thread.
  bool connection_stands(std::uint64_t connection) const { return m_connections.stands(connection); }

  // A refused order, exercise or combination, or whatever the send gate
  // refuses: the line to the last message and the log, and the status pane
  // told when no batch runs (a basket has its result lines).
  void input_refused(const std::string& line);

  void OnFrontConnected() override;
  void OnFrontDisconnected(int nReason) override;
  void OnRspError(CKIRVQvexJQRspInfoField* pRspInfo, int nRequestID, bool bIsLast) override;
  void OnRspConnectionInfo(CKIRVQvexJQConnectionInfoField* pConnectionInfo, CKIRVQvexJQRspInfoField* pRspInfo,
                           int nRequestID) override;
  void OnRspUserLogin(CKIRVQvexJQRspUserLoginField* pRspUserLogin, CKIRVQvexJQRspInfoField* pRspInfo,
                      int nRequestID) override;
  void OnRspUserLogout(CKIRVQvexJQUserLogoutField* pUserLogout, CKIRVQvexJQRspInfoField* pRspInfo,
                       int nRequestID) override;
  void OnRspInputOrder(CKIRVQvexJQInputOrderField* pInputOrder, CKIRVQvexJQRspInfoField* pRspInfo,
                       int nRequestID) override;
  void OnRtnOrder(CKIRVQvexJQOrderField* pOrder) override;
  void OnRspInputOrderAction(CKIRVQvexJQInputOrderActionField* pInputOrderAction, CKIRVQvexJQRspInfoField* pRspInfo,
                             int nRequestID) override;
  void OnRtnTrade(CKIRVQvexJQTradeField* pTrade) override;
  void OnRspInputExercise(CKIRVQvexJQInputExerciseField* pInputExercise, CKIRVQvexJQRspInfoField* pRspInfo,
                          int nRequestID) override;
  void OnRtnExercise(CKIRVQvexJQExerciseField* pExercise) override;
  void OnErrRtnInputExercise(CKIRVQvexJQInputExerciseField* pInputExercise, CKIRVQvexJQRspInfoField* pRspInfo,
                             int nRequestID) override;
  void OnRspInputExerciseAction(CKIRVQvexJQInputExerciseActionField* pInputExerciseAction,
                                CKIRVQvexJQRspInfoField* pRspInfo, int nRequestID) override;
  void OnRspInputCombOrder(CKIRVQvexJQInputCombOrderField* pInputCombOrder, CKIRVQvexJQRspInfoField* pRspInfo,
                           int nRequestID) override;
  void OnRtnCombOrder(CKIRVQvexJQCombOrderField* pCombOrder) override;
  void OnErrRtnInputCombOrder(CKIRVQvexJQInputCombOrderField* pInputCombOrder, CKIRVQvexJQRspInfoField* pRspInfo,
                              int nRequestID) override;
  void OnRspInputCombOrderAction(CKIRVQvexJQInputCombOrderActionField* pInputCombOrderAction,
                                 CKIRVQvexJQRspInfoField* pRspInfo, int nRequestID) override;
  void OnRspInputTransferFund(CKIRVQvexJQInputTransferFundField* pInputTransferFund,
                              CKIRVQvexJQRspInfoField* pRspInfo, int nRequestID) override;
  void OnRtnTransferFund(CKIRVQvexJQTransferFundField* pTransferFund) override;
  void OnErrRtnInputTransferFund(CKIRVQvexJQInputTransferFundField* pInputTransferFund,
                                 CKIRVQvexJQRspInfoField* pRspInfo, int nRequestID) override;
  void OnRspInputTransferStockPosition(CKIRVQvexJQInputTransferStockPositionField* pInput,
                                       CKIRVQvexJQRspInfoField* pRspInfo, int nRequestID) override;
  void OnRtnTransferStockPosition(CKIRVQvexJQTransferStockPositionField* pTransfer) override;
  void OnErrRtnInputTransferStockPosition(CKIRVQvexJQInputTransferStockPositionField* pInput,
                                          CKIRVQvexJQRspInfoField* pRspInfo, int nRequestID) override;
  void OnRspInquiryJZFund(CKIRVQvexJQRspInquiryJZFundField* pRsp, CKIRVQvexJQRspInfoField* pRspInfo,
                          int nRequestID) override;
  void OnRspInquiryBankAccountFund(CKIRVQvexJQRspInquiryBankAccountFundField* pRsp, CKIRVQvexJQRspInfoField* pRspInfo,
                                   int nRequestID) override;
  void OnRspInquiryStockPosition(CKIRVQvexJQRspInquiryStockPositionField* pRsp, CKIRVQvexJQRspInfoField* pRspInfo,
                                 int nRequestID) override;
  void OnRspQrySecurity(CKIRVQvexJQSecurityField* pSecurity, CKIRVQvexJQRspInfoField* pRspInfo, int nRequestID,
                        bool bIsLast) override;
  void OnRspQryShareholderAccount(CKIRVQvexJQShareholderAccountField* pRow, CKIRVQvexJQRspInfoField* pRspInfo,
                                  int nRequestID, bool bIsLast) override;
  void OnRspQryTradingAccount(CKIRVQvexJQTradingAccountField* pRow, CKIRVQvexJQRspInfoField* pRspInfo,
                              int nRequestID, bool bIsLast) override;
  void OnRspQryOrder(CKIRVQvexJQOrderField* pRow, CKIRVQvexJQRspInfoField* pRspInfo, int nRequestID,
                     bool bIsLast) override;
  void OnRspQryTrade(CKIRVQvexJQTradeField* pRow, CKIRVQvexJQRspInfoField* pRspInfo, int nRequestID,
                     bool bIsLast) override;
  void OnRspQryPosition(CKIRVQvexJQPositionField* pRow, CKIRVQvexJQRspInfoField* pRspInfo, int nRequestID,
                        bool bIsLast) override;
  void OnRspQryTradingFee(CKIRVQvexJQTradingFeeField* pRow, CKIRVQvexJQRspInfoField* pRspInfo, int nRequestID,
                          bool bIsLast) override;
  void OnRspQryInvestorTradingFee(CKIRVQvexJQInvestorTradingFeeField* pRow, CKIRVQvexJQRspInfoField* pRspInfo,
                                  int nRequestID, bool bIsLast) override;
  void OnRspQryStockPosition(CKIRVQvexJQStockPositionField* pRow, CKIRVQvexJQRspInfoField* pRspInfo, int nRequestID,
                             bool bIsLast) override;
  void OnRspQryStockPositionTransferDetail(CKIRVQvexJQStockPositionTransferDetailField* pRow,
                                           CKIRVQvexJQRspInfoField* pRspInfo, int nRequestID, bool bIsLast) override;
  void OnRspQryCombPosDetail(CKIRVQvexJQCombPosDetailField* pRow, CKIRVQvexJQRspInfoField* pRspInfo, int nRequestID,
                             bool bIsLast) override;

 private:
  void post(unsigned message, std::uintptr_t w, std::intptr_t l);
  void log(const std::string& line);
  bool batch_running() const;
  void queue_order_copy(const CKIRVQvexJQOrderField& rec);
  // An error answer to a query: "<stamp> <text>[<id>] " to the last message and the log.
  void query_error(const CKIRVQvexJQRspInfoField* info);
  // The closing call of a query (its last row, or OnRspError with its id):
  // the ledger says what it is, and the answer's message goes to the view
  // with lparam 0 for an answer whose step runs, kAnswerPassed for one the
  // chain went on past (the windows' part alone), kAnswerCut or kAnswerThree
  // for one that runs none, nothing for a late one. A query the ledger does
  // not know (message 0: none) posts `message`, `w` as an answer.
  QueryLedger::Closing query_closed(unsigned message, std::uintptr_t w, int request_id,
                                    const CKIRVQvexJQRspInfoField* info);
  // A contract query's error: the last message and the log, and the
  // position key marked when it is the answer (not a cut or a 3 asked again).
  void security_closed(const QueryLedger::Closing& c, const CKIRVQvexJQRspInfoField* info);
  // The position key of a position's contract query the front refused, by
  // its code (the thread may be at the next key already).
  void contract_refused(const QueryLedger::Closing& c, int error_id);
  // A refused cancel: the short text, then the line with the security.
  void action_refused(const CKIRVQvexJQRspInfoField* info, const std::string& formed, const char* security);
  // A finished transfer: its record kept under the state lock, the view told.
  template <typename Record>
  void transfer_done(const Record* t, Record CGlocalVarManager::*slot, unsigned message);
  void add_trade(const TradeRecord& rec, bool to_write_back);

  DeskContext& m_ctx;
  std::atomic<DeskView*> m_view{nullptr};
  // Between OnFrontDisconnected and the next OnFrontConnected: a query
  // closed with error 3 then was cut off by the lost connection. Written
  // and read on the callback thread; atomic for a trader API made again.
  std::atomic<bool> m_bLinkLost{false};
  LinkConnections m_connections;
};

}  // namespace orv::desk
