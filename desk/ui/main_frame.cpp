#include "main_frame.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QMetaObject>
#include <QResizeEvent>

#include "desk_dialogs.h"
#include "desk_messages.h"
#include "message_box_service.h"
#include "screen_lock.h"

namespace desk {

CMainFrame::CMainFrame(FrameSource source, int w, int h, double dpi_x, double dpi_y, QWidget* parent)
    : QMainWindow(parent),
      m_src(std::move(source)),
      m_metrics(frame_metrics(w, h, dpi_x, dpi_y)),
      m_fontSize(frame_font_size(w)),
      m_timers([this](UINT id) {
        if (id == 2) on_timer();
      }),
      m_port([this](UINT msg, WPARAM wp, LPARAM lp) { on_message(msg, wp, lp); }) {
  setWindowTitle(QString::fromUtf8("qjOVA"));
  setMinimumSize(m_metrics.min_width, m_metrics.min_height);
  resize(std::max(width(), m_metrics.min_width), std::max(height(), m_metrics.min_height));
  show_box = [this](const QString& text) { wnd::message_box(this, text); };

  m_panes = new wnd::StatusPanes(this);
  m_panes->setFont(desk_font(m_fontSize));
  setStatusBar(m_panes);
  // Pane 0 is the separator; pane 4 stretches.
  m_panes->set_panes({0, 1, 1, 1, -1, 1, 1, 1});
  const char* initial[] = {"", "客户号:", "可用资金:", "F1买入F2卖出F7份额F8参数F9行情F10锁屏", "其他信息:",
                           "交易通讯:", "行情通讯:", "00:00:00"};
  for (int i = 0; i < 8; ++i) m_panes->set_pane_text(i, QString::fromUtf8(initial[i]));
  fit_panes();
  m_timers.set_timer(2, 1000);
}

void CMainFrame::set_pane(int index, const QString& text) {
  if (m_panes->pane_text(index) == text) return;
  m_panes->set_pane_text(index, text);
  if ((index == 2 || (index >= 4 && index <= 6)) && m_src.pane_shown) m_src.pane_shown(index, text.toStdString());
  m_panes->pane(index)->setToolTip(index == 4 ? text : QString());
  fit_panes();
}

// Each pane as wide as the widest text it shows (fixed multiples of the
// font height overflow the frame's smallest width, cutting the connection
// states and the clock); the font steps down only where even that does not
// fit. Pane 4 keeps room for what a refusal must show whole (the refused
// lots and the reason); the rest of a long message may be cut: its tooltip
// and F4 hold it whole.
void CMainFrame::fit_panes() {
  const QString widest[] = {
      QString(),
      QString(),
      QString::fromUtf8("可用资金:0000000.00"),
      QString::fromUtf8(key_help_text(m_src.batch_mode).c_str()),
      QString::fromUtf8(other_info_reserve().c_str()),
      QString::fromUtf8("交易通讯正常(测试)"),
      QString::fromUtf8("行情通讯正常(测试)"),
      QString::fromUtf8("00:00:00"),
  };
  auto need = [&](int tenths, int pane) {
    if (pane == 0) return 0;
    const QFontMetrics fm(desk_font(tenths));
    const QString shown = pane == 4 ? QString() : m_panes->pane_text(pane);
    // The sunken frame, the indent a framed label keeps on its left (half an
    // 'x') and a pixel for rounding.
    const int chrome = 2 * m_panes->pane(pane)->frameWidth() + fm.horizontalAdvance(QLatin1Char('x')) / 2 + 1;
    return std::max(fm.horizontalAdvance(shown), fm.horizontalAdvance(widest[pane])) + chrome;
  };
  const int bar = std::max(m_panes->width(), width());
  const StatusFit fit = fit_status_panes(bar, m_fontSize, kMinStatusFont, m_panes->pane_count(), 4, kPaneGap, need);
  if (static_cast<int>(m_panes->font().pointSizeF() * 10 + 0.5) != fit.font_tenths)
    m_panes->setFont(desk_font(fit.font_tenths));
  for (int i = 0; i < m_panes->pane_count(); ++i)
    if (i != 4) m_panes->set_pane_width(i, fit.widths[static_cast<size_t>(i)]);
}

void CMainFrame::resizeEvent(QResizeEvent* e) {
  QMainWindow::resizeEvent(e);
  fit_panes();
}

CMainFrame::~CMainFrame() = default;

void CMainFrame::set_document_title(const QString& title) {
  setWindowTitle(QString::fromUtf8("qjOVA - ") + title);
}

void CMainFrame::on_timer() {
  FrameTick t = m_timer.tick(m_src.inputs ? m_src.inputs() : FrameInputs{});
  if (t.pane4) set_pane(4, QString::fromStdString(*t.pane4));
  set_pane(7, QString::fromStdString(t.pane7));
  m_offHours = t.off_hours;
  if (m_src.off_hours) *m_src.off_hours = t.off_hours ? 1 : 0;
  if (t.trading_down && m_src.post_alarm) m_alarms.raise_and_post(m_src.post_alarm);
  set_pane(5, QString::fromStdString(t.pane5));
  set_pane(6, QString::fromStdString(t.pane6));
  if (t.pane3) set_pane(3, QString::fromStdString(*t.pane3));
  // Opened once this tick has returned: a box's loop run from inside the
  // tick would hold the timer (it does not fire again while its own tick
  // runs). FrameTimer raises no second box until this one is closed.
  if (t.box) {
    QMetaObject::invokeMethod(
        this,
        [this, text = QString::fromStdString(*t.box)] {
          show_box(text);
          m_timer.box_closed();
        },
        Qt::QueuedConnection);
  }
}

void CMainFrame::on_message(unsigned msg, std::uintptr_t wparam, std::intptr_t) {
  switch (msg) {
    case orv::desk::WM_SHOW_STATUS: {
      const std::string text = other_info_text(m_src.last_message ? m_src.last_message() : "", wparam != 0);
      if (text != other_info_text("", false)) m_timer.message_shown();
      set_pane(4, QString::fromStdString(text));
      break;
    }
    case orv::desk::WM_FUNDS_READY:
      if (m_src.user_id) set_pane(1, QString::fromStdString(investor_text(m_src.user_id())));
      set_pane(2, QString::fromStdString(funds_text(m_src.useful_money ? m_src.useful_money() : 0)));
      break;
    case orv::desk::WM_LOCK_SCREEN:
      run_screen_lock(this, m_src.password ? m_src.password() : QString());
      break;
    default:
      break;
  }
}

void CMainFrame::closeEvent(QCloseEvent* e) {
  if (!m_viewClosed) {
    m_viewClosed = true;
    if (m_src.close_view) m_src.close_view();
  }
  m_timers.kill_timer(2);
  QMainWindow::closeEvent(e);
}

}  // namespace desk
