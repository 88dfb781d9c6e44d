#include "order_desk_view.h"

#include <QApplication>
#include <algorithm>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QResizeEvent>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "desk_bind.h"
#include "desk_dialogs.h"
#include "desk_files.h"
#include "dialog_ports.h"
#include "frame_logic.h"
#include "param_dialog.h"
#include "desk_messages.h"
#include "desk_util.h"
#include "gbk.h"
#include "gbk_text.h"
#include "hub_boxes.h"
#include "order_send.h"
#include "text_file.h"
#include "trader_adapter.h"
#include "trader_spi.h"
#include "vk_codes.h"

namespace desk {

using namespace orv::desk;

namespace {

UINT message_of(Post p) {
  switch (p) {
    case Post::OrderListAction: return WM_ORDER_LIST_ACTION;
    case Post::ClearPrice: return WM_CLEAR_PRICE;
    case Post::FocusNext: return WM_FOCUS_NEXT;
    case Post::FocusPrev: return WM_FOCUS_PREV;
    case Post::SelectSide: return WM_SELECT_SIDE;
    case Post::SendOrder: return WM_SEND_ORDER;
    case Post::SkipFeeQuery: return WM_SKIP_FEE_QUERY;
    case Post::BatchOrders: return WM_BATCH_ORDERS;
    case Post::OpenFunds: return WM_OPEN_FUNDS;
    case Post::OpenParams: return WM_OPEN_PARAMS;
    case Post::OpenQuote: return WM_OPEN_QUOTE;
    case Post::LockScreen: return WM_LOCK_SCREEN;
    case Post::ShowLastMessage: return WM_SHOW_LAST_MESSAGE;
  }
  return 0;
}

}  // namespace

CqjDeskToolView::CqjDeskToolView(DeskContext& ctx, ViewOptions options, QWidget* parent)
    : QWidget(parent),
      m_ctx(ctx),
      m_opt(std::move(options)),
      m_port([this](UINT msg, WPARAM w, LPARAM l) { on_message(msg, w, l); }),
      m_layout(m_opt.base_font, m_opt.screen_scale_x),
      m_listWidgets(nullptr, nullptr),
      m_lists(ctx.orders, ctx.securities, *this, &m_listWidgets),
      m_timers([this](UINT id) {
        if (id != kQueryTimer || !m_hub) return;
        ++m_queryTicks;
        m_hub->chain().tick();
      }) {
  if (!m_opt.confirm) {
    m_opt.confirm = [this](const ConfirmRequest& r) {
      CWtqrDlg dlg(this);
      dlg.m_strDirection = QString::fromStdString(r.direction);
      dlg.m_strCode = QString::fromStdString(r.code);
      dlg.m_strPrice = QString::fromStdString(r.price);
      dlg.m_nVolume = r.quantity;
      dlg.m_nDefaultButton = r.mode;
      return dlg.do_modal() == IDOK;
    };
  }
  if (!m_opt.message) m_opt.message = [this](const QString& t) { show_message(this, t); };
  m_buy = std::make_unique<CEntryPanel>(m_ctx, *this, 1, this);
  m_sell = std::make_unique<CEntryPanel>(m_ctx, *this, 2, this);
  m_listCancel = new wnd::WinList(this);
  m_listTrade = new wnd::WinList(this);
  m_layout.build(this, *m_buy, *m_sell, m_listCancel, m_listTrade);
  resize(m_layout.template_size());
  for (int id : {kBuyName, kSellName})
    connect(edit(id), &QLineEdit::textChanged, this, [this, id] { m_layout.fit_name(id); });
  m_listCancel->installEventFilter(this);
  m_listWidgets.set_lists(m_listCancel, m_listTrade);
  m_listWidgets.on_cancel_double_click([this] { m_lists.OnOrderListDblClk(); });
}

CqjDeskToolView::~CqjDeskToolView() {
  OnClose();
  // The base destructor hides the children and moves the focus: no handler
  // of this (already destroyed) class may run then. The panels go with the
  // members, and their connections with them.
  for (int id : {kBuyName, kSellName}) edit(id)->disconnect(this);
  m_listCancel->removeEventFilter(this);
}

QWidget* CqjDeskToolView::control(int id) const { return m_layout.control(id); }

wnd::WinEdit* CqjDeskToolView::edit(int id) const { return qobject_cast<wnd::WinEdit*>(control(id)); }

void CqjDeskToolView::resizeEvent(QResizeEvent* e) {
  if (!m_layout.done()) return;  // before the first pass nothing is done
  QWidget::resizeEvent(e);
  m_layout.relayout(size(), logicalDpiY());
  m_listCancel->fit_columns();
  m_listTrade->fit_columns();
}

// ---- start and close ----

void CqjDeskToolView::load_settings() {
  const DeskConfig& c = m_ctx.config;
  m_hotKeys.k_buy = c.k_buy.code;
  m_hotKeys.k_sell = c.k_sell.code;
  m_hotKeys.k_cancel = c.k_cancel.code;
  m_hotKeys.allcdkey = c.allcdkey.code;
  m_hotKeys.allcdkey1 = c.allcdkey1.code;
  m_hotKeys.wtkscd_all = c.wtkscd_all.code;
  m_hotKeys.wtkscd_last = c.wtkscd_last.code;
  m_hotKeys.kssxkwtsl = c.kssxkwtsl.code;
  m_hotKeys.price_up_key = c.price_up_key.code;
  m_hotKeys.price_down_key = c.price_down_key.code;
  m_hotKeys.ztjwt_key = c.ztjwt_key.code;
  m_hotKeys.dtjwt_key = c.dtjwt_key.code;
  m_hotKeys.deleteonechar = c.deleteonechar.code;
  m_priceSettings.backspace_onechar = c.backspace_onechar;
  m_priceSettings.swjgzjfswt = c.swjgzjfswt != 0;
  m_priceSettings.mrjgts = c.mrjgts;
  m_priceSettings.mcjgts = c.mcjgts;
  m_priceSettings.bljgxsws = c.bljgxsws;
  m_priceSettings.xshmxs = c.xshmxs != 0;
  m_priceSettings.xs0xs = c.xs0xs;
  m_priceSettings.xs1xs = c.xs1xs;
  m_priceSettings.xs2xs = c.xs2xs;
  m_buy->attach(this, &m_hotKeys, &m_priceSettings);
  m_sell->attach(this, &m_hotKeys, &m_priceSettings);
}

void CqjDeskToolView::OnInitialUpdate() {
  if (m_layout.done()) return;
  m_layout.first_pass(size());
  load_view_settings(m_ctx.config, m_ctx.clock().now(), m_ctx.clock().counter_frequency());
  load_settings();
  m_buy->code()->setFocus(Qt::OtherFocusReason);  // the form's first tab stop
  m_ctx.log(m_ctx.stamp() + GBK(" 程序启动[") + m_ctx.disk_serial + "][" + m_opt.api_version + "].\r\n");
  const DeskConfig& c = m_ctx.config;
  m_lists.set_limits({c.cdxssl, c.cjxssl, c.wkcwtfhwz, c.wkcwtgjmmbz});
  m_listWidgets.fit_columns();
  m_hub = std::make_unique<orv::desk::ui::CViewHub>(m_ctx, *this);
  // The query ledger's clock (silent queries, owed queries at their pace):
  // a quarter second, so that an owed query goes out soon after the link
  // takes it.
  m_timers.set_timer(kQueryTimer, 250);
  m_workers = std::make_unique<DeskWorkers>(m_ctx, *this);
  m_workers->start_log();
  // A login was accepted: a link lost since (the trading link, or the query
  // link that refuses the first query) comes back by itself, and what the
  // start sends is made once it has.
  if (!m_ctx.state || (!m_ctx.requests.logged_in() && m_ctx.td_logins.load() == 0)) return;
  load_data_files();
  if (m_ctx.state->m_pTradeSpi) m_ctx.state->m_pTradeSpi->set_view(this);
  m_ctx.md.set_view(this);
  // Refused, the query is owed and the start goes on: the chain runs to its
  // end once the link takes it. The box comes last, so that the start does
  // not wait for the trader to close it.
  const bool refused = m_hub->chain().start() < 0;
  m_workers->start_refresh();
  load_batch_records();
  if (refused)
    m_opt.message(QString::fromStdString(
        from_gbk(m_ctx.stamp()) + "," + "登录失败[查询股东账号出错]，请重新登录！\r\n"));
}

void CqjDeskToolView::OnClose() {
  if (m_closed) return;
  m_closed = true;
  m_timers.kill_timer(kQueryTimer);
  // A basket's runner sends through the trader API: it ends before the API
  // goes, and its last counts are in the batch records saved below.
  if (m_batchDlg) m_batchDlg->finish_basket();
  if (m_workers) m_workers->stop();
  if (m_ctx.md.api()) m_ctx.md.logout(m_ctx.account);
  if (m_ctx.state) {
    if (m_ctx.requests.logged_in()) {
      m_ctx.requests.logout(m_ctx.account);
      // Bounded: a front that never answers must not keep the desk open.
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      while (m_ctx.state->m_bLoggedIn.load() && std::chrono::steady_clock::now() < end)
        QThread::msleep(50);
      if (m_ctx.state->m_bLoggedIn.load())
        m_ctx.log(m_ctx.stamp() + " " + GBK("退出时等待登出应答超时(3秒)") + "\r\n");
    }
    if (m_ctx.state->m_pTradeSpi) m_ctx.state->m_pTradeSpi->set_view(nullptr);
  }
  m_ctx.md.set_view(nullptr);
  TdReleaseApi(m_ctx);  // no trader callback after this
  save_data_files();
  delete m_fundsDlg.data();
  delete m_quoteDlg.data();
  delete m_batchDlg.data();
  // The writer has ended: the last lines go straight to the file, after all it wrote.
  const bool started = m_workers != nullptr;
  m_workers.reset();
  if (!started) return;
  std::string tail;
  const std::string day = m_ctx.clock().now().ymd();
  for (const LatencyStat& s : m_ctx.latency.snapshot()) tail += to_gbk(latency_line(day, s));
  tail += m_ctx.stamp() + GBK(" 程序退出[") + m_ctx.disk_serial + "].\r\n";
  // As the writer opened it: a FIFO planted there must not hold the close.
  orv::desk::AppendFile mlog;
  if (mlog.open(m_ctx.path(".\\log\\mlog.txt"))) mlog.write_now(tail);
}

void CqjDeskToolView::load_data_files() {
  const std::string user = m_ctx.state->user_id();
  const std::string day = m_ctx.trading_day();
  orv::desk::ui::TradeFile tf = orv::desk::ui::load_trade_file(m_ctx.path(".\\cj.dat"), user, day);
  for (const TradeRecord& t : tf.trades) m_ctx.trades.append(t, true);  // the spi hands them to the lists
  m_tradesAside = std::move(tf.aside);
  m_tradesPath = std::move(tf.save_path);
  m_tradesMerged = std::move(tf.merged);
  orv::desk::ui::OrderFile of = orv::desk::ui::load_order_file(m_ctx.path(".\\cjwt.dat"), m_ctx.account, user, day);
  // The file holds list 1017 from its top row (the newest) down. Each record
  // goes to the head of the order list, so the list ends oldest first as
  // ever; each row goes below the ones before it, so the rows come back in
  // the order they were shown and the row limit drops the oldest first.
  for (const CKIRVQvexJQOrderField& o : of.orders) {
    m_ctx.orders.prepend_reloaded(o);
    m_lists.UpdateTradeRow(o, 0);
  }
  m_ordersOther = std::move(of.others);
  m_ordersPath = std::move(of.save_path);
  m_ordersMerged = std::move(of.merged);
  for (const std::string& t : {tf.taken_in, of.taken_in})
    if (!t.empty()) m_ctx.log(m_ctx.stamp() + " " + to_gbk(t) + "\r\n");
  tell_file_trouble({{tf.notice, tf.error}, {of.notice, of.error}});
  m_filesLoaded = true;
}

// Once a run, in the log and the status pane: which data file is refused and
// what the trader can do about it.
void CqjDeskToolView::tell_file_trouble(const std::vector<std::pair<std::string, std::string>>& notices_and_errors) {
  std::string shown;
  for (const auto& [notice, error] : notices_and_errors) {
    if (notice.empty() && error.empty()) continue;
    std::string line = to_gbk(notice);
    if (!error.empty()) line += (line.empty() ? "" : " ") + ("[" + error + "]");
    m_ctx.log(m_ctx.stamp() + " " + line + "\r\n");
    if (!notice.empty()) shown += (shown.empty() ? "" : " ") + to_gbk(notice);
  }
  if (shown.empty()) return;
  m_ctx.set_last_message(m_ctx.stamp() + " " + shown + "\r\n");
  post_status();
}

// The batch files run today: a restart resumes each after the lines it has
// done instead of sending them again.
void CqjDeskToolView::load_batch_records() {
  orv::desk::ui::BatchFile bf = orv::desk::ui::load_batch_file(m_ctx.path(".\\plxd.dat"), m_ctx.clock().now().ymd());
  if (bf.refused) {
    tell_file_trouble({{bf.notice, bf.error}});
    m_ctx.plxd_files.block_baskets(bf.error);
  } else if (!bf.error.empty()) {
    m_ctx.log(m_ctx.stamp() + " " + bf.error + "\r\n");
  }
  m_ctx.plxd_files.replace(std::move(bf.records));
  m_batchLoaded = !bf.refused;
}

void CqjDeskToolView::save_data_files() {
  std::string error;
  // Never logged in here, or a file refused at load: the files stay as they are.
  if (m_filesLoaded && !m_ordersPath.empty()) {
    std::vector<CKIRVQvexJQOrderField> newest_first = m_ctx.orders.snapshot();
    std::reverse(newest_first.begin(), newest_first.end());
    if (!orv::desk::ui::save_order_file(m_ordersPath, m_lists.trade_rows_for_file(), newest_first, m_ordersOther,
                                        m_ctx.trading_day(), error, m_ordersMerged))
      m_ctx.log(m_ctx.stamp() + " " + error + "\r\n");
  }
  // Only over a file this run has read: records it never saw are not dropped.
  if (m_batchLoaded && !orv::desk::ui::save_batch_file(m_ctx.path(".\\plxd.dat"), m_ctx.plxd_files.snapshot(), error))
    m_ctx.log(m_ctx.stamp() + " " + error + "\r\n");
  if (m_filesLoaded && !m_tradesPath.empty() &&
      !orv::desk::ui::save_trade_file(m_tradesPath, m_ctx.trades.snapshot(), m_tradesAside, error, m_tradesMerged))
    m_ctx.log(m_ctx.stamp() + " " + error + "\r\n");
}

// ---- DeskView: any thread ----

void CqjDeskToolView::post(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) {
  wnd::post_message(m_port.hwnd(), message, wparam, lparam);
}

void CqjDeskToolView::refresh_order_row(const CKIRVQvexJQOrderField& order, int mode) {
  {
    std::lock_guard<std::mutex> lock(m_handoff);
    m_orderRows.emplace_back(order, mode);
  }
  post(WM_VIEW_ORDER_ROWS, 0, 0);
}

void CqjDeskToolView::trade_added(const TradeRecord& trade) {
  {
    std::lock_guard<std::mutex> lock(m_handoff);
    m_trades.push_back(trade);
  }
  post(WM_VIEW_TRADES, 0, 0);
}

void CqjDeskToolView::query_funds() {
  if (m_hub)
    m_hub->chain().QueryFunds();
  else
    TdQryTradingAccount(m_ctx);
}

void CqjDeskToolView::contract_arrived(const CKIRVQvexJQSecurityField& security) {
  {
    std::lock_guard<std::mutex> lock(m_handoff);
    m_contracts.push_back(security);
  }
  post(WM_VIEW_CONTRACTS, 0, 0);
}

std::vector<std::pair<CKIRVQvexJQOrderField, int>> CqjDeskToolView::take_order_rows() {
  std::lock_guard<std::mutex> lock(m_handoff);
  return std::exchange(m_orderRows, {});
}

std::vector<TradeRecord> CqjDeskToolView::take_trades() {
  std::lock_guard<std::mutex> lock(m_handoff);
  return std::exchange(m_trades, {});
}

// ---- EntryHost and PanelHost ----

void CqjDeskToolView::post(const PostMsg& msg) {
  post(message_of(msg.what), static_cast<std::uintptr_t>(msg.wparam), msg.lparam);
}

void CqjDeskToolView::set_active_side(int side) { m_nActiveSide = side; }
void CqjDeskToolView::set_focus_field(int field) { m_nFocusField = field; }
bool CqjDeskToolView::has_quote(int side) const { return panel_of(side).quote() != nullptr; }
void CqjDeskToolView::set_code_short(int side) { panel_of(side).m_bCodeShort = 1; }
void CqjDeskToolView::set_qty_typed(int side) { panel_of(side).m_bQtyTyped = 1; }

void CqjDeskToolView::entry_focus(bool enter_sends, QWidget* field) {
  m_bEnterSends = enter_sends ? 1 : 0;
  m_pLastFocus = field;
}

void CqjDeskToolView::show_status(const std::string& gbk_text) {
  // Stamped as the callbacks' messages are, and shown (wparam 1), not only kept.
  m_ctx.set_last_message(m_ctx.stamp() + " " + gbk_text + "\r\n");
  to_frame(WM_SHOW_STATUS, 1, 0);
}

void CqjDeskToolView::status_to_frame() { to_frame(WM_SHOW_STATUS, 0, 0); }

void CqjDeskToolView::post_status() { post(WM_SHOW_STATUS, 0, 0); }

bool CqjDeskToolView::pre_translate(wnd::KeyMsg& msg) {
  ViewKeyState st;
  st.focus_field = m_nFocusField;
  st.enter_sends = m_bEnterSends != 0;
  st.batch_mode = m_ctx.config.batch_mode();
  const ViewKeyResult r = view_key(msg, st, m_hotKeys);
  if (r.refresh_request) {
    m_bRefreshRequested = 1;
    m_ctx.refresh_event.set();
    m_ctx.query_busy = 0;
  }
  for (const PostMsg& p : r.posts) post(p);
  msg.vk = r.vk;
  return r.consumed;
}

// ---- the dispatch ----

void CqjDeskToolView::to_frame(UINT msg, WPARAM w, LPARAM l) {
  if (m_opt.frame) wnd::post_message(m_opt.frame, msg, w, l);
}

void CqjDeskToolView::on_message(UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_VIEW_ORDER_ROWS:
      for (const auto& [order, mode] : take_order_rows()) m_lists.refresh_order_row(order, mode);
      return;
    case WM_VIEW_TRADES:
      for (const TradeRecord& t : take_trades()) m_lists.trade_added(t);
      return;
    case WM_VIEW_CONTRACTS: OnContractArrived(); return;
    default: break;
  }
  // The funds answer ends a requested refresh, so the after-report selection
  // of the sell panel works again.
  if (msg == WM_FUNDS_READY) m_bRefreshRequested = 0;
  if (m_opt.hub && m_opt.hub(msg, wparam, lparam)) return;
  if (m_hub && m_hub->dispatch(msg, wparam, lparam)) return;
  entry_message(msg, wparam, lparam);
}

