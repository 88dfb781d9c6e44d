// Public. DeskContext: everything the desk keeps process-wide (the desk's
// "globals"), in one object a test can build fresh. The desk builds one at
// start and keeps it until exit.
//
// Thread contract: each member says what guards it (its own lock, an atomic,
// or "GUI thread"); the context itself is built and destroyed on the GUI
// thread, after every thread that uses it has ended.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "desk_clock.h"
#include "desk_config.h"
#include "desk_log.h"
#include "desk_path.h"
#include "desk_state.h"
#include "desk_stores.h"
#include "desk_sync.h"
#include "md_adapter.h"
#include "query_ledger.h"
#include "split_answers.h"
#include "trader_requests.h"

namespace orv::desk {

// Creates the trader API object (the library's factory in the desk, a fake in
// tests).
using TraderApiFactory = std::function<CKIRVQvexJQTraderApi*(const char* flow_path, bool scramble)>;
// Reads the disk serial; empty when none is found.
using DiskSerialReader = std::function<std::string()>;

class DeskContext {
 public:
  // base_dir: the desk's working directory (where config.ini, log\, jy\ live).
  DeskContext(std::string base_dir, DeskClock& clock);
  ~DeskContext();
  DeskContext(const DeskContext&) = delete;
  DeskContext& operator=(const DeskContext&) = delete;

  // A desk path (".\LOG\X.LOG") as a file-system path under the base.
  std::string path(const std::string& desk_path) const { return resolve_path(m_base, desk_path); }
  const std::string& base() const { return m_base; }

  DeskClock& clock() { return m_clock; }
  std::string stamp() { return m_clock.now().stamp(); }
  // Appends one complete line (time stamp and CR LF included) to the log queue.
  void log(std::string line) { log_queue.push(std::move(line)); }

  // g_strLastMessage.
  void set_last_message(std::string text);
  std::string last_message() const;
  // g_szTradingDay (at most 8 characters).
  void set_trading_day(std::string day);
  std::string trading_day() const;
  // Zeroes the kept password (exit, cancelled login).
  void forget_password();

  // Settings: filled before any desk thread starts, then GUI thread only.
  DeskConfig config;
  LogQueue log_queue;
  MdSide md{*this};
  TraderApiFactory trader_factory;
  DiskSerialReader disk_serial_reader;

  // The state object (g_pVarManager), GUI thread.
  std::unique_ptr<CGlocalVarManager> state;
  // Every request to the trader API goes through here (any thread).
  TraderRequests requests{*this};
  // Every account and contract query by request id: asked, answered, cut,
  // owed (any thread).
  QueryLedger queries{*this};
  // The children of split orders and their answers (any thread).
  SplitAnswers splits;

  // Stores, each with its own lock.
  OrderStore orders;
  SecurityStore securities;
  TradeList trades;
  LockedQueue<CKIRVQvexJQOrderField> order_write_queue;
  LockedQueue<TradeRecord> trade_write_queue;
  LockedQueue<CKIRVQvexJQPositionField> position_write_queue;
  LockedQueue<CKIRVQvexJQCombPosDetailField> comb_pos_write_queue;
  AutoResetEvent order_event;
  AutoResetEvent trade_event;
  AutoResetEvent refresh_event;
  OrderKeyQueue order_keys;
  PositionKeys position_keys;
  LatencyStats latency;
  LockedList<CKIRVQvexJQTradingFeeField> trading_fees;
  LockedList<CKIRVQvexJQInvestorTradingFeeField> investor_fees;
  LockedList<CKIRVQvexJQOrderField> export_orders;
  PlxdFileList plxd_files;
  std::mutex plxd_run_lock;  // g_csPlxd: one batch run at a time

  // Flags (atomic, read without a lock).
  std::atomic<int> plxd_running{0};      // g_bPlxdRunning
  std::atomic<int> query_busy{0};        // the view's query chain and the funds refresh
  std::atomic<int> security_busy{0};     // contract queries (their own chain)
  std::atomic<int> securities_loaded{0};
  std::atomic<int> positions_due{0};
  std::atomic<int> zj_due{0}, gp_due{0}, zhgp_due{0};
  std::atomic<int> order_export{0};
  std::atomic<int> skip_fee_query{0};
  std::atomic<int> off_hours{0};
  std::atomic<int> login_state{0};       // 0 waiting, 1 accepted, 3 refused
  std::atomic<int> td_disconnect_reason{0};
  // Trading logins accepted, the first and every one after a lost link: a
  // link up for less than a tick of the frame still counts as up there.
  std::atomic<unsigned> td_logins{0};
  std::atomic<int> jz_fund_ready{0}, bank_fund_ready{0};
  std::atomic<long long> last_cancel_stamp{0};

  // Login account and password (GUI thread). The password is kept only for
  // re-login, never logged, and zeroed at exit.
  std::string account;
  std::string password;
  std::string disk_serial;  // g_strDiskSerial (GUI thread)

 private:
  std::string m_base;
  DeskClock& m_clock;
  mutable std::mutex m_text_lock;
  std::string m_last_message;
  std::string m_trading_day = "20190101";
};

}  // namespace orv::desk
