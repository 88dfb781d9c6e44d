// Internal. CPlxdDlg, the modeless batch dialog ("导入委托"): names the batch
// order file, opens and finishes a basket on it (the core's BatchBasket,
// whose runner sends the file's lines) and lists one row per batch-file record
// of the desk, newest on top.
//
// How the view uses it (F6 in batch mode): build it with the desk context and
// a `closed` function, create_modeless(), show and raise it. The runner posts
// WM_BATCH_ORDERS to the dialog's own port; the dialog then refreshes the row
// of the newest record. While a basket is open the dialog refuses to close;
// otherwise closing runs `closed` (the view posts WM_BATCH_DLG_CLOSED and
// destroys it). Destroying it finishes an open basket and waits for the runner;
// the view's close does so before it releases the trader API.
//
// Thread contract: GUI thread only; the runner reaches it only through its port.
#pragma once

#include <QLineEdit>
#include <functional>
#include <string>

#include "batch.h"
#include "desk_context.h"
#include "win_dialog.h"
#include "win_list.h"

namespace desk {

class CPlxdDlg : public wnd::WinDialog {
 public:
  CPlxdDlg(orv::desk::DeskContext& ctx, std::function<void()> closed, QWidget* parent = nullptr);
  ~CPlxdDlg() override;

  static constexpr int kFull = 1, kIncremental = 1067, kChooseFile = 1141, kBasket = 1135;

  wnd::WinList* file_list() const { return m_list; }
  QLineEdit* path_edit() const { return m_path; }
  bool basket_open() const { return m_basket.is_open(); }
  // Bound of each wait for a contract answer when the dialog opens.
  void set_contract_wait_ms(int ms) { m_contract_wait_ms = ms; }

  // " 完  成" when a basket is open: its runner has ended on return.
  void finish_basket();

  void OnBatchProgress();
  void RefreshFileRow(const orv::desk::PlxdFileRecord& rec);

 protected:
  void on_init_dialog() override;
  void on_ok() override;
  void on_cancel() override;
  void on_command(int id) override;
  void on_message(UINT msg, WPARAM, LPARAM) override;

 private:
  // Hands the runner's posts to the dialog's own port (any thread).
  struct Port : orv::desk::MessagePort {
    HWND hwnd = 0;
    void post(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) override;
  };

  std::string path() const;
  void OnChooseFile();
  void OnBasket();
  void OnModeButton(int mode, int id);
  void set_controls_enabled(bool on);

  orv::desk::DeskContext& m_ctx;
  std::function<void()> m_closed;
  QLineEdit* m_path;
  wnd::WinList* m_list;
  int m_contract_wait_ms = 200;
  Port m_port;
  orv::desk::BatchBasket m_basket;  // after m_port: the runner is joined before the port goes
};

}  // namespace desk