void CqjDeskToolView::entry_message(unsigned msg, std::uintptr_t wparam, std::intptr_t lparam) {
  switch (msg) {
    case WM_SELECT_SIDE:
      OnSelectSide(wparam == kSelectBuyPanel ? 1 : 2, static_cast<int>(lparam));
      return;
    case WM_MARKET_DATA: OnMarketData(reinterpret_cast<const QuoteRecord*>(wparam), lparam); return;
    case WM_FOCUS_NEXT: OnFocusMove(true); return;
    case WM_FOCUS_PREV: OnFocusMove(false); return;
    case WM_CLEAR_PRICE: OnClearPrice(); return;
    case WM_SEND_ORDER: OnSendOrder(); return;
    case WM_SPEAK_ALARM: OnSpeakAlarm(wparam, lparam); return;
    case WM_SHOW_LAST_MESSAGE: OnShowLastMessage(); return;
    // Without the hub (before the view is shown) these go to the frame.
    case WM_SHOW_STATUS:
    case WM_FUNDS_READY:
    case WM_LOCK_SCREEN: to_frame(msg, wparam, lparam); return;
    default: return;
  }
}

// ---- HubTarget and OrderListPort ----

void CqjDeskToolView::post_message_box(const std::string& gbk_text) {
  orv::desk::ui::post_desk_message(this, gbk_text);
}

