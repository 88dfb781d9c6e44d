// Public. CGlocalVarManager: the desk's state object. It owns the trader
// callback object, the records the trader callbacks keep (login answer,
// trading account, connection information, shareholder accounts, positions,
// transfer details, combination positions, the transferable quantity and the
// kept transfer and inquiry answers) and the main and error logs.
//
// Thread contract: the records below m_stateLock are written by the trader
// callback thread and read by every other thread, always under m_stateLock
// (readers copy; the copy_* helpers do it). The flags and the request counter
// are atomics. The object is deleted only after the trader API object that
// calls its callback object has been released. The API object itself is
// reached only through TraderRequests (trader_requests.h).
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desk_records.h"
#include "send_gate.h"
#include "text_file.h"

namespace orv::desk {

class DeskContext;
class JQTradeSpi;
class TraderRequests;

class CGlocalVarManager {
 public:
  explicit CGlocalVarManager(DeskContext& ctx);
  virtual ~CGlocalVarManager();
  CGlocalVarManager(const CGlocalVarManager&) = delete;
  CGlocalVarManager& operator=(const CGlocalVarManager&) = delete;

  // Re-opens the error log from the settings (after the parameter dialog).
  void reopen_error_log();
  // Appends to the main log's end; errlog: the error log, flushed.
  void write_main_log(const std::string& text) { m_logFile.write_now(text); }
  void write_error_log(const std::string& text) { m_errLogFile.write_now(text); }

  // CancelOrder: the order record to cancel, and the order the trader acted
  // on; the API's result, or the send gate's (the order cancel of
  // TraderRequests).
  int CancelOrder(const CKIRVQvexJQOrderField& order, const CancelSight& seen);

  CKIRVQvexJQRspUserLoginField copy_login() const;
  std::string user_id() const;
  CKIRVQvexJQTradingAccountField copy_trading_account() const;
  CKIRVQvexJQConnectionInfoField copy_connection_info() const;
  std::vector<CKIRVQvexJQShareholderAccountField> copy_shareholders() const;
  std::vector<CKIRVQvexJQPositionField> copy_positions() const;
  std::string transferable() const;

  AppendFile m_logFile;
  AppendFile m_errLogFile;
  std::string m_strTdFront;
  std::string m_strMdFront;
  std::string m_strVersion;
  std::atomic<int> m_bConnected{0};
  std::atomic<int> m_bLoggedIn{0};
  std::atomic<int> m_nRequestID{0};
  std::atomic<int> m_nMaxOrderRef{0};
  std::unique_ptr<JQTradeSpi> m_pTradeSpi;

  mutable std::mutex m_stateLock;
  CKIRVQvexJQRspUserLoginField m_loginInfo{};
  CKIRVQvexJQTradingAccountField m_tradingAccount{};
  CKIRVQvexJQConnectionInfoField m_connectionInfo{};
  std::vector<CKIRVQvexJQShareholderAccountField> m_shareholderList;
  std::vector<CKIRVQvexJQPositionField> m_positionList;
  std::vector<CKIRVQvexJQStockPositionTransferDetailField> m_transferDetailList;
  std::map<std::string, CKIRVQvexJQCombPosDetailField> m_combPosDetailMap;
  std::string m_strTransferable;
  // Kept answers for the dialogs (g_pFundTransfer, g_pStockTransfer,
  // g_pJZFund, g_pBankFund).
  CKIRVQvexJQTransferFundField m_fundTransfer{};
  CKIRVQvexJQTransferStockPositionField m_stockTransfer{};
  CKIRVQvexJQRspInquiryJZFundField m_jzFund{};
  CKIRVQvexJQRspInquiryBankAccountFundField m_bankFund{};

 private:
  // Only TraderRequests calls the trader API object, so every request passes
  // its gate and takes its id from m_nRequestID.
  friend class TraderRequests;
  CKIRVQvexJQTraderApi* m_pTraderApi = nullptr;
  DeskContext& m_ctx;
};

}  // namespace orv::desk
