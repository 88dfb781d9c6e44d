// Internal. CHqxxDlg, the modeless quote panel: one option contract's
// levels, limits, turnover, volume and ticks, light on black. The texts come
// from quote_panel.h; the desk's maps and subscription through
// QuotePanelPorts (desk_quote_ports()).
//
// How the view uses it (F9): build it once with its ports and a `closed`
// function, create_modeless(), show and raise it; when the view has a quote
// of the buy or else the sell code, SetQuote(copy). Each WM_MARKET_DATA
// becomes quote_update(copy of that record), read under the quote lock. When
// the person closes the panel, `closed` runs later on the GUI thread (not
// inside the panel's own handler); the view then destroys the panel.
//
// The view may instead post WM_QUOTE_UPDATE with the record's pointer as
// wparam to the panel's port (port().hwnd()); the panel copies it through
// QuotePanelPorts::copy.
//
// Thread contract: GUI thread only.
#pragma once

#include <QLabel>
#include <functional>
#include <map>

#include "dialog_ports.h"
#include "quote_panel.h"
#include "win_dialog.h"
#include "win_edit.h"
#include "win_list.h"

namespace desk {

using orv::desk::ui::PanelTexts;
using orv::desk::ui::TickList;
using orv::desk::ui::TickRow;

class CHqxxDlg : public wnd::WinDialog {
 public:
  CHqxxDlg(QuotePanelPorts ports, std::function<void()> closed, QWidget* parent = nullptr);

  // Shows this contract: the panel's copy takes the record, so the update it
  // posts to itself adds no tick and shows no quantity changes.
  void SetQuote(const QuoteRecord& record);
  // WM_QUOTE_UPDATE: a quote of any contract; only the shown one is taken.
  void quote_update(const QuoteRecord& record);

  // For tests and screenshots.
  QString text(int id) const;
  QColor text_colour(int id) const;
  wnd::WinEdit* code_edit() const { return m_code; }
  wnd::WinList* tick_list() const { return m_ticks; }
  const QuoteRecord& panel_copy() const { return m_copy; }
  char exchange() const { return m_exchange; }

 protected:
  void on_init_dialog() override;
  void on_ok() override;
  void on_cancel() override;
  // WM_QUOTE_UPDATE posted to the panel's port, wparam a record of the quote
  // map: copied through the ports, then quote_update().
  void on_message(UINT msg, WPARAM wparam, LPARAM lparam) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void clear_quote();
  void show_texts(const PanelTexts& t, bool with_levels);
  void set_label(int id, const std::string& gbk_text, unsigned colour);
  void post_update(const QuoteRecord& record);
  void add_tick(const TickRow& row);

  QuotePanelPorts m_ports;
  std::function<void()> m_closed;
  wnd::WinEdit* m_code;
  wnd::WinList* m_ticks;
  std::map<int, QLabel*> m_labels;
  std::string m_code_text;  // the code text as the panel last took it
  QuoteRecord m_copy{};
  char m_exchange = 0;
  TickList m_tick_rows;
};

}  // namespace desk