void CqjDeskToolView::post_to_frame(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) {
  to_frame(message, wparam, lparam);
}

orv::desk::ui::PanelState CqjDeskToolView::panel(int side) const { return panel_of(side).state(); }

void CqjDeskToolView::set_max_quantity(int side, int quantity) { panel_of(side).set_maximum(quantity); }

void CqjDeskToolView::set_quantity(int side, int quantity) { panel_of(side).set_quantity(quantity); }

void CqjDeskToolView::save_focus() { m_pLastFocus = QApplication::focusWidget(); }

void CqjDeskToolView::restore_focus() {
  if (m_pLastFocus) m_pLastFocus->setFocus(Qt::OtherFocusReason);
}

void CqjDeskToolView::start_position_contract() {
  if (m_workers) m_workers->start_position_contract();
}

void CqjDeskToolView::trader_login() { TdLogin(m_ctx, m_ctx.account, m_ctx.password); }

void CqjDeskToolView::md_login() { m_ctx.md.login(m_ctx.account, m_ctx.password); }

void CqjDeskToolView::resubscribe_quotes() {
  m_ctx.md.for_each_key([this](const std::string& code, char exch) { m_ctx.md.subscribe(code, exch); });
  // A code asked for while the link was down has no quote record yet.
  m_buy->request_quote();
  m_sell->request_quote();
}

