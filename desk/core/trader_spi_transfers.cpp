// JQTradeSpi: fund and spot-position transfers and the inquiries the
// transfer dialogs make.
#include "trader_spi.h"

#include "desk_context.h"
#include "desk_util.h"
#include "trader_spi_answers.h"

namespace orv::desk {

using spi::error_text;
using spi::is_error;

namespace {

// The transferable spot quantity: never printed as a huge unsigned number.
std::string transferable_text(long long v) { return strf("%lld", v < 0 ? 0LL : v); }

}  // namespace

// Serves fund and spot transfers alike, with slot naming the member to fill. Statuses other than
// '1' are passed over silently, and without a view the record is not kept.
template <typename Record>
void JQTradeSpi::transfer_done(const Record* t, Record CGlocalVarManager::*slot, unsigned message) {
  if (!t || t->TransferStatus != '1' || !m_view.load() || !m_ctx.state) return;
  {
    // The lock covers the copy alone and is released before the post, so a handler reading the
    // slot finds the new record and need not wait for this method.
    std::lock_guard<std::mutex> lock(m_ctx.state->m_stateLock);
    // The raw pointer is needed because standard smart pointers do not offer the ->* operator.
    m_ctx.state.get()->*slot = *t;
  }
  post(message, 0, 0);
}

void JQTradeSpi::OnRspInputTransferFund(CKIRVQvexJQInputTransferFundField*, CKIRVQvexJQRspInfoField* info, int) {
  // Only the error info is used, so the input record may be null.
  if (!is_error(info)) return;
  std::string line = strf("%s %s\r\n", m_ctx.stamp().c_str(), error_text(info).c_str());
  m_ctx.set_last_message(line);
  post(WM_SHOW_STATUS, 2, 4);
  log(line);
}

void JQTradeSpi::OnErrRtnInputTransferFund(CKIRVQvexJQInputTransferFundField* f, CKIRVQvexJQRspInfoField* info,
                                           int id) {
  // Both ways a refusal can arrive end in the same message, status post and log line.
  OnRspInputTransferFund(f, info, id);
}

void JQTradeSpi::OnRtnTransferFund(CKIRVQvexJQTransferFundField* t) {
  transfer_done(t, &CGlocalVarManager::m_fundTransfer, WM_FUND_TRANSFER_DONE);
}

void JQTradeSpi::OnRspInputTransferStockPosition(CKIRVQvexJQInputTransferStockPositionField*,
                                                 CKIRVQvexJQRspInfoField* info, int) {
  if (!is_error(info)) return;
  std::string line = strf("%s %s\r\n", m_ctx.stamp().c_str(), error_text(info).c_str());
  // The last message here is the bare error text; the stamped line goes only to the main log.
  m_ctx.set_last_message(error_text(info));
  post(WM_STOCK_TRANSFER_FAILED, 0, 0);
  // Written only when RLog is on and the state exists; the message and the post above do not
  // depend on either.
  if (m_ctx.config.RLog && m_ctx.state) m_ctx.state->write_main_log(line);
}

void JQTradeSpi::OnRtnTransferStockPosition(CKIRVQvexJQTransferStockPositionField* t) {
  transfer_done(t, &CGlocalVarManager::m_stockTransfer, WM_STOCK_TRANSFER_DONE);
}

void JQTradeSpi::OnErrRtnInputTransferStockPosition(CKIRVQvexJQInputTransferStockPositionField*,
                                                    CKIRVQvexJQRspInfoField* info, int) {
  if (!is_error(info)) return;
  std::string line = strf("%s %s\r\n", m_ctx.stamp().c_str(), error_text(info).c_str());
  m_ctx.set_last_message(error_text(info));
  post(WM_STOCK_TRANSFER_FAILED, 0, 0);
  log(line);
}

void JQTradeSpi::OnRspInquiryJZFund(CKIRVQvexJQRspInquiryJZFundField* r, CKIRVQvexJQRspInfoField* info, int) {
  // An error does not end the method, because a record delivered along with it is still stored
  // below.
  if (is_error(info)) {
    std::string line = strf("%s %s\r\n", m_ctx.stamp().c_str(), error_text(info).c_str());
    m_ctx.set_last_message(line);
    post(WM_SHOW_STATUS, 2, 0);
    log(line);
  }
  if (r && m_ctx.state) {
    {
      // The inner block releases the lock before the ready flag is raised.
      std::lock_guard<std::mutex> lock(m_ctx.state->m_stateLock);
      m_ctx.state->m_jzFund = *r;
    }
    // Raised only after the copy, so code that waits for the 1 finds this answer and not the
    // previous one.
    m_ctx.jz_fund_ready = 1;
  }
}

void JQTradeSpi::OnRspInquiryBankAccountFund(CKIRVQvexJQRspInquiryBankAccountFundField* r,
                                             CKIRVQvexJQRspInfoField* info, int) {
  // Posts nothing on an error, unlike the JZ fund inquiry; the text is only stored and logged.
  if (is_error(info)) {
    m_ctx.set_last_message(error_text(info));
    log(strf("%s %s \r\n", m_ctx.stamp().c_str(), error_text(info).c_str()));
  }
  if (r && m_ctx.state) {
    {
      std::lock_guard<std::mutex> lock(m_ctx.state->m_stateLock);
      m_ctx.state->m_bankFund = *r;
    }
    // As above, the flag must follow the copy.
    m_ctx.bank_fund_ready = 1;
  }
}

namespace {
template <typename T>
long long transferable_of(const T& r) {
  // Sums the three kinds of position and takes off what is frozen in each. With 300, 200 and 0
  // held and 100, 50 and 0 frozen the result is 350. Widening the first term makes the whole sum
  // run in long long, so large positions don't overflow an int.
  return static_cast<long long>(r.HistoryPos) + r.TodayBSPos + r.TodayPRPos - r.HistoryPosFrozen -
         r.TodayBSPosFrozen - r.TodayPRPosFrozen;
}
}  // namespace

void JQTradeSpi::OnRspInquiryStockPosition(CKIRVQvexJQRspInquiryStockPositionField* r, CKIRVQvexJQRspInfoField* info,
                                           int) {
  if (is_error(info)) {
    m_ctx.set_last_message(error_text(info));
    log(strf("%s %s \r\n", m_ctx.stamp().c_str(), error_text(info).c_str()));
    post(WM_STOCK_TRANSFER_FAILED, 0, 0);
    // Leaves before the done message, so one answer gives either a failure or a result, never
    // both.
    return;
  }
  if (r && m_ctx.state) {
    std::lock_guard<std::mutex> lock(m_ctx.state->m_stateLock);
    // transferable_text raises a negative result to zero: 100 held with 150 frozen gives "0", not
    // "-50".
    m_ctx.state->m_strTransferable = transferable_text(transferable_of(*r));
  }
  post(WM_STOCK_INQUIRY_DONE, 0, 0);
}

// Gives the same outcome as the inquiry above, except that an error line goes to the main log
// under RLog. The last parameter is not looked at, so each answer replaces the text and posts
// again.
void JQTradeSpi::OnRspQryStockPosition(CKIRVQvexJQStockPositionField* r, CKIRVQvexJQRspInfoField* info, int, bool) {
  if (is_error(info)) {
    std::string line = strf("%s %s \r\n", m_ctx.stamp().c_str(), error_text(info).c_str());
    m_ctx.set_last_message(error_text(info));
    if (m_ctx.config.RLog && m_ctx.state) m_ctx.state->write_main_log(line);
    post(WM_STOCK_TRANSFER_FAILED, 0, 0);
    return;
  }
  if (r && m_ctx.state) {
    std::lock_guard<std::mutex> lock(m_ctx.state->m_stateLock);
    m_ctx.state->m_strTransferable = transferable_text(transferable_of(*r));
  }
  // Posted without a record as well, in which case m_strTransferable keeps its earlier text.
  post(WM_STOCK_INQUIRY_DONE, 0, 0);
}

}  // namespace orv::desk
