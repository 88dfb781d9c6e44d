// Internal. The order desk view CqjDeskToolView: the window every desk thread
// posts to and the one dispatch of the desk's window messages, the view's
// hot keys, the order send, the panel selection, the modeless windows, and
// the lifetime of the desk's data files and worker threads. Its two
// order-entry panels are CEntryPanel (entry_panel.h), its form and
// proportional layout CViewLayout (view_layout.h); its rules that need no
// window live in view_logic.h, order_send.h and entry_keys.h; the core is
// reached through the DeskContext.
//
// Thread contract: GUI thread, but for the DeskView members (refresh_order_row,
// trade_added, query_funds, contract_arrived, post), which any thread may call:
// they hand their work to the GUI thread and return at once.
#pragma once

#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <mutex>

#include "desk_context.h"
#include "desk_view.h"
#include "desk_workers.h"
#include "dialog_logic.h"
#include "entry_edits.h"
#include "entry_panel.h"
#include "batch_dialog.h"
#include "funds_dialog.h"
#include "quote_panel_dialog.h"
#include "order_list_widgets.h"
#include "order_lists.h"
#include "order_send.h"
#include "view_hub.h"
#include "key_chain.h"
#include "view_layout.h"
#include "view_logic.h"
#include "win_edit.h"
#include "win_list.h"
#include "timer_set.h"
#include "window_port.h"

