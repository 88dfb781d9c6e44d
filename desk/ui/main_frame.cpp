#include "main_frame.h"

#include <QCloseEvent>
#include <QFontMetrics>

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

  QFont f = desk_font();
  f.setPointSizeF(m_fontSize / 10.0);
  m_panes = new wnd::StatusPanes(this);
  m_panes->setFont(f);
  setStatusBar(m_panes);
  const int u = QFontMetrics(f).height();
  const bool batch = m_src.batch_mode;
  m_panes->set_panes({0, 10 * u, 11 * u, (batch ? 22 : 19) * u, 0, 10 * u, 10 * u, 4 * u});
  const char* initial[] = {"", "客户号:", "可用资金:", "F1买入F2卖出F7份额F8参数F9行情F10锁屏", "其他信息:",
                           "交易通讯:", "行情通讯:", "00:00:00"};
  for (int i = 0; i < 8; ++i) m_panes->set_pane_text(i, QString::fromUtf8(initial[i]));
  m_timers.set_timer(2, 1000);
}

CMainFrame::~CMainFrame() = default;

void CMainFrame::set_document_title(const QString& title) {
  setWindowTitle(QString::fromUtf8("qjOVA - ") + title);
}

void CMainFrame::on_timer() {
  FrameTick t = m_timer.tick(m_src.inputs ? m_src.inputs() : FrameInputs{});
  if (t.pane4) m_panes->set_pane_text(4, QString::fromStdString(*t.pane4));
  m_panes->set_pane_text(7, QString::fromStdString(t.pane7));
  m_offHours = t.off_hours;
  if (m_src.off_hours) *m_src.off_hours = t.off_hours ? 1 : 0;
  if (t.trading_down && m_src.post_alarm) m_alarms.raise_and_post(m_src.post_alarm);
  m_panes->set_pane_text(5, QString::fromStdString(t.pane5));
  m_panes->set_pane_text(6, QString::fromStdString(t.pane6));
  if (t.pane3) m_panes->set_pane_text(3, QString::fromStdString(*t.pane3));
  // The box's loop lets the timer run on; FrameTimer raises no second box
  // until this one is closed.
  if (t.box) {
    show_box(QString::fromStdString(*t.box));
    m_timer.box_closed();
  }
}

void CMainFrame::on_message(unsigned msg, std::uintptr_t wparam, std::intptr_t) {
  switch (msg) {
    case orv::desk::WM_SHOW_STATUS:
      m_panes->set_pane_text(
          4, QString::fromStdString(other_info_text(m_src.last_message ? m_src.last_message() : "", wparam != 0)));
      break;
    case orv::desk::WM_FUNDS_READY:
      if (m_src.user_id) m_panes->set_pane_text(1, QString::fromStdString(investor_text(m_src.user_id())));
      m_panes->set_pane_text(2, QString::fromStdString(funds_text(m_src.useful_money ? m_src.useful_money() : 0)));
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
