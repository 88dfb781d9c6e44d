// Public. The order desk view's message hub: one dispatch of the desk's
// window messages (desk_messages.h) to a narrow target the view implements,
// and the query chain that loads the account after a login and after every
// refresh (shareholders, funds, positions, orders, trades, investor fees,
// trading fees of both exchanges, then the position-contract thread).
//
// The chain never stalls on a lost answer: every query it sends is watched,
// and when its answer has not come within kQueryTimeoutMs (timed by tick(),
// which the view calls from a timer) the query is sent once more; when the
// second try is lost too, the busy flag is cleared and the chain goes on as
// if an empty answer had come.
//
// No message box is shown on the caller's thread: the boxes go through
// HubTarget::post_message_box, which hands them to the GUI thread.
//
// Thread contract: dispatch(), tick() and every handler run on the GUI
// thread. QueryFunds() may also be called from the funds-refresh thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "desk_messages.h"
#include "desk_records.h"

namespace orv::desk {
class DeskContext;
}

namespace orv::desk::ui {

// The order entry panels as the hub sees them (side 1 buy, 2 sell).
struct PanelState {
  std::string code;        // code edit (1021 / 1038), GBK
  std::string open_close;  // open/close text (1128 / 1129), GBK: 开仓 or 平仓
  bool quantity_typed = false;  // the investor typed the quantity (8.110)
};

// The modeless windows the view owns.
enum class DeskWindow { Quote, Funds, Batch };

// What the hub asks of the view. GUI thread unless said.
class HubTarget {
 public:
  virtual ~HubTarget() = default;

  // Any thread, never blocks: shows a message box later, on the GUI thread.
  virtual void post_message_box(const std::string& gbk_text) = 0;
  // Posts to the parent frame (WM_SHOW_STATUS, WM_FUNDS_READY, WM_LOCK_SCREEN).
  virtual void post_to_frame(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) = 0;

  // The order lists (COrderLists): OnOrdersReady, OnSecuritiesReady,
  // OnOrderListAction.
  virtual void fill_order_lists() = 0;
  virtual void fill_option_names() = 0;
  virtual void order_list_action(int action) = 0;

  // The panels.
  virtual PanelState panel(int side) const = 0;
  // The maximum field of a side (1062 buy, 1044 sell), "%d".
  virtual void set_max_quantity(int side, int quantity) = 0;
  // The quantity field of a side (1026 buy, 1047 sell), a program write.
  virtual void set_quantity(int side, int quantity) = 0;
  // The order-entry messages (WM_SELECT_SIDE, WM_CLEAR_PRICE, WM_FOCUS_NEXT,
  // WM_FOCUS_PREV, WM_SEND_ORDER, WM_MARKET_DATA) and WM_SPEAK_ALARM.
  virtual void entry_message(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) = 0;

  // The modeless windows: whether one exists, a message forwarded to it (its
  // own port, so it runs later), open (make when missing, show, bring to the
  // top) and close (destroy, forget). What a new window needs when it is made
  // (the quote of the buy or else the sell panel for a quote dialog, the
  // cleared funds records for a funds dialog, the batch file for a batch
  // dialog, which also replaces an idle one) is the view's part of open. The
  // hub saves the focus before opening the quote and funds windows and
  // restores it after any of them closes.
  virtual bool window_open(DeskWindow w) const = 0;
  virtual void forward(DeskWindow w, unsigned message, std::uintptr_t wparam, std::intptr_t lparam) = 0;
  virtual void open_window(DeskWindow w) = 0;
  virtual void close_window(DeskWindow w) = 0;
  // The batch dialog exists and runs a file.
  virtual bool batch_running() const = 0;
  // The parameter dialog, modal (its own save rules).
  virtual void open_params() = 0;
  // m_pLastFocus.
  virtual void save_focus() = 0;
  virtual void restore_focus() = 0;

  // The position-contract thread (DeskWorkers::start_position_contract).
  virtual void start_position_contract() = 0;
  // Re-logins after a reconnection, with the kept account and password.
  virtual void trader_login() = 0;
  virtual void md_login() = 0;
  virtual void resubscribe_quotes() = 0;
  // m_bRefreshRequested and the funds-refresh event.
  virtual void request_funds_refresh() = 0;
};

class CViewHub {
 public:
  static constexpr int kQueryTimeoutMs = 10000;

  // The chain's one-off switches ([COMM] WTCX and CJCX) are copied from
  // ctx.config when the hub is made (a new view reads them again).
  CViewHub(DeskContext& ctx, HubTarget& target);

  // Handles one desk window message; false for a message that is not the
  // desk's.
  bool dispatch(unsigned message, std::uintptr_t wparam, std::intptr_t lparam);
  // Watchdog of the outstanding query; call about once a second.
  void tick();

  // Query operations (each only when logged in).
  int QueryFunds();  // any thread
  void QueryPositions();
  void QueryOrders();
  void QueryInvestorFees();
  void query_trades();
  void query_trading_fees(char exchange);
  void query_shareholders();

  // The transfer windows call this when they send a request; only answers
  // that come while that request is the current one, in the same login, are
  // forwarded. An answer from before a (re)login is dropped.
  void transfer_requested();

  // UpdateCloseQuantity for one position.
  void UpdateCloseQuantity(const CKIRVQvexJQPositionField& position);

  bool orders_due() const { return m_bWTCX; }
  bool trades_due() const { return m_bCJCX; }
  // The answers the watched queries wait for, in message order.
  std::vector<unsigned> awaited() const;

 private:
  void on_login_done(std::uintptr_t w);
  void on_orders_ready(std::uintptr_t w);
  void on_trading_fees_ready(std::uintptr_t w);
  void on_reconnected(std::uintptr_t w);
  void forward_transfer(unsigned message, std::uintptr_t w, std::intptr_t l, bool ends);
  void send_fees_if_none();
  // Sets the watch for the answer message after a query was sent (result 0).
  void watch(unsigned answer, std::uintptr_t answer_w, int (CViewHub::*resend)(), int attempt = 1);
  void answered(unsigned message);
  int send_shareholders();
  int send_funds();
  int send_positions();
  int send_orders();
  int send_trades();
  int send_investor_fees();
  int send_fees_1();
  int send_fees_2();
  int send_fees(char exchange);
  bool logged_in() const;
  void refused(const char* what);
  std::int64_t now_ms() const;

  DeskContext& m_ctx;
  HubTarget& m_target;
  bool m_bWTCX;
  bool m_bCJCX;
  std::atomic<int> m_nFundsResult{0};

  struct Watch {
    std::uintptr_t answer_w = 0;
    std::int64_t deadline = 0;
    int attempt = 1;
    int (CViewHub::*resend)() = nullptr;
  };
  mutable std::mutex m_watchLock;
  std::map<unsigned, Watch> m_watches;  // by answer message

  int m_loginGeneration = 0;
  int m_transferGeneration = -1;  // the login of the pending transfer request
};

}  // namespace orv::desk::ui
