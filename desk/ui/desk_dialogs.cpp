/*
 * Builds the desk's small modal dialogs in code, placing controls in dialog units that are turned
 * into pixels by base units taken from the dialog's own font. A caller constructs a dialog, fills
 * its public members, then calls do_modal(); on_init_dialog() copies those members into the
 * controls, so a value set after it has run is not shown. The message box also rescales its
 * controls when it is resized, while the about box, whose text is fixed, is finished in its
 * constructor.
 */
#include "desk_dialogs.h"

#include <QApplication>
#include <QIcon>
#include <QResizeEvent>
#include <QStyle>

#include "dialog_logic.h"
#include "gbk_text.h"
#include "geometry.h"

namespace desk {
namespace {

void place(QWidget* w, const QRect& dlu, const wnd::BaseUnits& base) { w->setGeometry(wnd::dlu_to_pixels(dlu, base)); }

}  // namespace

// The families are in order of preference: Qt goes on to the next when one is not installed. The
// default 120 gives 12.0 points.
QFont desk_font(int tenths) {
  QFont f;
  f.setFamilies({"WenQuanYi Micro Hei", "WenQuanYi Zen Hei", "Noto Sans CJK SC", "Droid Sans Fallback"});
  f.setPointSizeF(tenths / 10.0);
  return f;
}

CWtqrDlg::CWtqrDlg(QWidget* parent) : wnd::WinDialog(parent) {
  setWindowTitle(QString::fromUtf8("委托确认"));
  // The font has to be set before base_units() reads it, or the layout would be measured for
  // another font.
  setFont(desk_font());
  const wnd::BaseUnits base = wnd::base_units(font());
  resize(wnd::dlu_to_pixels(QRect(0, 0, 186, 112), base).size());
  QPushButton* yes = add_button(IDOK, "YES");
  QPushButton* no = add_button(IDCANCEL, "NO");
  place(yes, QRect(30, 90, 50, 14), base);
  place(no, QRect(106, 90, 50, 14), base);
  const char* labels[] = {"买卖类别:", "证券代码:", "委托价格:", "委托数量:"};
  const int ids[] = {1049, 1059, 1056, 1053};
  wnd::WinEdit* edits[4];
  // Labels, ids and the member assignments below share one index, so a reordering must touch all
  // three. Rows are 19 units apart: for i = 2 the label is at y = 48 and the edit at y = 46. The
  // edits take no focus, which leaves the keyboard to the two buttons.
  for (int i = 0; i < 4; ++i) {
    auto* label = new QLabel(QString::fromUtf8(labels[i]), this);
    place(label, QRect(14, 10 + 19 * i, 50, 12), base);
    edits[i] = new wnd::WinEdit(this);
    edits[i]->set_id(ids[i]);
    edits[i]->setReadOnly(true);
    edits[i]->setFocusPolicy(Qt::NoFocus);
    place(edits[i], QRect(66, 8 + 19 * i, 104, 14), base);
  }
  m_direction = edits[0];
  m_code = edits[1];
  m_price = edits[2];
  m_volume = edits[3];
  set_default_button(yes);
  setTabOrder(yes, no);
}

wnd::WinEdit* CWtqrDlg::field(int id) const {
  for (wnd::WinEdit* e : {m_direction, m_code, m_price, m_volume})
    if (e->id() == id) return e;
  return nullptr;
}

void CWtqrDlg::on_init_dialog() {
  const ConfirmSetup s = confirm_setup(m_nDefaultButton, m_strPrice.toStdString());
  m_direction->set_text(m_strDirection);
  m_code->set_text(m_strCode);
  m_price->set_text(QString::fromStdString(s.price));
  m_volume->set_text(QString::number(m_nVolume));
  QPushButton* yes = button(IDOK);
  QPushButton* no = button(IDCANCEL);
  // Overrides the default set in the constructor. The default button and the focused one are
  // separate answers of confirm_setup() and may differ.
  set_default_button(s.yes_is_default ? yes : no);
  (s.focus_on_yes ? yes : no)->setFocus();
}

CMsgDlg::CMsgDlg(QWidget* parent) : wnd::WinDialog(parent) {
  setWindowTitle("qjDesk");
  setFont(desk_font());
  m_label = new QLabel(QString::fromUtf8("信息提示"), this);
  m_label->setAlignment(Qt::AlignCenter);
  m_label->setWordWrap(true);
  QPushButton* ok = add_button(IDOK, QString::fromUtf8("确    定"));
  set_default_button(ok);
}

// Twelve Chinese characters are 24 GBK bytes and add 12 pixels; an odd length is rounded down.
int CMsgDlg::width_for(int template_width, const QString& text) {
  return text.isEmpty() ? template_width : template_width + wnd::gbk_length(text) / 2;
}

void CMsgDlg::on_init_dialog() {
  const wnd::BaseUnits base = wnd::base_units(font());
  const QSize size = wnd::dlu_to_pixels(QRect(0, 0, 309, 82), base).size();
  m_label->setText(m_strText);
  place(m_label, QRect(7, 7, 295, 50), base);
  place(button(IDOK), QRect(129, 61, 50, 14), base);
  // Record the layout's size before growing, so the growth spreads the controls.
  m_recorded = size;
  resize(width_for(size.width(), m_strText), size.height());
  button(IDOK)->setFocus();
}

// Scales the direct children by the new size over the recorded one, then records the new size, so
// the next resize is relative to this one: from 600 to 630 pixels wide, xr is 1.05. Until
// on_init_dialog() has set m_recorded it is invalid and the children stay put. A minimized size is
// not recorded either.
void CMsgDlg::resizeEvent(QResizeEvent* e) {
  wnd::WinDialog::resizeEvent(e);
  if (isMinimized() || !m_recorded.isValid() || m_recorded.width() <= 0 || m_recorded.height() <= 0) return;
  const float xr = static_cast<float>(e->size().width()) / static_cast<float>(m_recorded.width());
  const float yr = static_cast<float>(e->size().height()) / static_cast<float>(m_recorded.height());
  for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    child->setGeometry(wnd::scale_rect(child->geometry(), xr, yr));
  m_recorded = e->size();
}

void show_message(QWidget* parent, const QString& text) {
  CMsgDlg dlg(parent);
  dlg.m_strText = text;
  dlg.do_modal();
}

CAboutDlg::CAboutDlg(QWidget* parent) : wnd::WinDialog(parent) {
  setWindowTitle(QString::fromUtf8("关于 qjDeskTool"));
  setFont(desk_font(90));
  const wnd::BaseUnits base = wnd::base_units(font());
  resize(wnd::dlu_to_pixels(QRect(0, 0, 170, 62), base).size());
  // The desk has no icon of its own; the platform's stands in for it.
  QIcon icon = QApplication::windowIcon();
  if (icon.isNull()) icon = style()->standardIcon(QStyle::SP_DesktopIcon);
  m_icon = new QLabel(this);
  m_icon->setPixmap(icon.pixmap(32, 32));
  place(m_icon, QRect(14, 14, 21, 20), base);
  m_text = new QLabel(QString::fromUtf8("qjDeskTool，1.0 版"), this);
  place(m_text, QRect(42, 14, 114, 8), base);
  QPushButton* ok = add_button(IDOK, QString::fromUtf8("确定"));
  place(ok, QRect(113, 41, 50, 14), base);
  set_default_button(ok);
  ok->setFocus();
}

int OnAppAbout(QWidget* parent) {
  CAboutDlg dlg(parent);
  return dlg.do_modal();
}

}  // namespace desk
