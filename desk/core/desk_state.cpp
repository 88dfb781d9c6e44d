/*
 * Keeps the desk's shared session state and its two log files. The constructor opens both logs and
 * the destructor closes them. The copy methods hold m_stateLock while they copy and return by
 * value, so callers work on a snapshot; two calls in a row may show different moments.
 */
#include "desk_state.h"

#include <cstring>

#include "desk_context.h"
#include "desk_log.h"
#include "desk_util.h"
#include "gbk.h"
#include "trader_spi.h"

namespace orv::desk {

CGlocalVarManager::CGlocalVarManager(DeskContext& ctx) : m_ctx(ctx) {
  m_pTradeSpi = std::make_unique<JQTradeSpi>(ctx);
  // Comes first because the main log is opened inside this directory.
  make_directory(ctx.path(".\\log"));
  open_rotating_log(m_logFile, ctx.path(".\\log\\log.txt"), "log", ctx.clock().now());
  reopen_error_log();
}

CGlocalVarManager::~CGlocalVarManager() {
  m_logFile.close();
  m_errLogFile.close();
}

// Reads the setting anew at each call, so a changed path takes effect here. The configuration must
// be loaded before this object is built, or the first log goes to the fallback path.
void CGlocalVarManager::reopen_error_log() {
  m_errLogFile.close();
  LocalTime now = m_ctx.clock().now();
  std::string setting = m_ctx.config.err_log_file;
  std::string path = setting.empty() ? ".\\log\\err_" + now.ymd() + ".log" : setting;
  // The date goes in first, so a dated directory is the one created.
  path = replace_date_placeholder(path, now.ymd());
  // Empty for a bare file name; there is then no directory to create.
  std::string dir = desk_dirname(path);
  if (!dir.empty()) {
    std::string real_dir = m_ctx.path(dir);
    if (!is_directory(real_dir)) make_directory(real_dir);
  }
  m_errLogFile.open(m_ctx.path(path));
}

int CGlocalVarManager::CancelOrder(const CKIRVQvexJQOrderField& order, const CancelSight& seen) {
  return m_ctx.requests.cancel(order, seen, CancelKind::order);
}

CKIRVQvexJQRspUserLoginField CGlocalVarManager::copy_login() const {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_loginInfo;
}

// The string is built before the lock is released, so no pointer into m_loginInfo gets out.
std::string CGlocalVarManager::user_id() const {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return field(m_loginInfo.UserID);
}

CKIRVQvexJQTradingAccountField CGlocalVarManager::copy_trading_account() const {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_tradingAccount;
}

CKIRVQvexJQConnectionInfoField CGlocalVarManager::copy_connection_info() const {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_connectionInfo;
}

std::vector<CKIRVQvexJQShareholderAccountField> CGlocalVarManager::copy_shareholders() const {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_shareholderList;
}

std::vector<CKIRVQvexJQPositionField> CGlocalVarManager::copy_positions() const {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_positionList;
}

std::string CGlocalVarManager::transferable() const {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_strTransferable;
}

}  // namespace orv::desk
