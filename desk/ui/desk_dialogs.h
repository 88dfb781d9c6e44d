// Internal. The desk's small modal dialogs: CWtqrDlg (market-order
// confirmation), CMsgDlg (the desk's message box) and show_message(),
// CAboutDlg and OnAppAbout(), and the font that stands in for the desk's CJK
// fonts.
//
// Thread contract: GUI thread only.
#pragma once

#include <QLabel>
#include <QString>

#include "win_dialog.h"
#include "win_edit.h"

namespace desk {

// The CJK font of the desk's windows, `tenths` of a point (120 = 12 pt).
QFont desk_font(int tenths = 120);

class CWtqrDlg : public wnd::WinDialog {
 public:
  explicit CWtqrDlg(QWidget* parent = nullptr);

  QString m_strDirection;  // "买入" or "卖出"
  QString m_strCode;
  QString m_strPrice;
  int m_nVolume = 0;
  int m_nDefaultButton = 1;  // [TRADE] wtqrts

  wnd::WinEdit* field(int id) const;

 protected:
  void on_init_dialog() override;

 private:
  wnd::WinEdit* m_direction;
  wnd::WinEdit* m_code;
  wnd::WinEdit* m_price;
  wnd::WinEdit* m_volume;
};

class CMsgDlg : public wnd::WinDialog {
 public:
  explicit CMsgDlg(QWidget* parent = nullptr);
  QString m_strText;
  QLabel* text_label() const { return m_label; }

  // The dialog's width in pixels for a text: the template width grown by
  // half the text's length in GBK bytes.
  static int width_for(int template_width, const QString& text);

 protected:
  void on_init_dialog() override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  QLabel* m_label;
  QSize m_recorded;
};

// Shows the text in a CMsgDlg and waits for it to close.
void show_message(QWidget* parent, const QString& text);

// The about box "关于 qjDeskTool": the application icon, "qjDeskTool，1.0 版"
// and OK.
class CAboutDlg : public wnd::WinDialog {
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
  QLabel* icon_label() const { return m_icon; }
  QLabel* text_label() const { return m_text; }

 private:
  QLabel* m_icon;
  QLabel* m_text;
};

// The application's about command (57664): CAboutDlg, modal; its result.
// The frame has no menu, so nothing in the desk sends the command.
constexpr int ID_APP_ABOUT = 57664;
int OnAppAbout(QWidget* parent);

}  // namespace desk
