#include "frame_logic.h"

#include <algorithm>
#include <cstdio>

#include "gbk.h"
#include "md_adapter.h"

namespace desk {

namespace {

bool digits_at(const std::string& s, std::size_t from, std::size_t n) {
  for (std::size_t i = from; i < from + n; ++i)
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
  return true;
}

int two_digits(const std::string& s, std::size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

}  // namespace

bool off_hours(const std::string& t) {
  return t < "09:15:00" || (t > "09:24:59" && t < "09:30:00") || (t > "11:29:59" && t < "13:00:00") ||
         t > "15:00:00";
}

int trading_seconds(const std::string& t) {
  if (t.size() != 8 || !digits_at(t, 0, 2) || t[2] != ':' || !digits_at(t, 3, 2) || t[5] != ':' ||
      !digits_at(t, 6, 2) || off_hours(t))
    return -1;
  const int now = two_digits(t, 0) * 3600 + two_digits(t, 3) * 60 + two_digits(t, 6);
  const int start = t >= "13:00:00" ? 13 * 3600 : t >= "09:30:00" ? 9 * 3600 + 30 * 60 : 9 * 3600 + 15 * 60;
  return now - start;
}

int frame_font_size(int w) {
  if (w > 2000) return 160;
  if (w <= 1024) return 100;
  if (w <= 1366) return 110;
  if (w <= 1920) return 120;
  return 140;
}

FrameMetrics frame_metrics(int w, int h, double dpi_x, double dpi_y) {
  FrameMetrics m;
  m.min_width = static_cast<int>(w * 0.53);
  m.min_height = static_cast<int>(h * 0.51);
  if (dpi_x / 96.0 > m.scale_x) m.scale_x = dpi_x / 96.0;
  if (dpi_y / 96.0 > m.scale_y) m.scale_y = dpi_y / 96.0;
  return m;
}

namespace {

// "%Y%m%d %H:%M:%S " at the start of a text.
bool stamped(const std::string& s) {
  return s.size() > 18 && digits_at(s, 0, 8) && s[8] == ' ' && digits_at(s, 9, 2) && s[11] == ':' &&
         digits_at(s, 12, 2) && s[14] == ':' && digits_at(s, 15, 2) && s[17] == ' ';
}

// The front's texts start with this; what follows is the reason.
constexpr char kReasonPrefix[] = "ZORVI:";

// The text without the prefix before each reason (a split names several).
// Done on UTF-8, where no byte of a Chinese character can look like ASCII.
std::string without_reason_prefix(std::string utf8) {
  const std::string prefix = kReasonPrefix;
  for (std::size_t at = utf8.find(prefix); at != std::string::npos; at = utf8.find(prefix, at))
    utf8.erase(at, prefix.size());
  return utf8;
}

}  // namespace

std::string other_info_text(const std::string& last_message_gbk, bool show) {
  std::string text = "其他信息:";
  if (!show) return text;
  std::string msg = last_message_gbk;
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == ' ')) msg.pop_back();
  if (stamped(msg)) {
    std::string rest = msg.substr(18);
    std::string subject;
    const std::size_t close = rest.find(']');
    if (!rest.empty() && rest[0] == '[' && close != std::string::npos && close + 1 < rest.size()) {
      subject = " " + rest.substr(0, close + 1);
      rest = rest.substr(close + 1);
    }
    return text + without_reason_prefix(orv::desk::from_gbk(rest)) + orv::desk::from_gbk(subject) + " " +
           msg.substr(9, 8);
  }
  if (last_message_gbk.size() > 6) {
    // The first 6 bytes go, by whole characters: a double-byte character
    // across the cut stays.
    std::size_t cut = 0;
    while (cut < 6) {
      const std::size_t n = orv::desk::gbk_lead(static_cast<unsigned char>(last_message_gbk[cut])) ? 2 : 1;
      if (cut + n > 6) break;
      cut += n;
    }
    text += orv::desk::from_gbk(last_message_gbk.substr(cut));
  }
  return text;
}

