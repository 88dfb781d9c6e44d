/*
 * Collects a code, a direction and a quantity and passes them to the transfer ports. Answers come
 * later: the owner calls stock_inquiry_done, stock_transfer_done or stock_transfer_failed, and
 * m_waiting ties a sent transfer to its answer while the OK button stays disabled. A successful
 * transfer closes the dialog; a failed one leaves it open with the reason in the status line.
 */
#include "stock_transfer_dialog.h"

#include <QFormLayout>

#include "desk_dialogs.h"
#include "gbk_text.h"
#include "message_box_service.h"
#include "vkeys.h"
#include "window_port.h"

namespace desk {

namespace {
constexpr int kQueryButton = 1071;
}

CXHCWZYDlg::CXHCWZYDlg(TransferPorts ports, std::function<void()> closed, QWidget* parent)
    : wnd::WinDialog(parent), m_ports(std::move(ports)), m_closed(std::move(closed)) {
  setWindowTitle(QString::fromUtf8("认沽行权-现货仓位转移"));
  setFont(desk_font());
  auto* form = new QFormLayout(this);
  m_code = new wnd::WinEdit(this);
  m_code->set_id(1151);
  m_direction = new QComboBox(this);
  m_quantity = new wnd::WinEdit(this);
  m_quantity->set_id(1153);
  m_quantity->set_digits_only(true);
  form->addRow(QString::fromUtf8("证券代码:"), m_code);
  form->addRow(QString::fromUtf8("现货转移方向:"), m_direction);
  form->addRow(QString::fromUtf8("数量:"), m_quantity);
  QPushButton* q = add_button(kQueryButton, QString::fromUtf8("查询"));
  QPushButton* ok = add_button(IDOK, QString::fromUtf8("确定"));
  set_default_button(ok);
  form->addRow(q, ok);
  m_status = new QLabel(this);
  m_status->setAlignment(Qt::AlignCenter);
  form->addRow(m_status);
  setTabOrder(m_code, m_direction);
  setTabOrder(m_direction, m_quantity);
  setTabOrder(m_quantity, q);
  setTabOrder(q, ok);
}

// The direction box is empty until this runs, and query() and send() both stop on an empty
// direction.
void CXHCWZYDlg::on_init_dialog() {
  for (const char* d : kStockDirections) m_direction->addItem(QString::fromUtf8(d));
  m_direction->setCurrentIndex(0);
  m_code->set_text(QString::fromUtf8(kStockDefaultCode));
  m_code->setFocus();
}

std::string CXHCWZYDlg::direction_text() const { return m_direction->currentText().toStdString(); }

void CXHCWZYDlg::on_command(int id) {
  if (id == kQueryButton) query();
}

void CXHCWZYDlg::query() {
  m_status->clear();
  const std::string dir = direction_text();
  if (dir.empty() || (dir[0] != '1' && dir[0] != '2')) return;
  const ShareholderIds holder = shanghai_holder(m_ports.shareholders());
  const std::string code = wnd::to_gbk(m_code->text());
  // Only the first character of the direction text decides: '1' makes the inquiry, which also
  // takes the trading day, and '2' the query by holder and code alone.
  if (dir[0] == '1')
    m_ports.inquire_stock(stock_inquiry_request(holder, m_ports.trading_day(), code), m_ports.next_request_id());
  else
    m_ports.query_stock(stock_query_request(holder, code), m_ports.next_request_id());
}

void CXHCWZYDlg::stock_inquiry_done() {
  // An unset port counts as no result, and an empty result also wipes the quantity typed before.
  const std::string t = m_ports.transferable ? m_ports.transferable() : std::string();
  m_quantity->set_text(wnd::from_gbk(t));
  if (t.empty()) m_status->setText(QString::fromUtf8("查询无结果！"));
}

void CXHCWZYDlg::on_ok() {
  m_status->clear();
  QPushButton* ok = button(IDOK);
  ok->setEnabled(false);
  send();
  if (!m_waiting) ok->setEnabled(true);
}

void CXHCWZYDlg::send() {
  const std::string dir = direction_text();
  const std::string quantity = m_quantity->text().toStdString();
  const std::string code = wnd::to_gbk(m_code->text());
  if (dir.empty() || quantity.empty() || code.empty()) {
    show_message(this, QString::fromUtf8("证券代码、现货数量有误或现货仓位转移方向未选！"));
    return;
  }
  if (m_ports.reset_kept_stock_transfer) m_ports.reset_kept_stock_transfer();
  // A transfer that goes out draws two ids, one inside the record and one for the call; a
  // logged-out attempt uses up only the first.
  const StockTransferRequest r = stock_transfer_request(shanghai_holder(m_ports.shareholders()), m_ports.user_id(),
                                                        code, dir[0], quantity, m_ports.next_request_id());
  // Logged out: not sent, whatever an earlier attempt answered.
  int result = -1;
  if (m_ports.logged_in && m_ports.logged_in()) result = m_ports.send_stock_transfer(r, m_ports.next_request_id());
  if (result != 0) {
    show_message(this, QString::fromUtf8("现货仓位转移失败！"));
    return;
  }
  m_waiting = true;
  if (m_ports.transfer_requested) m_ports.transfer_requested();
}

void CXHCWZYDlg::stock_transfer_done() {
  if (!m_waiting) return;
  // Cleared before the message box, so a repeated answer while the box is open returns above
  // instead of reporting twice.
  m_waiting = false;
  button(IDOK)->setEnabled(true);
  wnd::message_box(this, QString::fromUtf8("现货仓位转移成功！"));
  if (m_ports.query_transfer_details) m_ports.query_transfer_details();
  on_cancel();
}

void CXHCWZYDlg::stock_transfer_failed() {
  // An inquiry's error comes this way too, so the status shows it either way.
  m_waiting = false;
  button(IDOK)->setEnabled(true);
  m_status->setText(wnd::from_gbk(m_ports.last_message ? m_ports.last_message() : std::string()));
}

bool CXHCWZYDlg::pre_translate(wnd::KeyMsg& msg) {
  // Enter becomes Tab and is passed on, so it walks from code to direction, quantity, query and
  // OK, and keeps its own meaning only on OK. On the query button it moves on without querying.
  if (msg.vk == wnd::VK_RETURN && focusWidget() != button(IDOK)) {
    msg.vk = wnd::VK_TAB;
    return false;
  }
  if (msg.vk == wnd::VK_DOWN) {
    msg.vk = wnd::VK_TAB;
    return false;
  }
  // With all three fields filled, Esc first offers to go on: yes does what OK does, and otherwise
  // the key goes to the base class.
  if (msg.vk == wnd::VK_ESCAPE && !direction_text().empty() && !m_quantity->text().isEmpty() &&
      !m_code->text().isEmpty()) {
    if (wnd::message_box(this, QString::fromUtf8("是否继续现货仓位转移？"), QString(), MB_YESNO) == IDYES) {
      on_ok();
      return true;
    }
  }
  return wnd::WinDialog::pre_translate(msg);
}

void CXHCWZYDlg::on_cancel() {
  if (m_closing) return;
  m_closing = true;
  end_dialog(IDCANCEL);
  // Posted, not called, so this handler can return before the owner's function runs; m_closing
  // keeps a second close from posting it again.
  if (m_closed) wnd::post_to_gui(m_closed);
}

}  // namespace desk
