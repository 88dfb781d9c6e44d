// Internal. CXHCWZYDlg, the spot-position transfer dialog: code, direction
// (in / out) and quantity; 查询 asks how much can be moved, 确定 sends one
// ReqInputTransferStockPosition. Built and owned by the funds dialog, which
// forwards the answers to the entry points below.
//
// As with the fund transfer, a request is only answered by its own return:
// the kept return is zeroed under the state lock before each send, a send
// while logged out fails at once, and an answer while no request of this
// dialog waits changes nothing.
//
// Thread contract: GUI thread only.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <functional>

#include "dialog_ports.h"
#include "win_dialog.h"
#include "win_edit.h"

namespace desk {

class CXHCWZYDlg : public wnd::WinDialog {
 public:
  // closed: runs later on the GUI thread once the dialog has closed
  // (WM_STOCK_TRANSFER_DLG_CLOSED to the funds dialog).
  CXHCWZYDlg(TransferPorts ports, std::function<void()> closed, QWidget* parent = nullptr);

  void stock_inquiry_done();   // WM_STOCK_INQUIRY_DONE
  void stock_transfer_done();  // WM_STOCK_TRANSFER_DONE
  void stock_transfer_failed();  // WM_STOCK_TRANSFER_FAILED
  bool waiting() const { return m_waiting; }

  wnd::WinEdit* code_edit() const { return m_code; }
  QComboBox* direction_box() const { return m_direction; }
  wnd::WinEdit* quantity_edit() const { return m_quantity; }
  QString status_text() const { return m_status->text(); }

  bool pre_translate(wnd::KeyMsg& msg) override;

 protected:
  void on_init_dialog() override;
  void on_ok() override;
  void on_cancel() override;
  void on_command(int id) override;

 private:
  void query();
  void send();
  std::string direction_text() const;

  TransferPorts m_ports;
  std::function<void()> m_closed;
  wnd::WinEdit* m_code;
  QComboBox* m_direction;
  wnd::WinEdit* m_quantity;
  QLabel* m_status;
  bool m_waiting = false;
  bool m_closing = false;
};

}  // namespace desk