namespace desk {

struct ViewOptions {
  int base_font = 120;        // tenths of a point, by screen width (the frame's rule)
  double screen_scale_x = 1.0;
  HWND frame = 0;             // the main frame's port: status, lock
  AlarmGate* alarms = nullptr;  // the frame's gate, released by the alarm handler
  // Answers the market-order confirmation (CWtqrDlg by default).
  std::function<bool(const ConfirmRequest&)> confirm;
  // Shows a send's or the view's message (CMsgDlg by default).
  std::function<void(const QString&)> message;
  // Sees every desk window message before the hub; true when it took it
  // (tests, and windows not hosted yet).
  std::function<bool(UINT, WPARAM, LPARAM)> hub;
  std::string api_version;  // the trader API's version text, for the activity log
};

class CqjDeskToolView : public QWidget,
                        public orv::desk::DeskView,
                        public EntryHost,
                        public wnd::KeyTranslator,
                        public orv::desk::ui::HubTarget,
                        public orv::desk::ui::OrderListPort,
                        public PanelHost {
 public:
  CqjDeskToolView(orv::desk::DeskContext& ctx, ViewOptions options, QWidget* parent = nullptr);
  ~CqjDeskToolView() override;

  // The first layout pass, the settings, the threads and the query chain.
  void OnInitialUpdate();
  // The close: threads, logouts (bounded wait), the trader API. Idempotent.
  void OnClose();

  // The one dispatch of the desk's window messages (posted to port()).
  void on_message(UINT msg, WPARAM wparam, LPARAM lparam);

  wnd::WindowPort& port() { return m_port; }
  // The query timer's period (the query ledger's tick), 0 when it does not
  // run; the ticks it has made.
  int query_tick_ms() const { return m_timers.interval(kQueryTimer); }
  int query_ticks() const { return m_queryTicks; }
  QWidget* control(int id) const;
  wnd::WinEdit* edit(int id) const;
  CJgEdit* price_edit(int side) const { return panel_of(side).price(); }
  wnd::WinList* cancel_list() const { return m_listCancel; }
  wnd::WinList* trade_list() const { return m_listTrade; }
  void set_hub(std::function<bool(UINT, WPARAM, LPARAM)> hub) { m_opt.hub = std::move(hub); }

  // Layout state, for the window's owner and tests.
  bool layout_done() const { return m_layout.done(); }
  QSize design_size() const { return m_layout.design_size(); }
  Edges stored_rect(int id) const { return m_layout.stored_rect(id); }
  int stored_font(int id) const { return m_layout.stored_font(id); }
  int current_font(int id) const { return m_layout.current_font(id); }
  // The desk threads the view has running.
  std::size_t worker_threads() const { return m_workers ? m_workers->thread_count() : 0; }

  // Order-entry state.
  int m_nActiveSide = 1;
  int m_nFocusField = 1;
  int m_bEnterSends = 0;
  int m_nLastOffset = 0;
  int m_nReorderSide = 0;
  int m_nReorderVolume = 0;
  int m_nTradingUnit = 100;
  int m_bQtyTouched = 0;  // the desk's quantity-touched flag
  std::atomic<int> m_bRefreshRequested{0};
  // Guarded: the saved focus may sit in a window that is gone by the time it
  // is restored.
  QPointer<QWidget> m_pLastFocus;

  // DeskView (any thread).
  void post(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) override;
  void refresh_order_row(const CKIRVQvexJQOrderField& order, int mode) override;
  void trade_added(const orv::desk::TradeRecord& trade) override;
  void query_funds() override;
  void contract_arrived(const CKIRVQvexJQSecurityField& security) override;

  // Rows handed over by the desk threads, taken on the GUI thread by the lists.
  std::vector<std::pair<CKIRVQvexJQOrderField, int>> take_order_rows();
  std::vector<orv::desk::TradeRecord> take_trades();

  // EntryHost (GUI thread).
  void post(const PostMsg& msg) override;
  void set_active_side(int side) override;
  void set_focus_field(int field) override;
  bool has_quote(int side) const override;
  void set_code_short(int side) override;
  void set_qty_typed(int side) override;
  void set_qty_touched() override { m_bQtyTouched = 1; }

  // PanelHost (GUI thread).
  int& qty_touched() override { return m_bQtyTouched; }
  void entry_focus(bool enter_sends, QWidget* field) override;
  void activate_side(int side) override { m_nActiveSide = side; }
  void set_trading_unit(int unit) override { m_nTradingUnit = unit; }
  void show_status(const std::string& gbk_text) override;
  void status_to_frame() override;
  void post_status() override;

  bool pre_translate(wnd::KeyMsg& msg) override;

  // The lists and the hub (null before OnInitialUpdate).
  orv::desk::ui::COrderLists& lists() { return m_lists; }
  orv::desk::ui::CViewHub* hub() const { return m_hub.get(); }

  // HubTarget (GUI thread; post_message_box any thread).
  void post_message_box(const std::string& gbk_text) override;
  void post_to_frame(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) override;
  void fill_order_lists() override { m_lists.OnOrdersReady(); }
  void fill_option_names() override { m_lists.OnSecuritiesReady(); }
  void order_list_action(int action) override { m_lists.OnOrderListAction(action); }
  orv::desk::ui::PanelState panel(int side) const override;
  void set_max_quantity(int side, int quantity) override;
  void set_quantity(int side, int quantity) override;
  void entry_message(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) override;
  bool window_open(orv::desk::ui::DeskWindow w) const override;
  void forward(orv::desk::ui::DeskWindow w, unsigned message, std::uintptr_t wparam, std::intptr_t lparam) override;
  void open_window(orv::desk::ui::DeskWindow w) override;
  void close_window(orv::desk::ui::DeskWindow w) override;
  bool batch_running() const override { return m_ctx.plxd_running.load() != 0; }
  void open_params() override;
  CHqxxDlg* quote_dialog() const { return m_quoteDlg; }
  CZjGfDlg* funds_dialog() const { return m_fundsDlg; }
  CPlxdDlg* batch_dialog() const { return m_batchDlg; }
  void save_focus() override;
  void restore_focus() override;
  void start_position_contract() override;
  void trader_login() override;
  void md_login() override;
  void resubscribe_quotes() override;
  void request_funds_refresh() override;
  void panels_after_relogin() override;
  void funds_or_fees_arrived() override;

  // OrderListPort (GUI thread).
  int cancel(const CKIRVQvexJQOrderField& order, const orv::desk::CancelSight& seen) override;
  void post_list_action(int action) override;
  bool cancel_list_has_focus() const override { return m_nFocusField == 5; }
  void focus_cancel_list() override;
  std::string code_text(int side) const override;
  void set_code_text(int side, const std::string& code) override;
  void focus_control(int id) override;

  // The view's "编辑" menu: cut, copy and paste on the field that has the
  // focus, each enabled only when it can act. The caller owns the menu.
  std::unique_ptr<QMenu> make_edit_menu();

 protected:
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* obj, QEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  // On activation the field that last had the focus gets it back.
  void changeEvent(QEvent* e) override;

 private:
  CEntryPanel& panel_of(int side) const { return side == 2 ? *m_sell : *m_buy; }

  void load_settings();
  void load_data_files();
  void save_data_files();
  void tell_file_trouble(const std::vector<std::pair<std::string, std::string>>& notices_and_errors);
  void load_batch_records();

  void OnSelectSide(int side, int reason);
  void OnMarketData(const orv::desk::QuoteRecord* rec, std::intptr_t lparam);
  void OnOrderListSetFocus(bool by_click);
  void OnFocusMove(bool next);
  void OnClearPrice();
  void OnSendOrder();
  void OnSpeakAlarm(WPARAM kind, LPARAM count);
  void OnShowLastMessage();
  void OnContractArrived();
  void to_frame(UINT msg, WPARAM w, LPARAM l);

  orv::desk::DeskContext& m_ctx;
  ViewOptions m_opt;
  wnd::WindowPort m_port;
  HotKeys m_hotKeys;
  PriceSettings m_priceSettings;

  // Owned here, not by the form: they go with the view's members, so when
  // the form's base destructor moves the focus no field calls a panel.
  std::unique_ptr<CEntryPanel> m_buy;
  std::unique_ptr<CEntryPanel> m_sell;
  wnd::WinList* m_listCancel;
  wnd::WinList* m_listTrade;
  CViewLayout m_layout;

  orv::desk::ui::COrderListWidgets m_listWidgets;
  orv::desk::ui::COrderLists m_lists;
  std::unique_ptr<orv::desk::ui::CViewHub> m_hub;
  wnd::TimerSet m_timers;
  static constexpr UINT kQueryTimer = 1;
  int m_queryTicks = 0;
  QPointer<CHqxxDlg> m_quoteDlg;
  QPointer<CZjGfDlg> m_fundsDlg;
  QPointer<CPlxdDlg> m_batchDlg;
  std::unique_ptr<orv::desk::DeskWorkers> m_workers;
  bool m_closed = false;
  bool m_filesLoaded = false;
  bool m_batchLoaded = false;
  // The day's records of other investors in the data files, written back
  // unchanged at close.
  std::vector<orv::desk::TradeRecord> m_tradesAside;
  std::vector<CKIRVQvexJQOrderField> m_ordersOther;
  // Where the close writes .\cj.dat and .\cjwt.dat: the files themselves,
  // their siblings when they were refused at load, "" for neither; and the
  // siblings taken in at load, removed once the files hold their records.
  std::string m_tradesPath, m_ordersPath;
  std::string m_tradesMerged, m_ordersMerged;

  std::mutex m_handoff;
  std::vector<std::pair<CKIRVQvexJQOrderField, int>> m_orderRows;
  std::vector<orv::desk::TradeRecord> m_trades;
  std::vector<CKIRVQvexJQSecurityField> m_contracts;
};

// The view's own window messages for the hand-overs from desk threads.
constexpr UINT WM_VIEW_ORDER_ROWS = 0x0400 + 200;
constexpr UINT WM_VIEW_TRADES = 0x0400 + 201;
constexpr UINT WM_VIEW_CONTRACTS = 0x0400 + 202;

}  // namespace desk
