/*
 * Takes a transfer direction, an amount and, where the direction needs them, two passwords, and
 * sends them as one request through the ports. Picking a direction sets the balance shown and
 * whether the passwords are visible. send() checks the input, and a result of 0 puts the dialog
 * into the waiting state, which it leaves through transfer_ended(). Closing posts the owner's
 * callback to the GUI thread, so the owner can delete the dialog there.
 */
#include "fund_transfer_dialog.h"

#include <QFormLayout>

#include "desk_dialogs.h"
#include "desk_util.h"
#include "gbk_text.h"
#include "message_box_service.h"
#include "vkeys.h"
#include "window_port.h"

namespace desk {

CZjzzDlg::CZjzzDlg(TransferPorts ports, std::function<void()> closed, QWidget* parent)
    : wnd::WinDialog(parent), m_ports(std::move(ports)), m_closed(std::move(closed)) {
  setWindowTitle(QString::fromUtf8("资金划转"));
  setFont(desk_font());
  auto* form = new QFormLayout(this);
  m_direction = new QComboBox(this);
  m_balance = new QLineEdit(this);
  m_balance->setReadOnly(true);
  m_amount = new CJeEdit(this);
  m_amount->set_id(1008);
  m_amount->m_nDecimals = 2;
  m_bank_label = new QLabel(QString::fromUtf8("银行密码"), this);
  m_bank = new CZkEdit(this);
  m_bank->set_id(1067);
  m_fund_label = new QLabel(QString::fromUtf8("资金密码"), this);
  m_fund = new CZkEdit(this);
  m_fund->set_id(1068);
  form->addRow(QString::fromUtf8("划转方向"), m_direction);
  form->addRow(QString::fromUtf8("可划余额"), m_balance);
  form->addRow(QString::fromUtf8("划转金额"), m_amount);
  form->addRow(m_bank_label, m_bank);
  form->addRow(m_fund_label, m_fund);
  QPushButton* ok = add_button(IDOK, QString::fromUtf8("划   转"));
  set_default_button(ok);
  form->addRow(ok);
  setTabOrder(m_direction, m_amount);
  setTabOrder(m_amount, m_bank);
  setTabOrder(m_bank, m_fund);
  setTabOrder(m_fund, ok);
  // activated fires only when the user picks an entry, not on setCurrentIndex(), so
  // on_init_dialog() has to set the balance and the passwords itself.
  QObject::connect(m_direction, QOverload<int>::of(&QComboBox::activated), this,
                   [this](int i) { direction_changed(i); });
}

void CZjzzDlg::on_init_dialog() {
  for (const char* d : kFundDirections) m_direction->addItem(QString::fromUtf8(d));
  m_direction->setMaxVisibleItems(4);
  m_direction->setCurrentIndex(1);
  set_balance(m_ports.account ? m_ports.account().FetchLimit : 0);
  m_bank->clear();
  show_passwords(false);
  m_amount->setFocus();
}

// The value goes through its two-decimal text and back, so 1234.567 is shown as 1234.57 and
// m_transferable holds 1234.57 too.
void CZjzzDlg::set_balance(double value) {
  // The member takes the number shown.
  const std::string text = orv::desk::strf("%.2f", value);
  m_transferable = std::strtod(text.c_str(), nullptr);
  m_balance->setText(QString::fromStdString(text));
}

void CZjzzDlg::show_passwords(bool on) {
  m_bank_label->setVisible(on);
  m_bank->setVisible(on);
  m_fund_label->setVisible(on);
  m_fund->setVisible(on);
  if (!on) m_bank->clear();
}

// A text that fund_direction() does not know changes nothing. A missing port or an unanswered
// balance shows as 0.00.
void CZjzzDlg::direction_changed(int index) {
  const auto dir = fund_direction(m_direction->itemText(index).toStdString());
  if (!dir) return;
  std::optional<double> balance;
  switch (dir->balance) {
    case BalanceSource::jz_fund: balance = m_ports.jz_fetch_limit ? m_ports.jz_fetch_limit() : std::nullopt; break;
    case BalanceSource::bank: balance = m_ports.bank_balance ? m_ports.bank_balance() : std::nullopt; break;
    case BalanceSource::account: balance = m_ports.account ? m_ports.account().FetchLimit : 0; break;
    case BalanceSource::none: break;
  }
  set_balance(balance.value_or(0));
  show_passwords(dir->passwords);
}

void CZjzzDlg::on_ok() {
  QPushButton* ok = button(IDOK);
  ok->setEnabled(false);
  send();
  // After a successful send the button stays disabled while the answer is awaited; after a refusal
  // or a failed send the trader can try again.
  if (!m_waiting) ok->setEnabled(true);
}

void CZjzzDlg::send() {
  const std::string direction = m_direction->currentText().toStdString();
  const std::string amount = m_amount->text().toStdString();
  const std::string bank = wnd::to_gbk(m_bank->text());
  const std::string fund = wnd::to_gbk(m_fund->text());
  if (auto refusal = check_fund_transfer(direction, amount, bank, fund)) {
    show_message(this, QString::fromStdString(*refusal));
    return;
  }
  const auto dir = fund_direction(direction);
  if (!dir) return;
  if (m_ports.reset_kept_fund_transfer) m_ports.reset_kept_fund_transfer();
  const int serial = m_ports.next_request_id();
  // The passwords go in only for a direction that uses them. Text still standing in a hidden field
  // is replaced by an empty string here.
  const FundTransferRequest r = fund_transfer_request(m_ports.account(), *dir, amount_value(amount),
                                                      dir->passwords ? bank : std::string(),
                                                      dir->passwords ? fund : std::string(), serial);
  // Logged out: this request was not sent, whatever an earlier one answered.
  int result = -1;
  if (m_ports.logged_in && m_ports.logged_in()) result = m_ports.send_fund_transfer(r, m_ports.next_request_id());
  if (result == -1) {
    show_message(this, QString::fromUtf8("资金划转失败！"));
    return;
  }
  if (result != 0) {
    // Not sent (the request limit): nothing will answer it.
    show_message(this, QString::fromUtf8("资金划转失败！"));
    return;
  }
  // Serial and waiting flag are set only once the send returned 0. The funds dialog compares this
  // serial with the kept return before it changes any money.
  m_serial = serial;
  m_waiting = true;
  if (m_ports.transfer_requested) m_ports.transfer_requested();
}

// This clears the waiting flag, so a caller that needs waiting() must read it first, as
// fund_transfer_done() does.
void CZjzzDlg::transfer_ended() {
  if (!m_waiting) return;
  m_waiting = false;
  on_cancel();
}

// Enter moves on like Tab except on the send button, and Down does so in any field; the key is
// rewritten in place.
bool CZjzzDlg::pre_translate(wnd::KeyMsg& msg) {
  if (msg.vk == wnd::VK_RETURN && focusWidget() != button(IDOK)) {
    msg.vk = wnd::VK_TAB;
    return false;
  }
  if (msg.vk == wnd::VK_DOWN) {
    msg.vk = wnd::VK_TAB;
    return false;
  }
  // With at least 0.01 entered, Escape asks first: Yes sends through on_ok() and uses up the key,
  // any other answer leaves Escape to the base class. With 0.00 there is no question.
  if (msg.vk == wnd::VK_ESCAPE && amount_value(m_amount->text().toStdString()) >= 0.01) {
    if (wnd::message_box(this, QString::fromUtf8("是否继续资金划转？"), QString(), MB_YESNO) == IDYES) {
      on_ok();
      return true;
    }
    return wnd::WinDialog::pre_translate(msg);
  }
  return wnd::WinDialog::pre_translate(msg);
}

// The guard lets the closed callback be posted once only. It is posted rather than called because
// the owner destroys this dialog in it, which must not happen while a method of the dialog is
// still running.
void CZjzzDlg::on_cancel() {
  if (m_closing) return;
  m_closing = true;
  end_dialog(IDCANCEL);
  if (m_closed) wnd::post_to_gui(m_closed);
}

}  // namespace desk