void CqjDeskToolView::panels_after_relogin() {
  m_buy->after_relogin();
  m_sell->after_relogin();
}

void CqjDeskToolView::funds_or_fees_arrived() {
  m_buy->refigure_opening();
  m_sell->refigure_opening();
}

void CqjDeskToolView::request_funds_refresh() {
  m_bRefreshRequested = 1;
  m_ctx.refresh_event.set();
}

bool CqjDeskToolView::window_open(orv::desk::ui::DeskWindow w) const {
  using orv::desk::ui::DeskWindow;
  return (w == DeskWindow::Quote && m_quoteDlg) || (w == DeskWindow::Funds && m_fundsDlg) ||
         (w == DeskWindow::Batch && m_batchDlg);
}

void CqjDeskToolView::forward(orv::desk::ui::DeskWindow w, unsigned message, std::uintptr_t wparam,
                              std::intptr_t lparam) {
  using orv::desk::ui::DeskWindow;
  if (w == DeskWindow::Quote && m_quoteDlg) wnd::post_message(m_quoteDlg->port().hwnd(), message, wparam, lparam);
  if (w == DeskWindow::Funds && m_fundsDlg) m_fundsDlg->desk_message(message);
}

void CqjDeskToolView::open_window(orv::desk::ui::DeskWindow w) {
  using orv::desk::ui::DeskWindow;
  if (w == DeskWindow::Quote) {
    if (!m_quoteDlg) {
      m_quoteDlg = new CHqxxDlg(desk_quote_ports(m_ctx), [this] { post(WM_QUOTE_DLG_CLOSED, 0, 0); }, this);
      m_quoteDlg->create_modeless();
      QuoteRecord q{};
      if (m_ctx.md.copy_quote(m_buy->quote(), q) || m_ctx.md.copy_quote(m_sell->quote(), q)) m_quoteDlg->SetQuote(q);
    }
    m_quoteDlg->show();
    m_quoteDlg->raise();
  } else if (w == DeskWindow::Funds) {
    if (!m_fundsDlg) {
      FundsPorts ports = desk_funds_ports(
          m_ctx, [this] { m_hub ? (void)m_hub->chain().QueryFunds() : (void)TdQryTradingAccount(m_ctx); },
          [this] {
            if (m_hub) m_hub->chain().QueryOrders();
          });
      ports.transfer.transfer_requested = [this] {
        if (m_hub) m_hub->transfer_requested();
      };
      m_fundsDlg = new CZjGfDlg(std::move(ports), [this] { post(WM_FUNDS_DLG_CLOSED, 0, 0); }, this);
      m_fundsDlg->create_modeless();
    }
    m_fundsDlg->show();
    m_fundsDlg->raise();
  } else if (w == DeskWindow::Batch) {
    // The hub opens it only while no basket runs: an idle one is replaced.
    if (m_batchDlg) m_batchDlg->deleteLater();
    m_batchDlg = new CPlxdDlg(m_ctx, [this] { post(WM_BATCH_DLG_CLOSED, 0, 0); }, this);
    m_batchDlg->create_modeless();
    m_batchDlg->show();
    m_batchDlg->raise();
  }
}

