/*
 * Stateless rules behind the order desk's form: table look-ups, record scans and arithmetic on
 * arguments alone. Two groups of functions build on each other. For the panels, focus_step yields
 * a field kind that field_control turns into a control id. For the layout, grow_edges builds on
 * scale_edges, and the limit that font_height_limit takes from the code edit's rectangle is what
 * resized_font caps against. A value without a match comes back as 0, an empty text or nullopt, so
 * callers have to check for it.
 */
#include "view_logic.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <cstdint>
#include <cstdio>

#include "link_loss_texts.h"

namespace desk {

int focus_control(const std::string& code, const std::vector<std::string>& allowed) {
  // An empty list means no restriction. Otherwise a code missing from it gives 0 even when the
  // table below knows it.
  if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), code) == allowed.end()) return 0;
  static const struct {
    const char* code;
    int id;
  } table[] = {{"MRDM", kBuyCode},      {"MCDM", kSellCode}, {"MRJG", kBuyOpenClose}, {"MCJG", kSellOpenClose},
               {"MRSL", kBuyQty},       {"MCSL", kSellQty},  {"CD", kCancelList}};
  for (const auto& e : table)
    if (code == e.code) return e.id;
  return 0;
}

// The ends differ: Down from 4 wraps to 1, while Up from 1 returns 0 and so stays put.
int focus_step(int field, bool next) {
  switch (field) {
    case 1: return next ? 2 : 0;
    case 2: return next ? 3 : 1;
    case 3: return next ? 4 : 2;
    case 4: return next ? 1 : 3;
    default: return 0;
  }
}

int field_control(int side, int field) {
  static const int buy[] = {kBuyCode, kBuyOpenClose, kBuyPrice, kBuyQty};
  static const int sell[] = {kSellCode, kSellOpenClose, kSellPrice, kSellQty};
  // Field 5, the list, has no entry here and returns 0; the check also keeps the index within the
  // four-element tables.
  if (field < 1 || field > 4) return 0;
  // Any side other than 2 is taken as buy.
  return side == 2 ? sell[field - 1] : buy[field - 1];
}

std::optional<std::string> comm_failure_text(int reason) {
  // -3 keeps the desk's old text though no library gives it: a reason set
  // by anything else than the trader API still reads as a lost link.
  if (reason == -3) return std::string("9999,9999,9999,  连接已断开");
  for (const LinkLossText& t : kLinkLossTexts)
    if (t.reason == reason) return std::string("9999,9999,9999,  ") + t.text;
  return std::nullopt;
}

namespace {

// a * b / c rounded half away from zero, as the other platform's MulDiv.
int mul_div_round(int a, int b, int c) {
  if (c == 0) return -1;
  // The product is formed in 64 bits so that two large ints cannot overflow it. Adding half the
  // divisor before dividing does the rounding: 7 * 1 / 2 gives (7 + 1) / 2 = 4, and -7 gives -4.
  const std::int64_t p = static_cast<std::int64_t>(a) * b;
  const std::int64_t q = (p >= 0) == (c > 0) ? (std::abs(p) + std::abs(c) / 2) / std::abs(c)
                                              : -((std::abs(p) + std::abs(c) / 2) / std::abs(c));
  return static_cast<int>(q);
}

// The length is bounded by the array size, so a field filled to its last byte without a terminator
// is still read correctly.
std::string text_of(const char* field, std::size_t n) { return std::string(field, strnlen(field, n)); }

}  // namespace

