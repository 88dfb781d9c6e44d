// Public. The order desk view's message hub: one dispatch of the desk's
// window messages (desk_messages.h) to a narrow target the view implements.
// The account query chain those messages drive is the desk core's
// QueryChain (query_chain.h), which the hub owns: for each answer the hub
// does the windows' part (the frame's panes, the funds dialog, the lists,
// the panels' closable quantities) and calls the chain's step.
//
// No message box is shown on the caller's thread: the boxes go through
// HubTarget::post_message_box, which hands them to the GUI thread.
//
// Thread contract: dispatch() and every handler run on the GUI thread;
// chain().QueryFunds() may also be called from the funds-refresh thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "desk_messages.h"
#include "desk_records.h"
#include "query_chain.h"

namespace orv::desk {
class DeskContext;
}

namespace orv::desk::ui {

// The order entry panels as the hub sees them (side 1 buy, 2 sell).
struct PanelState {
  std::string code;        // code edit (1021 / 1038), GBK
  std::string open_close;  // open/close text (1128 / 1129), GBK: 开仓 or 平仓
  bool quantity_typed = false;  // typed by the investor: no suggestion replaces it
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
  // Every quote again after a market-data login: the quote map's codes and
  // the codes the panels show without a quote yet.
  virtual void resubscribe_quotes() = 0;
  // The trader login came back after a lost link: the order-entry panels
  // look up the codes they hold again.
  virtual void panels_after_relogin() {}
  // The funds or fee rows were answered: the panels' opening maxima are
  // worked out again from them.
  virtual void funds_or_fees_arrived() {}
  // m_bRefreshRequested and the funds-refresh event.
  virtual void request_funds_refresh() = 0;
};

class CViewHub : private QueryChainTarget {
 public:
  // The chain's one-off switches ([COMM] WTCX and CJCX) are copied from
  // ctx.config when the hub is made (a new view reads them again).
  CViewHub(DeskContext& ctx, HubTarget& target);

  // Handles one desk window message; false for a message that is not the
  // desk's.
  bool dispatch(unsigned message, std::uintptr_t wparam, std::intptr_t lparam);

  // The account query chain (its tick() is the view's 250 ms timer).
  QueryChain& chain() { return m_chain; }

  // The transfer windows call this when they send a request; only answers
  // that come while that request is the current one, in the same login, are
  // forwarded. An answer from before a (re)login is dropped.
  void transfer_requested();

  // UpdateCloseQuantity for one position.
  void UpdateCloseQuantity(const CKIRVQvexJQPositionField& position);

 private:
  // QueryChainTarget.
  void post_message_box(const std::string& gbk_text) override { m_target.post_message_box(gbk_text); }
  void pass(unsigned message, std::uintptr_t wparam) override { dispatch(message, wparam, 0); }
  void start_position_contract() override { m_target.start_position_contract(); }

  void on_orders_ready(std::uintptr_t w, bool steps);
  void on_reconnected(std::uintptr_t w, std::intptr_t l);
  void forward_transfer(unsigned message, std::uintptr_t w, std::intptr_t l, bool ends);

  DeskContext& m_ctx;
  HubTarget& m_target;
  QueryChain m_chain;

  int m_loginGeneration = 0;
  int m_transferGeneration = -1;  // the login of the pending transfer request
};

}  // namespace orv::desk::ui