void CqjDeskToolView::close_window(orv::desk::ui::DeskWindow w) {
  using orv::desk::ui::DeskWindow;
  // A nested message box may still run inside the window: delete it later.
  if (w == DeskWindow::Quote && m_quoteDlg) m_quoteDlg->deleteLater();
  if (w == DeskWindow::Funds && m_fundsDlg) m_fundsDlg->deleteLater();
  if (w == DeskWindow::Quote) m_quoteDlg = nullptr;
  if (w == DeskWindow::Funds) m_fundsDlg = nullptr;
  if (w == DeskWindow::Batch && m_batchDlg) m_batchDlg->deleteLater();
  if (w == DeskWindow::Batch) m_batchDlg = nullptr;
}

void CqjDeskToolView::open_params() {
  if (!run_param_dialog(this, m_ctx.config)) return;
  m_ctx.log(strf("%s %s%d\r\n", m_ctx.stamp().c_str(), GBK("当前自成交检查标志："), m_ctx.config.SelfDealCheck));
  if (m_ctx.state) m_ctx.state->reopen_error_log();
  load_settings();
}

int CqjDeskToolView::cancel(const CKIRVQvexJQOrderField& order, const CancelSight& seen) {
  return m_ctx.requests.cancel(order, seen);
}

void CqjDeskToolView::post_list_action(int action) { post(WM_ORDER_LIST_ACTION, action, 0); }

