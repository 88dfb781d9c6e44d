// Internal. The order desk view CqjDeskToolView: the buy and sell order-entry
// panels, the places of the two order lists, the proportional layout of the
// desk's form, the view's hot keys, and the window every desk thread posts
// to. Its rules that need no window live in view_logic.h, order_send.h and
// entry_keys.h; the core is reached through the DeskContext.
//
// Thread contract: GUI thread, but for the DeskView members (refresh_order_row,
// trade_added, query_funds, contract_arrived, post), which any thread may call:
// they hand their work to the GUI thread and return at once.
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "desk_context.h"
#include "desk_view.h"
#include "desk_workers.h"
#include "dialog_logic.h"
#include "entry_edits.h"
#include "batch_dialog.h"
#include "funds_dialog.h"
#include "quote_panel_dialog.h"
#include "order_list_widgets.h"
#include "order_lists.h"
#include "order_send.h"
#include "view_hub.h"
#include "key_chain.h"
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
                        public orv::desk::ui::OrderListPort {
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
  QWidget* control(int id) const;
  wnd::WinEdit* edit(int id) const;
  CJgEdit* price_edit(int side) const { return side == 2 ? m_sellPrice : m_buyPrice; }
  wnd::WinList* cancel_list() const { return m_listCancel; }
  wnd::WinList* trade_list() const { return m_listTrade; }
  void set_hub(std::function<bool(UINT, WPARAM, LPARAM)> hub) { m_opt.hub = std::move(hub); }

  // Layout state, for the window's owner and tests.
  bool layout_done() const { return m_layoutDone; }
  QSize design_size() const { return m_design; }
  Edges stored_rect(int id) const;
  int stored_font(int id) const;
  int current_font(int id) const;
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
  int m_bBuyQtyTyped = 0, m_bSellQtyTyped = 0;
  int m_bBuyCodeShort = 0, m_bSellCodeShort = 0;
  int m_bQtyTouched = 0;  // the desk's quantity-touched flag
  std::atomic<int> m_bRefreshRequested{0};
  double m_dBuyPrice = 0, m_dSellPrice = 0;
  const orv::desk::QuoteRecord* m_pBuyQuote = nullptr;
  const orv::desk::QuoteRecord* m_pSellQuote = nullptr;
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

  // OrderListPort (GUI thread).
  int cancel(const CKIRVQvexJQOrderField& order) override;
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
  struct Panel {
    CDmEdit* code;
    CKpEdit* open_close;
    CJgEdit* price;
    CNEdit* qty;
    wnd::WinEdit* name;
    wnd::WinEdit* maximum;
  };
  Panel fields(int side) const;
  const orv::desk::QuoteRecord*& quote_of(int side) { return side == 2 ? m_pSellQuote : m_pBuyQuote; }
  int& qty_typed(int side) { return side == 2 ? m_bSellQtyTyped : m_bBuyQtyTyped; }
  int& code_short(int side) { return side == 2 ? m_bSellCodeShort : m_bBuyCodeShort; }

  void build_controls();
  void add_control(int id, QWidget* w, int x, int y, int cx, int cy);
  void first_layout();
  void relayout();
  void set_control_font(int id, int tenths);
  void fit_name(int id);
  void load_settings();
  void load_data_files();
  void save_data_files();
  void load_batch_records();

  void OnSelectSide(int side, int reason);
  void OnCodeChange(int side);
  void OnCodeKillFocus(int side);
  void OnMarketData(const orv::desk::QuoteRecord* rec, std::intptr_t lparam);
  void OnPriceChange(int side);
  void OnOpenCloseChange(int side);
  void OnQtyChange(int side);
  void OnMaxSetFocus(int side);
  void OnOrderListSetFocus();
  void OnFocusMove(bool next);
  void OnClearPrice();
  void OnSendOrder();
  void OnSpeakAlarm(WPARAM kind, LPARAM count);
  void OnContractArrived();
  void show_option_name(int side);
  void set_quote_on_price(int side);
  void show_name_of(int side, const CKIRVQvexJQSecurityField& sec, int decimals = 4);
  void clear_panel(int side, bool name_too);
  bool comm_failure(int side, bool focus_code);
  std::optional<CKIRVQvexJQSecurityField> find_security(const std::string& code) const;
  void show_status(const std::string& gbk_text);
  void to_frame(UINT msg, WPARAM w, LPARAM l);
  std::string text_of(int id) const;

  orv::desk::DeskContext& m_ctx;
  ViewOptions m_opt;
  wnd::WindowPort m_port;
  HotKeys m_hotKeys;
  PriceSettings m_priceSettings;

  CDmEdit* m_buyCode;
  CDmEdit* m_sellCode;
  CKpEdit* m_buyOpenClose;
  CKpEdit* m_sellOpenClose;
  CJgEdit* m_buyPrice;
  CJgEdit* m_sellPrice;
  CNEdit* m_buyQty;
  CNEdit* m_sellQty;
  wnd::WinEdit* m_buyName;
  wnd::WinEdit* m_sellName;
  wnd::WinEdit* m_maxBuy;
  wnd::WinEdit* m_maxSell;
  wnd::WinList* m_listCancel;
  wnd::WinList* m_listTrade;

  // Controls in template order, their template rectangles in pixels.
  std::vector<std::pair<int, QWidget*>> m_controls;
  std::map<int, QRect> m_template;
  // Layout.
  QSize m_design;
  float m_xRatio = 1, m_yRatio = 1;
  int m_fontLimit = 0;
  bool m_layoutDone = false;
  std::map<int, Edges> m_rects;
  std::map<int, int> m_fontSizes;
  std::map<int, int> m_nameFonts;  // the layout's size for each option-name field
  static constexpr int kMinNameFont = 70;  // tenths of a point

  orv::desk::ui::COrderListWidgets m_listWidgets;
  orv::desk::ui::COrderLists m_lists;
  std::unique_ptr<orv::desk::ui::CViewHub> m_hub;
  wnd::TimerSet m_timers;
  QPointer<CHqxxDlg> m_quoteDlg;
  QPointer<CZjGfDlg> m_fundsDlg;
  QPointer<CPlxdDlg> m_batchDlg;
  std::unique_ptr<orv::desk::DeskWorkers> m_workers;
  bool m_closed = false;
  bool m_filesLoaded = false;
  bool m_batchLoaded = false;
  // Records of the data files that belong to other investors or days' others,
  // written back unchanged at close.
  std::vector<orv::desk::TradeRecord> m_tradesAside;
  std::vector<CKIRVQvexJQOrderField> m_ordersOther;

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