int closable_quantity(const std::vector<CKIRVQvexJQPositionField>& positions, bool buy, const std::string& code,
                      char exchange) {
  for (const auto& p : positions) {
    if (buy ? (p.PosiDirection != '3' || p.HedgeFlag != '1') : p.PosiDirection != '2') continue;
    if (exchange != 0 && p.ExchangeID != exchange) continue;
    if (text_of(p.SecurityID, sizeof p.SecurityID) != code) continue;
    // Summed as long long so the four counts cannot overflow, then clamped into int range. Today
    // 10, history 5, frozen 3 and 0 give 12; a negative result becomes 0. The first matching row
    // decides, even at 0.
    const long long q = static_cast<long long>(p.TodayPos) + p.HistoryPos - p.TodayPosFrozen - p.HistoryPosFrozen;
    return static_cast<int>(std::clamp<long long>(q, 0, 2147483647));
  }
  return 0;
}

std::string latency_line(const std::string& ymd, const orv::desk::LatencyStat& s) {
  const char* exch = s.ExchangeID == '1' ? "上海" : s.ExchangeID == '2' ? "深圳" : s.ExchangeID == '3' ? "香港" : "内部";
  static const char* operate[] = {"已经提交", "撤单已提交", "已接受", "报单已拒绝", "撤单已拒绝", "未提交"};
  static const char* status[] = {"未知", "未成交", "部分成交", "全部成交", "撤单", "撤单", "废单 ", "预埋"};
  // The status digit is the table index, so the range check must come first; an unknown status
  // prints as empty text.
  const char* op = s.OrderOperateStatus >= '0' && s.OrderOperateStatus <= '5' ? operate[s.OrderOperateStatus - '0'] : "";
  const char* st = s.OrderStatus >= '0' && s.OrderStatus <= '7' ? status[s.OrderStatus - '0'] : "";
  const int avg = s.Count != 0 ? s.SumUs / s.Count : 0;
  char buf[256];
  std::snprintf(buf, sizeof buf, "%s [%s][%s:%s]Max=%d,Min=%d,Avg=%d(%d) [us]\r\n", ymd.c_str(), exch, op, st, s.MaxUs,
                s.MinUs, avg, s.Count);
  return buf;
}

std::vector<CodeCandidate> short_code_candidates(const std::string& code) {
  if (code.size() != 4) return {};
  return {{"1000" + code, '1'}, {"9000" + code, '2'}};
}

std::string code_key(const std::string& code, char exchange) { return code + "_" + exchange; }

int arrival_decimals(double price_tick) { return price_tick > 0.005 ? 2 : 3; }

// Edges are scaled, not widths, so controls that share an edge still share it afterwards. A width
// can therefore differ from its own scaled value: 10 to 21 at 1.5 becomes 15 to 31, which is 16
// wide.
Edges scale_edges(const Edges& r, float xr, float yr) {
  return {static_cast<int>(r.left * xr), static_cast<int>(r.top * yr), static_cast<int>(r.right * xr),
          static_cast<int>(r.bottom * yr)};
}

Edges grow_edges(const Edges& s, float xr, float yr) {
  const Edges g = scale_edges(s, xr, yr);
  return {std::max(g.left, s.left), std::max(g.top, s.top), std::max(g.right, s.right),
          std::max(g.bottom, s.bottom)};
}

int resized_font(int stored, float xr, int base, int limit_px, int dpi_y, bool name_edit) {
  int size = std::max(static_cast<int>(stored * xr), base);
  if (dpi_y > 0) {
    const int height = mul_div_round(size, dpi_y, 72) / 10 + 2;
    if (height > limit_px) {
      // The test above adds 2 pixels but the cap does not, so the cap may exceed the size and must
      // not enlarge it. At 96 dpi a size of 120 is 18 pixels high: a limit of 17 gives 127 and 120
      // stays, a limit of 15 gives 112.
      const int capped = static_cast<int>(static_cast<double>(limit_px) * 72 / dpi_y * 10);
      if (capped < size) size = capped;
    }
  }
  // Taken off last, so a name edit can end up below the base size.
  if (name_edit) size -= 20;
  return size;
}

int font_height_limit(const Edges& code_edit, double screen_scale_x) {
  return static_cast<int>((code_edit.bottom - code_edit.top) - 2 * screen_scale_x);
}

}  // namespace desk
