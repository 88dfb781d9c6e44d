// Internal. The desk's main frame CMainFrame: the eight status panes, the
// 1 s timer (FrameTimer in frame_logic.h), the minimum size by screen, the
// screen lock and the close that goes to the view first. What it shows is
// read through FrameSource, so the frame needs no desk core to be tested.
//
// Thread contract: GUI thread; other threads reach it only by posting to
// port().hwnd().
#pragma once

#include <QMainWindow>
#include <atomic>
#include <functional>
#include <string>

#include "dialog_logic.h"
#include "frame_logic.h"
#include "status_panes.h"
#include "timer_set.h"
#include "window_port.h"

namespace desk {

struct FrameSource {
  std::function<FrameInputs()> inputs;          // for each tick (time, links, day, ...)
  std::function<std::string()> last_message;    // GBK
  std::function<std::string()> user_id;
  std::function<double()> useful_money;
  std::function<QString()> password;            // for the lock
  std::function<bool()> post_alarm;             // WM_SPEAK_ALARM (2) to the view; false when not posted
  std::function<void()> close_view;             // the view's close, run before the frame's
  // Each new text of panes 2, 4, 5 and 6 (the funds, the message, the two
  // links), UTF-8: what the trader was told goes into the activity log.
  std::function<void(int pane, const std::string& text)> pane_shown;
  std::atomic<int>* off_hours = nullptr;        // set every tick: what the order reports read
  bool batch_mode = false;
};

class CMainFrame : public QMainWindow {
 public:
  CMainFrame(FrameSource source, int screen_width, int screen_height, double dpi_x = 96, double dpi_y = 96,
             QWidget* parent = nullptr);
  ~CMainFrame() override;

  wnd::WindowPort& port() { return m_port; }
  wnd::StatusPanes* panes() const { return m_panes; }
  AlarmGate& alarm_gate() { return m_alarms; }
  const FrameMetrics& metrics() const { return m_metrics; }
  int font_size() const { return m_fontSize; }
  bool off_hours() const { return m_offHours; }

  // The caption "qjOVA - " followed by the document's title.
  void set_document_title(const QString& title);

  // One timer tick (the timer calls it every second).
  void on_timer();
  void on_message(unsigned msg, std::uintptr_t wparam, std::intptr_t lparam);

  // Shows the outage box; tests replace it (the default asks message_box()).
  // It is opened after the tick that raised it has returned, so the timer,
  // and with it the clock, the panes and the alarms, runs on while it is open.
  std::function<void(const QString&)> show_box;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  static constexpr int kMinStatusFont = 80;  // tenths of a point
  static constexpr int kPaneGap = 7;         // the bar's spacing beside each pane
  void set_pane(int index, const QString& text);
  void fit_panes();

  FrameSource m_src;
  FrameMetrics m_metrics;
  int m_fontSize;
  FrameTimer m_timer;
  AlarmGate m_alarms;
  bool m_offHours = false;
  bool m_viewClosed = false;
  wnd::StatusPanes* m_panes;
  wnd::TimerSet m_timers;
  wnd::WindowPort m_port;
};

}  // namespace desk
