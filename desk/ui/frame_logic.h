// Internal. The main frame's rules, kept out of the widgets: screen metrics
// and the font size by screen width, the off-hours table, the status-bar
// texts and the once-per-outage boxes of the 1 s timer.
//
// Texts are UTF-8; the last-message text of the core is GBK and is cut by
// bytes as the core counts them. Thread contract: GUI thread (values only).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace desk {

// Off hours by the time text "HH:MM:SS": trading runs 09:15:00-09:24:59,
// 09:30:00-11:29:59 and 13:00:00-15:00:00.
bool off_hours(const std::string& hhmmss);
// Seconds since the trading session that holds the time began (09:15:00,
// 09:30:00 or 13:00:00); -1 off hours or for a text that is no time.
int trading_seconds(const std::string& hhmmss);

// The frame's font size (tenths of a point) by screen width.
int frame_font_size(int screen_width);

struct FrameMetrics {
  int min_width = 1020;
  int min_height = 550;
  double scale_x = 1.0;
  double scale_y = 1.0;
};
FrameMetrics frame_metrics(int screen_width, int screen_height, double dpi_x, double dpi_y);

// Pane 4 on WM_SHOW_STATUS: "其他信息:" and, when show is set, the last
// message (GBK). A message that starts with the callbacks' time stamp
// ("%Y%m%d %H:%M:%S ") shows what was refused and why first, so that a
// narrow pane still shows it: the text after the stamp without the front's
// "ZORVI:" before each reason (a leading "[code]" moved after it), then the
// time. Any other message loses its first 6 bytes, never half a character.
std::string other_info_text(const std::string& last_message_gbk, bool show);
// What pane 4 must show whole at any frame size: its label, the refused lots
// of a split order and a reason of 10 characters (the layout reserves it).
std::string other_info_reserve();
// Panes 1 and 2 on WM_FUNDS_READY.
std::string investor_text(const std::string& user_id);
std::string funds_text(double useful_money);
// The key help of pane 3.
std::string key_help_text(bool batch_mode);

// The status bar's font and pane widths for a bar of bar_px pixels. Each pane
// is as wide as the widest text it shows, need(tenths, pane) (its frame
// included; 0 hides the pane), and the stretching pane takes the rest, at
// least its own need; gap_px is the bar's spacing per shown pane. The font
// steps down by half a point from font_tenths until every pane fits (never
// below min_tenths), so no text is cut at the frame's smallest size and a
// wider frame gets the full size back. widths: -1 for the stretching pane.
struct StatusFit {
  int font_tenths = 0;
  std::vector<int> widths;
};
StatusFit fit_status_panes(int bar_px, int font_tenths, int min_tenths, int panes, int stretch_pane, int gap_px,
                           const std::function<int(int tenths, int pane)>& need);

// What one timer tick of the frame shows and does.
struct FrameInputs {
  std::string time;  // "HH:MM:SS", local
  bool td_connected = false, td_logged_in = false;
  unsigned td_logins = 0;  // trading logins accepted so far (DeskContext::td_logins)
  bool md_connected = false, md_logged_in = false;
  unsigned md_logins = 0;  // market-data logins accepted so far (MdSide::m_logins)
  bool md_quotes_stalled = false;  // codes subscribed, and no quote for MdSide::kQuietMs
  int account_using = 2;  // [NowUsing] AccountUsing
  bool batch_mode = false;
  std::string trading_day;
};
struct FrameTick {
  std::optional<std::string> pane3;  // first tick only
  std::optional<std::string> pane4;  // every 5th tick: the trading day
  std::string pane5, pane6, pane7;
  bool off_hours = false;
  bool trading_down = false;  // raise the spoken alarm (through the gate)
  std::optional<std::string> box;  // one message box: the state text
};

// The frame's timer state: tick count, the was-up flags and the key help.
// A box is due once per outage of a link (never before the link was first
// up); while a box is open (box_closed not yet called) no second box is
// raised, so boxes never stack. Pane 6 says 正常 only while the market-data
// link is up and its quotes come; stalled quotes raise no box. Quotes stop
// outside trading hours, so a stall counts only in a session, and a silence
// that began before the session is timed from its start; a lost link counts
// at any hour. A trading login since the last tick counts as the link up:
// lost again before the next tick, its loss is told all the same.
// The trading day takes pane 4 every 5th tick, but a message shown there
// (message_shown, between two ticks) stays 5 whole tick periods first.
class FrameTimer {
 public:
  FrameTick tick(const FrameInputs& in);
  void box_closed() { m_boxOpen = false; }
  void message_shown() { m_messageTick = m_ticks; }
  int ticks() const { return m_ticks; }

 private:
  static constexpr int kDayEvery = 5;
  int m_ticks = 0;
  int m_messageTick = -kDayEvery;
  bool m_dayDue = false;
  bool m_helpShown = false;
  bool m_tdWasUp = false;
  unsigned m_tdLogins = 0;
  bool m_mdWasUp = false;
  unsigned m_mdLogins = 0;
  bool m_boxOpen = false;
  bool m_tdBoxDue = false;
  bool m_mdBoxDue = false;
};

}  // namespace desk