void CqjDeskToolView::focus_cancel_list() {
  m_nFocusField = 5;
  m_listCancel->setFocus(Qt::OtherFocusReason);
}

std::string CqjDeskToolView::code_text(int side) const { return panel_of(side).code()->text().toStdString(); }

void CqjDeskToolView::set_code_text(int side, const std::string& code) {
  panel_of(side).code()->set_text(QString::fromStdString(code));
}

std::unique_ptr<QMenu> CqjDeskToolView::make_edit_menu() {
  auto menu = std::make_unique<QMenu>(QString::fromUtf8("编辑"), this);
  QPointer<QLineEdit> edit = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  if (edit && !isAncestorOf(edit)) edit = nullptr;
  const bool writable = edit && !edit->isReadOnly();
  const bool selected = edit && edit->hasSelectedText() && edit->echoMode() == QLineEdit::Normal;
  QAction* cut = menu->addAction(QString::fromUtf8("剪切"), [edit] { if (edit) edit->cut(); });
  cut->setEnabled(writable && selected);
  QAction* copy = menu->addAction(QString::fromUtf8("复制"), [edit] { if (edit) edit->copy(); });
  copy->setEnabled(selected);
  QAction* paste = menu->addAction(QString::fromUtf8("粘贴"), [edit] { if (edit) edit->paste(); });
  paste->setEnabled(writable && !QApplication::clipboard()->text().isEmpty());
  return menu;
}

