// Internal. CZjGfDlg, the modeless funds and positions dialog: the funds
// row, the positions with cost and floating profit, the total assets, the
// refresh, the fund transfer (CZjzzDlg) and spot-position transfer
// (CXHCWZYDlg) dialogs it owns, the transfer records and the order export.
// Texts come from funds_view.h; the desk through FundsPorts
// (desk_funds_ports()).
//
// How the view uses it (F7): build it once with its ports and a `closed`
// function, create_modeless(), show and raise it; later F7s only show and
// raise it. The view forwards the desk messages meant for it with
// desk_message(message) (WM_POSITIONS_READY, WM_FUND_TRANSFER_DONE,
// WM_FUND_TRANSFER_FAILED, WM_ORDERS_READY, WM_TRANSFER_DETAILS_READY,
// WM_STOCK_TRANSFER_DONE, WM_STOCK_INQUIRY_DONE, WM_STOCK_TRANSFER_FAILED).
// They may also be posted to the dialog's own port (port().hwnd()), which
// runs them later in posting order. When the person closes it, `closed` runs later on the GUI thread
// (WM_FUNDS_DLG_CLOSED); the view then destroys it. Destroying it while an
// export waits for its orders clears the export flag and list.
//
// The spot-position transfer button and its records are hidden, as the desk
// has always had them; set_transfer_controls_visible(true) shows them.
//
// Thread contract: GUI thread only.
#pragma once

#include <QLabel>
#include <functional>
#include <memory>
#include <vector>

#include "dialog_ports.h"
#include "fund_transfer_dialog.h"
#include "stock_transfer_dialog.h"
#include "win_dialog.h"
#include "win_list.h"

namespace desk {

class CZjGfDlg : public wnd::WinDialog {
 public:
  CZjGfDlg(FundsPorts ports, std::function<void()> closed, QWidget* parent = nullptr);
  ~CZjGfDlg() override;

  // A desk message forwarded by the view; false when it is not one of this
  // dialog's.
  bool desk_message(unsigned message);

  void positions_ready();
  void fund_transfer_done();
  void fund_transfer_failed();
  void orders_ready();
  void transfer_details_ready();

  void set_transfer_controls_visible(bool on);

  // Button ids.
  static constexpr int kRefresh = 1, kFundTransfer = 1011, kExport = 1012, kStockTransfer = 1150,
                       kQueryDetails = 1070;

  wnd::WinList* funds_list() const { return m_funds; }
  wnd::WinList* position_list() const { return m_positions; }
  wnd::WinList* detail_list() const { return m_details; }
  QString total_text() const { return m_total_label->text(); }
  double total_assets() const { return m_total; }
  CZjzzDlg* fund_transfer_dialog() const { return m_fund_dlg.get(); }
  CXHCWZYDlg* stock_transfer_dialog() const { return m_stock_dlg.get(); }

 protected:
  void on_init_dialog() override;
  void on_ok() override;
  void on_cancel() override;
  void on_command(int id) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  // The same messages posted to the dialog's port (port().hwnd()).
  void on_message(UINT msg, WPARAM, LPARAM) override { desk_message(msg); }

 private:
  int client_width(const wnd::WinList* list) const;
  void show_funds_and_positions();
  void set_funds_row(const ::CKIRVQvexJQTradingAccountField& account);
  void set_position_row(const Position& position);
  void open_fund_transfer();
  void fund_transfer_closed();
  void open_stock_transfer();
  void stock_transfer_closed();
  void query_transfer_details();
  void start_export();
  void end_export();

  FundsPorts m_ports;
  std::function<void()> m_closed;
  wnd::WinList* m_funds;
  wnd::WinList* m_positions;
  wnd::WinList* m_details;
  QLabel* m_total_label;
  double m_total = 0;
  std::vector<orv::desk::ui::TransferDetailRow> m_detail_rows;
  std::unique_ptr<CZjzzDlg> m_fund_dlg;
  std::unique_ptr<CXHCWZYDlg> m_stock_dlg;
  bool m_exporting = false;
  bool m_closing = false;
};

}  // namespace desk
