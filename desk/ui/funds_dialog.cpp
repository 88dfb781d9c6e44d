/*
 * Shows the account's money, its option positions and the total assets, and starts transfers and
 * the order export from the same window. Requests go out through FundsPorts, and their answers
 * come back as desk messages that desk_message() hands to the matching method. A button is
 * disabled when its work starts and enabled by the method that ends it, so each start needs its
 * end to run. The two transfer dialogs are owned here and are destroyed in their posted closed
 * callbacks. Rows are found again by their key columns, so a refresh rewrites them in place.
 */
#include "funds_dialog.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPointer>

#include "desk_dialogs.h"
#include "desk_messages.h"
#include "desk_util.h"
#include "gbk_text.h"
#include "message_box_service.h"
#include "window_port.h"

namespace desk {

using namespace orv::desk::ui;
using orv::desk::field;

namespace {

QString u8(const char* s) { return QString::fromUtf8(s); }

// One list column: its width is a shared base plus extra, which may be negative.
struct Column {
  const char* title;
  int extra;  // added to the base width
  bool right;
};

// No column gets narrower than 20 pixels: a base of 40 with an extra of -30 gives 20, not 10. The
// header takes the same alignment as the figures below it.
void add_columns(wnd::WinList* list, int base, const std::vector<Column>& columns) {
  int i = 0;
  for (const Column& c : columns) {
    list->insert_column(i, u8(c.title), std::max(base + c.extra, 20));
    list->horizontalHeaderItem(i)->setTextAlignment((c.right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    ++i;
  }
}

// The alignment belongs to the cell's item, so it is set after the text has been written and only
// when the item exists.
void set_cell(wnd::WinList* list, int row, int col, const std::string& gbk, bool right) {
  list->set_item_text(row, col, wnd::from_gbk(gbk));
  if (auto* item = list->item(row, col))
    item->setTextAlignment((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
}

// A text of blanks and tabs alone comes back empty.
std::string left_trimmed(const std::string& s) {
  size_t i = s.find_first_not_of(" \t");
  return i == std::string::npos ? std::string() : s.substr(i);
}

}  // namespace

// The constructor only builds the widgets. Columns and figures wait for on_init_dialog(), where
// the list widths are worked out.
CZjGfDlg::CZjGfDlg(FundsPorts ports, std::function<void()> closed, QWidget* parent)
    : wnd::WinDialog(parent), m_ports(std::move(ports)), m_closed(std::move(closed)) {
  setWindowTitle(u8("查询资金股份"));
  setFont(desk_font(100));
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel(u8("资金信息："), this), 0, 0, 1, 4);
  m_funds = new wnd::WinList(this);
  m_funds->setObjectName("1033");
  grid->addWidget(m_funds, 1, 0, 1, 4);
  grid->addWidget(new QLabel(u8("份额信息："), this), 2, 0, 1, 4);
  m_positions = new wnd::WinList(this);
  m_positions->setObjectName("1029");
  grid->addWidget(m_positions, 3, 0, 1, 4);
  m_details = new wnd::WinList(this);
  m_details->setObjectName("1069");
  grid->addWidget(m_details, 4, 0, 1, 4);
  m_total_label = new QLabel(u8("总资产:"), this);
  grid->addWidget(m_total_label, 5, 0);
  auto* buttons = new QHBoxLayout;
  QPushButton* refresh = add_button(kRefresh, u8("刷  新"));
  buttons->addWidget(refresh);
  buttons->addWidget(add_button(kFundTransfer, u8("资金划转")));
  buttons->addWidget(add_button(kExport, u8("导出委托")));
  buttons->addWidget(add_button(kStockTransfer, u8("现货仓位转移")));
  buttons->addWidget(add_button(kQueryDetails, u8("查询现货仓位转移流水")));
  grid->addLayout(buttons, 5, 1, 1, 3);
  // Refresh is the default button, and its work is done in on_ok().
  set_default_button(refresh);
  grid->setRowStretch(1, 1);
  grid->setRowStretch(3, 3);
  grid->setRowStretch(4, 2);
  resize(1000, 560);
  // The stock transfer button, the detail query button and the detail list start hidden, though
  // their columns and handlers are set up all the same.
  set_transfer_controls_visible(false);
  m_funds->installEventFilter(this);
}

bool CZjGfDlg::eventFilter(QObject* watched, QEvent* e) {
  // The funds list selects its first row whenever it takes the focus.
  if (watched == m_funds && e->type() == QEvent::FocusIn && m_funds->item_count() > 0) m_funds->select_row(0);
  return wnd::WinDialog::eventFilter(watched, e);
}

CZjGfDlg::~CZjGfDlg() {
  // An export still waiting for its orders must not leave the answers going
  // to the export list.
  if (m_exporting) {
    if (m_ports.set_order_export) m_ports.set_order_export(false);
    // The orders are taken only to empty the export list; the result is dropped.
    if (m_ports.take_export_orders) m_ports.take_export_orders();
  }
}

void CZjGfDlg::set_transfer_controls_visible(bool on) {
  button(kStockTransfer)->setVisible(on);
  button(kQueryDetails)->setVisible(on);
  m_details->setVisible(on);
}

int CZjGfDlg::client_width(const wnd::WinList* list) const {
  // Before the first layout the list has no width of its own yet: the
  // dialog's, less its margins.
  return std::max(list->viewport()->width(), width() - 30);
}

// The columns must stand before the first rows are written, since cells are addressed by column
// number. Moving a column here means changing the numbers in set_funds_row(), set_position_row()
// or transfer_details_ready() too. With a usable width of 970 the base is 97 for funds, 60 for
// positions and 74 for details.
void CZjGfDlg::on_init_dialog() {
  const int wf = client_width(m_funds) / 10;
  add_columns(m_funds, wf,
              {{"客户号", 0, false}, {"币种", -30, false}, {"资金余额", 20, true}, {"可用资金", 20, true},
               {"可取资金", 20, true}, {"权利金入", -10, true}, {"权利金出", -10, true}, {"异常冻结", -10, true},
               {"交易冻结", -10, true}, {"风险度", -10, true}, {"风险级别", -10, true}});
  const int wp = client_width(m_positions) / 16;
  add_columns(m_positions, wp,
              {{"市场", 0, false}, {"期权代码", 25, false}, {"期权简称", 80, false}, {"多/空", 0, false},
               {"可用持仓", 25, true}, {"昨日持仓", 25, true}, {"昨仓冻结", 25, true}, {"买卖持仓", 25, true},
               {"买卖冻结", 25, true}, {"开仓量", 20, true}, {"平仓量", 20, true}, {"开仓金额", 25, true},
               {"平仓金额", 25, true}, {"持仓成本", 25, true}, {"浮动盈亏", 30, true}, {"持仓方向", 25, true}});
  const int wd = client_width(m_details) / 13;
  add_columns(m_details, wd,
              {{"市场", -20, false}, {"证券代码", 10, false}, {"转移状态", 10, false}, {"返回信息", 10, false},
               {"现货转移方向", 60, false}, {"转移持仓类型", 60, false}, {"昨日仓位数量", 60, true},
               {"今日买卖仓位数量", 80, true}, {"今日申赎持仓数量", 80, true}, {"申请流水号", 50, false},
               {"操作日期", 10, false}, {"操作时间", 10, false}});
  show_funds_and_positions();
  m_funds->setFocus();
}

// The total starts afresh from the account's assets, and each set_position_row() adds its market
// value, so a refresh does not count positions twice. Assets of 10000 with positions worth 500 and
// 300 give 10800. The label is therefore written last.
void CZjGfDlg::show_funds_and_positions() {
  const auto account = m_ports.account();
  set_funds_row(account);
  m_total = account_assets(account);
  for (const Position& p : m_ports.positions()) set_position_row(p);
  m_total_label->setText(wnd::from_gbk(total_assets_text(m_total)));
}

// A row is known by customer number and currency. If both match, its figures are overwritten;
// otherwise a new row is added.
void CZjGfDlg::set_funds_row(const ::CKIRVQvexJQTradingAccountField& account) {
  const FundsRow f = funds_row(account);
  const QString user = wnd::from_gbk(m_ports.user_id());
  const QString currency = wnd::from_gbk(f.currency);
  int row = -1;
  for (int r = 0; r < m_funds->item_count() && row < 0; ++r)
    if (m_funds->item_text(r, 0) == user && m_funds->item_text(r, 1) == currency) row = r;
  if (row < 0) {
    row = m_funds->insert_item(-1, user);
    m_funds->set_item_text(row, 1, currency);
    // Column 7 is filled once, when the row is made; the updates below skip it.
    set_cell(m_funds, row, 7, "0.00", true);
  }
  // These five go to columns 2 to 6 in this order.
  const std::string* values[] = {&f.balance, &f.useful, &f.fetch, &f.royalty_in, &f.royalty_out};
  for (int i = 0; i < 5; ++i) set_cell(m_funds, row, 2 + i, *values[i], true);
  set_cell(m_funds, row, 8, f.frozen, true);
  set_cell(m_funds, row, 9, f.risk, true);
  set_cell(m_funds, row, 10, f.risk_level, true);
}

// Besides writing the row this adds to m_total, so it belongs inside show_funds_and_positions(),
// which sets the total first. The contract and the quote are looked up by code and exchange joined
// with an underscore, for example "10001234_1".
void CZjGfDlg::set_position_row(const Position& p) {
  const std::string key = field(p.SecurityID) + "_" + p.ExchangeID;
  const std::optional<Security> contract = m_ports.contract ? m_ports.contract(key) : std::nullopt;
  // An unknown contract or quote is passed on as an empty optional, which position_row() can tell
  // apart from a real zero.
  const std::optional<int> multiple = contract ? std::optional<int>(contract->UnderlyingMultiple) : std::nullopt;
  const std::optional<double> pre_close = m_ports.quote_pre_close ? m_ports.quote_pre_close(key) : std::nullopt;
  const PositionRow pr = position_row(p, multiple, pre_close);
  const QString market = wnd::from_gbk(pr.market), code = wnd::from_gbk(pr.code), side = wnd::from_gbk(pr.side),
                hedge = wnd::from_gbk(pr.hedge);
  // Market, code, side and hedge together name a position, so a long and a short holding of one
  // contract keep separate rows. Column 15 is part of this key although it is written last.
  int row = -1;
  for (int r = 0; r < m_positions->item_count() && row < 0; ++r)
    if (m_positions->item_text(r, 0) == market && m_positions->item_text(r, 1) == code &&
        m_positions->item_text(r, 3) == side && m_positions->item_text(r, 15) == hedge)
      row = r;
  if (row < 0) {
    row = m_positions->insert_item(-1, market);
    m_positions->set_item_text(row, 1, code);
    // Without a known contract the code stands in for the name.
    m_positions->set_item_text(row, 2, wnd::from_gbk(contract ? field(contract->SecurityName) : pr.code));
    m_positions->set_item_text(row, 3, side);
  }
  const std::string* values[] = {&pr.available, &pr.history,     &pr.history_frozen, &pr.today,
                                 &pr.today_frozen, &pr.open_volume, &pr.close_volume, &pr.open_amount,
                                 &pr.close_amount, &pr.cost,        &pr.profit};
  // The eleven values fill columns 4 to 14, so their order must follow the headings from 可用持仓 to
  // 浮动盈亏.
  for (int i = 0; i < 11; ++i) set_cell(m_positions, row, 4 + i, left_trimmed(*values[i]), true);
  set_cell(m_positions, row, 15, pr.hedge, true);
  m_total += pr.market_value;
}

// True means the message belongs to this dialog, even when no stock transfer dialog is open to
// receive it; false leaves it to the caller.
bool CZjGfDlg::desk_message(unsigned message) {
  using namespace orv::desk;
  switch (message) {
    case WM_POSITIONS_READY: positions_ready(); return true;
    case WM_FUND_TRANSFER_DONE: fund_transfer_done(); return true;
    case WM_FUND_TRANSFER_FAILED: fund_transfer_failed(); return true;
    case WM_ORDERS_READY: orders_ready(); return true;
    case WM_TRANSFER_DETAILS_READY: transfer_details_ready(); return true;
    case WM_STOCK_TRANSFER_DONE:
      if (m_stock_dlg) m_stock_dlg->stock_transfer_done();
      return true;
    case WM_STOCK_INQUIRY_DONE:
      if (m_stock_dlg) m_stock_dlg->stock_inquiry_done();
      return true;
    case WM_STOCK_TRANSFER_FAILED:
      if (m_stock_dlg) m_stock_dlg->stock_transfer_failed();
      return true;
    default: return false;
  }
}

// Ends what on_ok() began, and also runs when the positions were asked for elsewhere, for instance
// after a fund transfer closed.
void CZjGfDlg::positions_ready() {
  button(kRefresh)->setEnabled(true);
  show_funds_and_positions();
}

// The button stays disabled until positions_ready().
void CZjGfDlg::on_ok() {
  button(kRefresh)->setEnabled(false);
  if (m_ports.query_funds) m_ports.query_funds();
}

void CZjGfDlg::on_command(int id) {
  switch (id) {
    case kFundTransfer: open_fund_transfer(); break;
    case kExport: start_export(); break;
    case kStockTransfer: open_stock_transfer(); break;
    case kQueryDetails: query_transfer_details(); break;
    default: break;
  }
}

// The button stays disabled until fund_transfer_closed(), so it cannot open a second dialog over
// the first.
void CZjGfDlg::open_fund_transfer() {
  button(kFundTransfer)->setEnabled(false);
  if (m_ports.inquire_funds) m_ports.inquire_funds(m_ports.account());
  m_fund_dlg.reset();
  // The kept return starts empty; zeroed under the state lock, never
  // swapped for another record while the callback thread may write it.
  if (m_ports.transfer.reset_kept_fund_transfer) m_ports.transfer.reset_kept_fund_transfer();
  // The callback is posted and may run after this dialog is gone. QPointer turns null then, where
  // a plain this would dangle.
  QPointer<CZjGfDlg> self(this);
  m_fund_dlg = std::make_unique<CZjzzDlg>(m_ports.transfer, [self] {
    if (self) self->fund_transfer_closed();
  }, this);
  m_fund_dlg->create_modeless();
}

void CZjGfDlg::fund_transfer_done() {
  int serial = 0;
  if (m_fund_dlg) {
    // The serial has to be read before transfer_ended(), which clears the waiting flag; read
    // afterwards it would be 0 and the money would not be changed. With serial 57 waiting, a kept
    // return of 57 counts and one of 56 does not.
    serial = m_fund_dlg->waiting() ? m_fund_dlg->apply_serial() : 0;
    m_fund_dlg->transfer_ended();
  }
  // Only the return of the request just answered changes the money shown:
  // the same account and currency, and its own apply serial.
  const KeptFundTransfer kept = m_ports.kept_fund_transfer ? m_ports.kept_fund_transfer() : KeptFundTransfer{};
  const auto account = m_ports.account();
  if (serial != 0 && kept.ApplySerial == serial && field(kept.AccountID) == field(account.AccountID) &&
      kept.CurrencyID == account.CurrencyID) {
    const double change = transfer_money_change(kept.TransferDirection, kept.Amount);
    if (change != 0 && m_ports.add_useful_money) m_ports.add_useful_money(change);
  }
  // The account is fetched again because the copy above was made before the change was added.
  set_funds_row(m_ports.account());
}

// A failure that arrives while no request of the transfer dialog is waiting closes nothing and
// shows no box.
void CZjGfDlg::fund_transfer_failed() {
  if (!m_fund_dlg || !m_fund_dlg->waiting()) return;
  // The trading system's reason goes to the trader, not only to the log:
  // the transfer dialog closes, and the box says why.
  const std::string reason = refusal_text(m_ports.transfer.last_message ? m_ports.transfer.last_message() : "");
  m_fund_dlg->transfer_ended();
  QString text = QString::fromUtf8("资金划转失败！");
  if (!reason.empty()) text += "\n" + wnd::from_gbk(reason);
  show_message(this, text);
}

// Runs from the GUI queue after the transfer dialog closed, whether it was answered or cancelled,
// so the dialog can be destroyed here. The funds are asked for again in both cases.
void CZjGfDlg::fund_transfer_closed() {
  button(kFundTransfer)->setEnabled(true);
  if (m_ports.query_funds) m_ports.query_funds();
  m_fund_dlg.reset();
  m_funds->setFocus();
}

// Follows the same steps as open_fund_transfer(), but without asking for the funds first.
void CZjGfDlg::open_stock_transfer() {
  button(kStockTransfer)->setEnabled(false);
  m_stock_dlg.reset();
  if (m_ports.transfer.reset_kept_stock_transfer) m_ports.transfer.reset_kept_stock_transfer();
  QPointer<CZjGfDlg> self(this);
  m_stock_dlg = std::make_unique<CXHCWZYDlg>(m_ports.transfer, [self] {
    if (self) self->stock_transfer_closed();
  }, this);
  m_stock_dlg->create_modeless();
}

// Unlike fund_transfer_closed(), this sends no funds query.
void CZjGfDlg::stock_transfer_closed() {
  button(kStockTransfer)->setEnabled(true);
  m_stock_dlg.reset();
  m_funds->setFocus();
}

void CZjGfDlg::query_transfer_details() {
  if (m_ports.transfer.query_transfer_details) m_ports.transfer.query_transfer_details();
}

// Only rows added by this answer are put into the list: with 3 rows before and 5 after, those at
// index 3 and 4 are inserted. This relies on add_transfer_details() adding at the end and leaving
// earlier rows where they are.
void CZjGfDlg::transfer_details_ready() {
  const size_t before = m_detail_rows.size();
  add_transfer_details(m_detail_rows, m_ports.transfer_details ? m_ports.transfer_details()
                                                               : std::vector<TransferDetail>{});
  for (size_t i = before; i < m_detail_rows.size(); ++i) {
    const TransferDetailRow& d = m_detail_rows[i];
    const int row = m_details->insert_item(-1, wnd::from_gbk(d.market));
    const std::pair<int, const std::string*> cells[] = {
        {1, &d.code},    {2, &d.status},    {3, &d.message},  {4, &d.direction},     {5, &d.position_type},
        {6, &d.history}, {7, &d.today_bs},  {8, &d.today_pr}, {9, &d.apply_serial},  {10, &d.date},
        {11, &d.time}};
    // Columns 6 to 8 hold quantities and are aligned right.
    for (const auto& [col, text] : cells) set_cell(m_details, row, col, *text, col >= 6 && col <= 8);
  }
}

// The switch to the export list comes before the query, so that the answers find it on. A start
// while an export is running is ignored.
void CZjGfDlg::start_export() {
  if (m_exporting) return;
  m_exporting = true;
  if (m_ports.set_order_export) m_ports.set_order_export(true);
  button(kExport)->setEnabled(false);
  if (m_ports.query_orders) m_ports.query_orders();
}

// Orders also become ready for queries that are no export, and those are passed over. For an
// export, the switch goes off before the gathered orders are taken.
void CZjGfDlg::orders_ready() {
  if (!m_exporting) return;
  if (m_ports.set_order_export) m_ports.set_order_export(false);
  const std::vector<ExportOrder> orders = m_ports.take_export_orders ? m_ports.take_export_orders()
                                                                     : std::vector<ExportOrder>{};
  const std::vector<orv::desk::ui::OrderFill> fills = m_ports.fills ? m_ports.fills() : std::vector<orv::desk::ui::OrderFill>{};
  std::vector<std::string> lines;
  lines.reserve(orders.size());
  for (const ExportOrder& o : orders) {
    const std::string key = field(o.SecurityID) + "_" + o.ExchangeID;
    const std::optional<Security> c = m_ports.contract ? m_ports.contract(key) : std::nullopt;
    // An order whose contract is unknown is still exported, with an empty name and a multiple of
    // 0.
    lines.push_back(export_line(o, c ? field(c->SecurityName) : std::string(), c ? c->UnderlyingMultiple : 0,
                                fills_average(o, fills)));
  }
  const std::string day = m_ports.today();
  const ExportResult r = write_export(m_ports.path(export_file_name(day)), m_ports.path(export_fallback_name(day)), lines);
  // The export ends before the box opens, so another orders message handled while the box is up
  // does not write the file again.
  end_export();
  // The box keeps its short text; where the file went is in the activity log.
  if (r.ok && m_ports.log) m_ports.log(orv::desk::strf("导出委托数据完成[%s]，%zu笔", r.path.c_str(), lines.size()));
  wnd::message_box(this, wnd::from_gbk(r.message));
}

void CZjGfDlg::end_export() {
  m_exporting = false;
  button(kExport)->setEnabled(true);
}

// A second close does nothing, so the callback is posted once. A running export is not ended here
// but in the destructor.
void CZjGfDlg::on_cancel() {
  if (m_closing) return;
  m_closing = true;
  end_dialog(IDCANCEL);
  if (m_closed) wnd::post_to_gui(m_closed);
}

}  // namespace desk