void CqjDeskToolView::contextMenuEvent(QContextMenuEvent* e) {
  const std::unique_ptr<QMenu> menu = make_edit_menu();
  menu->exec(e->globalPos());
}

void CqjDeskToolView::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::ActivationChange && isActiveWindow() && m_pLastFocus)
    m_pLastFocus->setFocus(Qt::ActiveWindowFocusReason);
}

bool CqjDeskToolView::eventFilter(QObject* obj, QEvent* e) {
  if (obj == m_listCancel && e->type() == QEvent::FocusIn)
    OnOrderListSetFocus(static_cast<QFocusEvent*>(e)->reason() == Qt::MouseFocusReason);
  return QWidget::eventFilter(obj, e);
}

void CqjDeskToolView::OnOrderListSetFocus(bool by_click) {
  m_nFocusField = 5;
  m_listCancel->setAttribute(Qt::WA_InputMethodEnabled, false);
  if (m_listCancel->item_count() == 0) {
    // Nothing to cancel: on to the next tab stop, once this focus change is over.
    QMetaObject::invokeMethod(this, [this] {
      if (m_listCancel->hasFocus()) m_buy->code()->setFocus(Qt::TabFocusReason);
    }, Qt::QueuedConnection);
    return;
  }
  const int row = std::max(m_listCancel->selected_row(), 0);
  m_listCancel->select_row(row, true);
  // A click's rows stay under the pointer (the click then selects its own
  // row); a key shows the row that Enter would cancel.
  if (!by_click) m_listCancel->show_row(row);
}

// ---- order entry ----

void CqjDeskToolView::focus_control(int id) {
  if (QWidget* w = control(id)) w->setFocus(Qt::OtherFocusReason);
}

void CqjDeskToolView::OnMarketData(const QuoteRecord* rec, std::intptr_t lparam) {
  // The open quote panel follows the stream; it keeps only its own contract.
  if (m_quoteDlg)
    wnd::post_message(m_quoteDlg->port().hwnd(), WM_QUOTE_UPDATE, reinterpret_cast<std::uintptr_t>(rec), lparam);
  QuoteRecord q{};
  if (!m_ctx.md.copy_quote(rec, q)) return;
  const std::string id = field(q.SecurityID);
  m_buy->take_quote(rec, id);
  m_sell->take_quote(rec, id);
}

void CqjDeskToolView::OnContractArrived() {
  std::vector<CKIRVQvexJQSecurityField> rows;
  {
    std::lock_guard<std::mutex> lock(m_handoff);
    rows.swap(m_contracts);
  }
  for (const auto& sec : rows) {
    m_buy->contract_arrived(sec);
    m_sell->contract_arrived(sec);
  }
}

void CqjDeskToolView::OnFocusMove(bool next) {
  const int field = focus_step(m_nFocusField, next);
  if (field) focus_control(field_control(m_nActiveSide, field));
}

void CqjDeskToolView::OnClearPrice() {
  m_buy->m_bQtyTyped = m_sell->m_bQtyTyped = 0;
  m_buy->m_dPrice = std::atof(m_buy->price()->text().toStdString().c_str());
  m_buy->OnPriceChange();
  m_sell->OnPriceChange();
}

