// Internal. CZjzzDlg, the fund transfer dialog: direction, transferable
// balance, amount and, for the bank directions, the bank and fund passwords;
// 划转 sends one ReqInputTransferFund. Built and owned by the funds dialog
// (CZjGfDlg), which forwards the transfer's answer to transfer_ended().
//
// A request is only ever answered by its own return: the kept return is
// zeroed (under the state lock) before each send, a send while logged out is
// a failure (never the result of an earlier attempt), and an answer that
// arrives while no request of this dialog is waiting leaves it open.
//
// Thread contract: GUI thread only.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <functional>

#include "dialog_ports.h"
#include "entry_edits.h"
#include "win_dialog.h"

namespace desk {

class CZjzzDlg : public wnd::WinDialog {
 public:
  // closed: runs later on the GUI thread after the dialog closed
  // (WM_RESTORE_FOCUS to the funds dialog).
  CZjzzDlg(TransferPorts ports, std::function<void()> closed, QWidget* parent = nullptr);

  // WM_FUND_TRANSFER_DONE / WM_FUND_TRANSFER_FAILED: closes the dialog when
  // a request of it is waiting.
  void transfer_ended();
  bool waiting() const { return m_waiting; }
  // The ApplySerial of the request sent last (0 for none).
  int apply_serial() const { return m_serial; }

  QComboBox* direction_box() const { return m_direction; }
  QLineEdit* balance_edit() const { return m_balance; }
  CJeEdit* amount_edit() const { return m_amount; }
  CZkEdit* bank_password_edit() const { return m_bank; }
  CZkEdit* fund_password_edit() const { return m_fund; }
  double transferable() const { return m_transferable; }

  bool pre_translate(wnd::KeyMsg& msg) override;

 protected:
  void on_init_dialog() override;
  void on_ok() override;
  void on_cancel() override;

 private:
  void direction_changed(int index);
  void show_passwords(bool on);
  void set_balance(double value);
  void send();

  TransferPorts m_ports;
  std::function<void()> m_closed;
  QComboBox* m_direction;
  QLineEdit* m_balance;
  CJeEdit* m_amount;
  QLabel* m_bank_label;
  CZkEdit* m_bank;
  QLabel* m_fund_label;
  CZkEdit* m_fund;
  double m_transferable = 0;
  bool m_waiting = false;
  bool m_closing = false;
  int m_serial = 0;
};

}  // namespace desk