std::string other_info_reserve() { return "其他信息:被拒绝20笔共20000张: 组合持仓明细数量不足"; }

std::string investor_text(const std::string& user_id) { return "客户号:" + user_id; }

std::string funds_text(double useful_money) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", useful_money);
  return std::string("可用资金:") + buf;
}

StatusFit fit_status_panes(int bar_px, int font_tenths, int min_tenths, int panes, int stretch_pane, int gap_px,
                           const std::function<int(int tenths, int pane)>& need) {
  StatusFit fit;
  for (int tenths = font_tenths;; tenths -= 5) {
    fit.font_tenths = tenths;
    fit.widths.assign(static_cast<size_t>(panes), 0);
    int total = 0;
    for (int i = 0; i < panes; ++i) {
      const int w = std::max(0, need(tenths, i));
      if (w == 0 && i != stretch_pane) continue;
      total += w + gap_px;
      fit.widths[static_cast<size_t>(i)] = i == stretch_pane ? -1 : w;
    }
    if (total <= bar_px || tenths - 5 < min_tenths) return fit;
  }
}

std::string key_help_text(bool batch_mode) {
  return batch_mode ? "F1买入F2卖出F6导入F7份额F8参数F9行情F10锁屏" : "F1买入F2卖出F7份额F8参数F9行情F10锁屏";
}

namespace {
const char* suffix(int account_using) {
  if (account_using == 1) return "(生产)";
  if (account_using == 2) return "(测试)";
  return "";
}
}  // namespace

FrameTick FrameTimer::tick(const FrameInputs& in) {
  FrameTick t;
  ++m_ticks;
  if (m_ticks % kDayEvery == 0) m_dayDue = true;
  // A message came between tick m_messageTick and the next: the tick after
  // kDayEvery more is the first with kDayEvery whole periods behind it.
  if (m_dayDue && m_ticks - m_messageTick > kDayEvery) {
    m_dayDue = false;
    t.pane4 = "交易日:" + in.trading_day;
  }
  t.pane7 = in.time;
  t.off_hours = off_hours(in.time);

  bool td_up = in.td_connected && in.td_logged_in;
  t.pane5 = std::string(td_up ? "交易通讯正常" : "交易通讯异常") + suffix(in.account_using);
  t.trading_down = !td_up;
  // A login since the last tick: the link was up, though no tick saw it.
  const bool td_came_up = in.td_logins != m_tdLogins;
  m_tdLogins = in.td_logins;
  if (td_up) {
    m_tdWasUp = true;
  } else if (m_tdWasUp || td_came_up) {
    m_tdWasUp = false;
    m_tdBoxDue = true;
  }

  bool md_up = in.md_connected && in.md_logged_in;
  const bool stalled = in.md_quotes_stalled && trading_seconds(in.time) * 1000LL > orv::desk::MdSide::kQuietMs;
  const bool md_fine = md_up && !stalled;
  t.pane6 = std::string(md_fine ? "行情通讯正常" : "行情通讯异常") + suffix(in.account_using);
  const bool md_came_up = in.md_logins != m_mdLogins;
  m_mdLogins = in.md_logins;
  if (md_up) {
    m_mdWasUp = true;
  } else if (m_mdWasUp || md_came_up) {
    m_mdWasUp = false;
    m_mdBoxDue = true;
  }

  // One box at a time; a due box waits for the open one to close.
  if (!m_boxOpen) {
    if (m_tdBoxDue) {
      m_tdBoxDue = false;
      m_boxOpen = true;
      t.box = t.pane5;
    } else if (m_mdBoxDue) {
      m_mdBoxDue = false;
      m_boxOpen = true;
      t.box = t.pane6;
    }
  }

  if (!m_helpShown) {
    m_helpShown = true;
    t.pane3 = key_help_text(in.batch_mode);
  }
  return t;
}

}  // namespace desk