void CqjDeskToolView::OnSelectSide(int side, int reason) {
  const DeskConfig& c = m_ctx.config;
  auto take_side = [&](int s) {
    panel_of(s).m_bQtyTyped = 0;
    m_bQtyTouched = 0;
    m_nActiveSide = s;
  };
  if (reason == 0) {
    const std::string& code = side == 1 ? c.cd_f1_fhwz : c.cd_f2_fhwz;
    const std::vector<std::string> allowed =
        side == 1 ? std::vector<std::string>{"MRJG", "MRDM", "MRSL"} : std::vector<std::string>{"MCJG", "MCDM", "MCSL"};
    if (int id = desk::focus_control(code, allowed)) focus_control(id);
    take_side(side);
  } else if (reason == 1) {
    const std::string& code = side == 1 ? c.mccghfhwz : c.mrcghfhwz;
    if (int id = desk::focus_control(code)) focus_control(id);
    if (code.rfind("MC", 0) == 0) take_side(2);
    if (code.rfind("MR", 0) == 0) take_side(1);
    m_ctx.positions_due = 0;
    if (side == 2) {
      if (m_bRefreshRequested.exchange(1)) return;
      m_ctx.refresh_event.set();
    } else if (m_hub) {
      m_hub->chain().QueryPositions();
    }
  } else {
    take_side(side);
    switch (m_nFocusField) {
      case 1:
        if (side == 1 || m_buy->code()->text().isEmpty()) focus_control(field_control(side, 1));
        break;
      case 2: focus_control(field_control(side, 2)); break;
      case 3:
      case 4: focus_control(field_control(side, 3)); break;
      default: break;
    }
  }
  // Carry the other panel's code over.
  const CEntryPanel& from = panel_of(side == 1 ? 2 : 1);
  if (m_nActiveSide != side || from.code()->text().isEmpty()) return;
  panel_of(side).carry_from(from, m_nLastOffset);
}

void CqjDeskToolView::OnSendOrder() {
  m_pLastFocus = QApplication::focusWidget();
  m_bQtyTouched = 0;
  if (!m_ctx.requests.logged_in()) {
    m_buy->comm_failure(true);
    return;
  }
  const int side = m_nActiveSide == 2 ? 2 : 1;
  CEntryPanel& p = panel_of(side);
  SendPanel sp;
  sp.code = p.code()->text().toStdString();
  sp.offset = p.open_close()->text().toStdString();
  sp.price = p.price()->text().toStdString();
  sp.quantity = p.quantity()->text().toStdString();
  sp.maximum = p.maximum()->text().toStdString();
  sp.limits = quote_limits(m_ctx, p.quote());
  // The front answers each child on its own; the split lets a refused one be
  // told with the whole order.
  const int split = m_ctx.splits.open(sp.code);
  SendContext sc = desk_send_context(m_ctx, m_opt.confirm, p.sight(), split);
  const SendOutcome out = send_order(side == 2 ? SendSide::sell : SendSide::buy, sp, send_settings(m_ctx.config), sc);
  m_ctx.splits.close(split);
  if (out.clear_typed) p.m_bQtyTyped = 0;
  if (out.clear_reorder) {
    m_nReorderSide = m_nReorderVolume = 0;
    m_lists.set_reorder(0, 0);
  }
  if (out.last_offset >= 0) m_nLastOffset = out.last_offset;
  if (!out.children.empty()) p.m_dPrice = out.price;
  if (out.reset_fields) {
    p.maximum()->set_text("0");
    p.quantity()->set_text("0");
  }
  if (!out.message.empty()) m_opt.message(QString::fromStdString(out.message));
  switch (out.focus) {
    case SendFocus::code: p.code()->setFocus(Qt::OtherFocusReason); break;
    case SendFocus::quantity: p.quantity()->setFocus(Qt::OtherFocusReason); break;
    case SendFocus::price: p.price()->setFocus(Qt::OtherFocusReason); break;
    case SendFocus::back:
      if (m_pLastFocus) m_pLastFocus->setFocus(Qt::OtherFocusReason);
      break;
    case SendFocus::none: break;
  }
}

void CqjDeskToolView::OnShowLastMessage() {
  // As pane 4 shows it, uncut; nothing when there is no message yet.
  const std::string text = other_info_text(m_ctx.last_message(), true);
  if (text != other_info_text("", false)) m_opt.message(QString::fromStdString(text));
}

void CqjDeskToolView::OnSpeakAlarm(WPARAM kind, LPARAM count) {
  std::optional<AlarmGate::Handling> handling;
  if (m_opt.alarms) handling.emplace(*m_opt.alarms);
  const bool up = m_ctx.state && m_ctx.state->m_bConnected.load() && m_ctx.state->m_bLoggedIn.load();
  const LocalTime t = m_ctx.clock().now();
  char when[32];
  std::snprintf(when, sizeof when, "%02d点%02d分%02d秒", t.hour, t.minute, t.second);
  std::string text;
  if (kind == 1)
    text = std::string(when) + "报单积压" + std::to_string(count) + "笔";
  else if ((kind == 2 || kind == 3) && !up)
    text = std::string(when) + (kind == 2 ? "交易中断,请检查网络" : "行情中断,请检查网络");
  if (text.empty()) return;
  // No speech engine on this platform: the alarm goes to the activity log.
  m_ctx.log(m_ctx.stamp() + "," + to_gbk(text) + "\r\n");
}

}  // namespace desk
