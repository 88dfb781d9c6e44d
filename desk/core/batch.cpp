#include "batch.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "desk_context.h"
#include "desk_settings.h"
#include "desk_util.h"
#include "files.h"
#include "gbk.h"
#include "writeback.h"

namespace orv::desk {

std::string batch_error_text(int code) {
  switch (code) {
    case -1: return GBK("重复下单");
    case -3: return GBK("格式错误");
    case -4: return GBK("数据错误");
    case -5: return GBK("帐户错误");
    case -6: return GBK("无股东帐户");
    case -7: return GBK("其他错误");
    case -8: return GBK("价格错误");
    case -9: return GBK("数量错误");
    case -10: return GBK("已成交/已撤单");
    case -11: return GBK("撤单发送失败");
    case -12: return GBK("撤单无对应委托");
    case -13: return GBK("价格类型错误");
    default: return "";
  }
}

namespace {

// Complete lines of a file that grows: a line is taken only once its '\n'
// has been written, so a line caught half-written is never consumed.
class GrowingFile {
 public:
  // Only a regular file: opening a FIFO would wait for a writer, and the
  // basket could not be finished meanwhile.
  bool open(const std::string& path) {
    if (!orv::files::status(path).regular()) return false;
    m_in.open(path, std::ios::binary);
    return m_in.is_open();
  }
  long long length() {
    m_in.clear();
    m_in.seekg(0, std::ios::end);
    return static_cast<long long>(m_in.tellg());
  }
  long long position() const { return m_pos; }
  // The next complete line without its CR LF; false when none is complete.
  // A line longer than any batch line (a file with no line ends) is not
  // held whole: its start is kept, the rest passed over, and too_long set.
  bool next(std::string& line, bool& too_long) {
    too_long = false;
    for (;;) {
      std::size_t nl = m_buf.find('\n', m_scan);
      if (nl != std::string::npos) {
        line.assign(m_buf, 0, nl);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        m_buf.erase(0, nl + 1);
        m_scan = 0;
        m_pos += static_cast<long long>(nl + 1);
        if (m_overlong) {
          line = m_head;
          too_long = true;
          m_overlong = false;
        }
        return true;
      }
      if (m_buf.size() > kMaxLine) {
        if (!m_overlong) m_head = m_buf.substr(0, kHeadBytes);
        m_overlong = true;
        m_pos += static_cast<long long>(m_buf.size());
        m_buf.clear();
      }
      m_scan = m_buf.size();
      char chunk[4096];
      m_in.clear();
      m_in.seekg(m_pos + static_cast<long long>(m_buf.size()));
      m_in.read(chunk, sizeof chunk);
      std::streamsize n = m_in.gcount();
      if (n <= 0) return false;
      m_buf.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  std::ifstream m_in;
  std::string m_buf;        // bytes read past m_pos
  std::size_t m_scan = 0;   // m_buf before this holds no '\n'
  long long m_pos = 0;      // start of the first unconsumed line
  static constexpr std::size_t kMaxLine = 64 * 1024;
  static constexpr std::size_t kHeadBytes = 64;
  bool m_overlong = false;  // within a line past kMaxLine; m_head is its start
  std::string m_head;
};

std::vector<std::string> split11(const std::string& line) {
  std::vector<std::string> f;
  std::size_t pos = 0;
  for (;;) {
    std::size_t c = line.find(',', pos);
    f.push_back(trim(line.substr(pos, c == std::string::npos ? std::string::npos : c - pos)));
    if (c == std::string::npos) break;
    pos = c + 1;
  }
  return f;
}

int comma_count(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), ',')); }

bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A whole field that is a signed decimal integer of 32 bits; nothing for a
// field with anything else in it ("10abc", "1e3") or out of range.
std::optional<int> whole_int(const std::string& s) {
  std::string_view v(s);
  bool negative = false;
  if (!v.empty() && (v[0] == '-' || v[0] == '+')) {
    negative = v[0] == '-';
    v.remove_prefix(1);
  }
  if (!digits(v)) return std::nullopt;
  long long n = 0;
  for (char c : v) {
    n = n * 10 + (c - '0');
    if (n > std::numeric_limits<int>::max() + 1LL) return std::nullopt;
  }
  if (negative) n = -n;
  if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(n);
}

// A client sequence number as it goes out in IInfo: digits only (no sign),
// leading zeros allowed ("030" is 30), above 0 and within 32 bits.
std::optional<int> sequence_number(const std::string& s) {
  if (!digits(s)) return std::nullopt;
  const std::optional<int> n = whole_int(s);
  return n && *n > 0 ? n : std::nullopt;
}

// A whole field that is a plain decimal number: a sign, digits, a point and
// digits. No exponent, hex, "inf" or "nan", and nothing after the number.
std::optional<double> whole_decimal(const std::string& s) {
  std::string_view v(s);
  if (!v.empty() && (v[0] == '-' || v[0] == '+')) v.remove_prefix(1);
  std::size_t point = v.find('.');
  std::string_view whole = v.substr(0, point);
  std::string_view frac = point == std::string_view::npos ? std::string_view() : v.substr(point + 1);
  if (!(whole.empty() || digits(whole)) || !(frac.empty() || digits(frac)) || (whole.empty() && frac.empty()))
    return std::nullopt;
  return std::strtod(s.c_str(), nullptr);
}

// A code that goes into a char[N] record field whole: at most N - 1
// printable characters without blanks, so nothing is cut or ends early.
template <std::size_t N>
bool fits_code(const std::string& s) {
  return !s.empty() && s.size() <= N - 1 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

struct PriceType {
  const char* code;
  char price_type, time_condition, volume_condition;
};
const PriceType kPriceTypes[] = {{"0", '2', '3', '1'}, {"1", '2', '1', '3'}, {"3", '1', '1', '1'},
                                 {"4", '1', '1', '3'}, {"G", 'G', '1', '1'}, {"H", '3', '3', '1'},
                                 {"J", 'a', '3', '1'}, {"K", '1', '3', '1'}};

class Runner {
 public:
  Runner(DeskContext& ctx, BatchControl& ctl) : m_ctx(ctx), m_ctl(ctl) {}

  void run() {
    std::lock_guard<std::mutex> run_lock(m_ctx.plxd_run_lock);
    m_ctl.runner_active = 1;
    std::string path = replace_date_placeholder(m_ctl.path, m_ctx.clock().now().ymd());
    if (m_file.open(m_ctx.path(path))) {
      m_rec = m_ctx.plxd_files.append(path, m_ctl.mode);
      resume(path);
      passes();
    }
    post();
    m_ctl.runner_active = 0;
  }

 private:
  void post() {
    if (m_ctl.dialog) m_ctl.dialog->post(WM_BATCH_ORDERS, 0, 0);
  }

  // Skips the lines the newest earlier record of this file has done, counted
  // the way they were counted then (only lines with ten commas or more).
  void resume(const std::string& path) {
    auto earlier = m_ctx.plxd_files.newest_before(m_rec.Seq, path);
    m_skip = earlier ? earlier->LinesDone : 0;
    std::string line;
    bool too_long = false;
    while (m_counter < m_skip && m_file.next(line, too_long)) {
      line = trim(line);
      if (too_long || line.empty() || comma_count(line) < 10) continue;
      ++m_counter;
      if (std::optional<int> seq = sequence_number(split11(line)[0])) m_sequences.insert(*seq);
    }
  }

  void passes() {
    long long seen = 0;  // length at the start of the last pass; the first starts on a non-empty file
    while (m_ctl.running.load()) {
      long long len = m_file.length();
      if (len <= seen) {
        m_ctx.clock().sleep_ms(5);
        continue;
      }
      seen = len;
      m_pass_start = m_ctx.clock().counter();
      m_paced = 0;
      std::string line;
      bool too_long = false;
      while (m_ctl.running.load()) {
        while (m_ctl.running.load() && !m_ctx.requests.logged_in()) m_ctx.clock().sleep_ms(10);
        if (!m_ctl.running.load() || !m_file.next(line, too_long)) break;
        std::string t = trim(line);
        if (t.empty() && !too_long) {
          m_ctx.clock().sleep_ms(10);
          continue;
        }
        if (too_long || comma_count(t) < 10) {
          // Refused with its result line like any other; still not a line
          // done, as a resume counts them.
          m_ctx.log(strf("%s,%s,%s \r\n", m_ctx.stamp().c_str(), t.c_str(), GBK("非完整行")));
          reject(-3, t, GBK("非完整行"));
          m_ctx.clock().sleep_ms(10);
          continue;
        }
        ++m_counter;
        check(t);
      }
      m_rec.LinesDone = m_rec.EndLine = std::max(m_counter, m_skip);
      m_rec.StartLine = std::min(m_rec.LinesDone, m_skip);
      if (m_rec.StartLine == 0) m_rec.StartLine = 1;
      m_rec.ValidCount = m_valid;
      m_rec.InvalidCount = m_invalid;
      m_rec.ErrorCode = m_error;
      m_ctx.plxd_files.update(m_rec);
      post();
    }
  }

  // Every refused line gets its result line with its reason.
  void reject(int code, const std::string& line, const std::string& text) {
    m_error = code;
    ++m_invalid;
    if (m_ctx.state) m_ctx.state->write_error_log(strf("%s,%s,%s \r\n", m_ctx.stamp().c_str(), line.c_str(), text.c_str()));
  }

  void accepted(bool cancel) {
    ++m_valid;
    if (++m_paced < 100 || !m_ctl.pacing) {
      if (m_paced >= 100) m_paced = 0;
      return;
    }
    long long now = m_ctx.clock().counter();
    double freq = m_ctx.clock().counter_frequency();
    if (freq > 2) {
      long long ms = static_cast<long long>(static_cast<double>(now - m_pass_start) * 1000.0 / freq);
      if (ms < 1000) m_ctx.clock().sleep_ms(static_cast<int>(990 - ms));
    } else {
      m_ctx.clock().sleep_ms(cancel ? 50 : 40);
    }
    m_paced = 0;
    m_pass_start = m_ctx.clock().counter();
  }

  std::optional<CKIRVQvexJQShareholderAccountField> shareholder(char exchange) {
    for (const auto& s : m_ctx.state->copy_shareholders())
      if (s.ExchangeID == exchange) return s;
    return std::nullopt;
  }

  // What the trader wrote: the line's sequence, exchange, code and quantity.
  static LineSight line_sight(int seq, const std::vector<std::string>& f, int volume) {
    return LineSight{seq, f[3][0], f[4], volume};
  }

  // By the number that goes out as IInfo, so "30" and "030" are one line.
  bool duplicate(int seq) {
    if (m_ctx.orders.has_info(seq) || m_sequences.count(seq)) return true;
    m_sequences.insert(seq);
    return false;
  }

  static bool one_char(const std::string& s) { return s.size() == 1; }

  void check(const std::string& line) {
    if (comma_count(line) > 10) return reject(-3, line, GBK("格式错误"));
    std::vector<std::string> f = split11(line);
    f.insert(f.begin(), std::string());  // fields from 1
    for (int i = 1; i <= 11; ++i)
      if (f[i].empty()) return reject(-4, line, GBK("数据错误"));
    const std::optional<int> seq = sequence_number(f[1]);
    // A cancel names the line it cancels by that line's field 1.
    const std::optional<int> target = sequence_number(f[11]);
    // Exchange, kind and flag stand for one character each: "1XYZ" is no
    // exchange and "Cxyz" no close.
    if (!seq || !one_char(f[3]) || !one_char(f[5]) || !one_char(f[10]) || (f[10] == "1" && !target))
      return reject(-4, line, GBK("数据错误"));
    if (f[2] != m_ctx.account) return reject(-5, line, GBK("帐户错误"));
    const char kind = f[5][0];
    if (f[10] == "1") return cancel(line, f, *seq, *target);
    if (kind == 'C') return order(line, f, *seq, '1');
    if (kind == 'B') return comb_order(line, f, *seq);
    if (kind == 'A') return exercise(line, f, *seq);
    if (f[10] == "0" && f[11] == "#" && one_char(f[6])) return order(line, f, *seq, f[6][0]);
    // Of no form a line can take: refused, never passed over in silence.
    reject(-4, line, GBK("数据错误"));
  }

  void order(const std::string& line, const std::vector<std::string>& f, int seq, char offset) {
    if (!fits_code<sizeof(CKIRVQvexJQInputOrderField::SecurityID)>(f[4])) return reject(-4, line, GBK("数据错误"));
    auto sh = shareholder(f[3][0]);
    if (!sh) return reject(-6, line, batch_error_text(-6));
    if (duplicate(seq)) return reject(-1, line, GBK("重复下单"));
    const PriceType* pt = nullptr;
    for (const auto& p : kPriceTypes)
      if (f[7] == p.code) pt = &p;
    if (!pt) return reject(-13, line, GBK("价格类型错误"));
    std::optional<double> parsed = whole_decimal(f[8]);
    // A price past any tick count is no price (and would not convert).
    if (!parsed) return reject(-8, line, GBK("价格错误"));
    const double price = *parsed;
    // Converted only when the scaled price fits: past 2^63 (from about
    // 9.22e14) the conversion is undefined.
    const double scaled = (price + 0.00000005) * 10000;
    if (!(scaled > -0x1p63 && scaled < 0x1p63)) return reject(-8, line, GBK("价格错误"));
    long long ticks = static_cast<long long>(scaled);
    if (ticks < 0 || (ticks == 0 && (f[7] == "0" || f[7] == "1"))) return reject(-8, line, GBK("价格错误"));
    std::optional<int> parsed_volume = whole_int(f[9]);
    if (!parsed_volume || *parsed_volume <= 0) return reject(-9, line, GBK("数量错误"));
    const int volume = *parsed_volume;
    if (f[5] == "0") {
      auto sec = m_ctx.securities.find(security_key(f[4].c_str(), f[3][0]));
      int unit = sec && sec->BuyTradingUnit > 0 ? sec->BuyTradingUnit : 1;
      if (volume % unit != 0) return reject(-9, line, GBK("数量错误"));
    }
    OrderTicket t;
    t.code = f[4];
    t.exchange = f[3][0];
    t.direction = f[5][0];
    t.offset = offset;
    t.price_type = pt->price_type;
    t.time_condition = pt->time_condition;
    t.volume_condition = pt->volume_condition;
    t.price = price < 0.000001 ? 0 : price;
    t.volume = volume;
    t.shareholder = field(sh->ShareholderID);
    t.sequence = seq;
    CKIRVQvexJQInputOrderField o = m_ctx.requests.order_record(t);
    std::string why;
    int r = m_ctx.requests.send(o, line_sight(seq, f, volume), &why);
    if (r >= 0) return accepted(false);
    if (r == kGateRefused) return reject(-7, line, why);
    reject(-7, line,
           strf(GBK("下单失败，Err_Code = %d[%s]"), r, r == -2 ? GBK("超过每秒流量") : GBK("未登陆")));
  }

  void exercise(const std::string& line, const std::vector<std::string>& f, int seq) {
    if (!fits_code<sizeof(CKIRVQvexJQInputExerciseField::SecurityID)>(f[4]) || !one_char(f[6]))
      return reject(-4, line, GBK("数据错误"));
    auto sh = shareholder(f[3][0]);
    if (!sh) return reject(-6, line, batch_error_text(-6));
    std::optional<int> volume = whole_int(f[9]);
    if (!volume || *volume <= 0) return reject(-9, line, GBK("数量错误"));
    if (duplicate(seq)) return reject(-1, line, GBK("重复下单"));
    ExerciseTicket t;
    t.code = f[4];
    t.exchange = f[3][0];
    t.type = f[6][0];
    t.volume = *volume;
    t.shareholder = field(sh->ShareholderID);
    t.sequence = seq;
    CKIRVQvexJQInputExerciseField e = m_ctx.requests.exercise_record(t);
    std::string why;
    if (m_ctx.requests.send(e, line_sight(seq, f, *volume), &why) == kGateRefused) reject(-7, line, why);
  }

  void comb_order(const std::string& line, const std::vector<std::string>& f, int seq) {
    if (!fits_code<sizeof(CKIRVQvexJQInputCombOrderField::SecurityID)>(f[4]) ||
        !fits_code<sizeof(CKIRVQvexJQInputCombOrderField::ExchangeCombID)>(f[8]) || !one_char(f[6]) ||
        !one_char(f[7]))
      return reject(-4, line, GBK("数据错误"));
    auto sh = shareholder(f[3][0]);
    if (!sh) return reject(-6, line, batch_error_text(-6));
    std::optional<int> volume = whole_int(f[9]);
    if (!volume || *volume <= 0) return reject(-9, line, GBK("数量错误"));
    if (duplicate(seq)) return reject(-1, line, GBK("重复下单"));
    CombOrderTicket t;
    t.code = f[4];
    t.exchange = f[3][0];
    t.strategy = f[7][0];
    t.direction = f[6][0];
    t.exchange_comb_id = f[8];
    t.volume = *volume;
    t.shareholder = field(sh->ShareholderID);
    t.sequence = seq;
    CKIRVQvexJQInputCombOrderField c = m_ctx.requests.comb_order_record(t);
    std::string why;
    if (m_ctx.requests.send(c, line_sight(seq, f, *volume), &why) == kGateRefused) reject(-7, line, why);
  }

  void cancel(const std::string& line, const std::vector<std::string>& f, int seq, int target) {
    bool in_batch = m_sequences.count(target) != 0;
    if (in_batch) m_ctx.clock().sleep_ms(10);
    auto rec = m_ctx.orders.find_newest_info(target);
    if (!rec)
      return reject(-12, line,
                    std::string(GBK("撤单无对应委托")) + (in_batch ? "[" + std::string(GBK("批内撤")) + "]" : ""));
    // The line says what it cancels: its exchange, code and kind, and the
    // line of the order. Its results are not examined but for an order's.
    CancelSight seen;
    seen.exchange = f[3][0];
    seen.code = f[4];
    seen.direction = f[5][0];
    seen.cancels_line = target;
    std::string why;
    if (f[5][0] == 'A' || f[5][0] == 'B') {
      if (m_ctx.requests.cancel(*rec, seen, f[5][0] == 'A' ? CancelKind::exercise : CancelKind::combination, seq,
                                &why) == kGateRefused)
        reject(-11, line, why);
      return;
    }
    if (rec->OrderStatus == '3') return reject(-10, line, GBK("已成交无法撤单"));
    if (rec->OrderStatus == '4' || rec->OrderStatus == '5') return reject(-10, line, GBK("已撤单无法撤单"));
    if (int r = m_ctx.requests.cancel(*rec, seen, CancelKind::order, 0, &why); r < 0)
      return reject(-11, line, r == kGateRefused ? why : std::string(GBK("撤单发送失败")));
    accepted(true);
  }

  DeskContext& m_ctx;
  BatchControl& m_ctl;
  GrowingFile m_file;
  PlxdFileRecord m_rec{};
  int m_skip = 0;
  int m_counter = 0;
  int m_valid = 0;
  int m_invalid = 0;
  int m_error = 0;
  int m_paced = 0;
  long long m_pass_start = 0;
  std::unordered_set<int> m_sequences;
};

}  // namespace

void run_batch(DeskContext& ctx, BatchControl& ctl) { Runner(ctx, ctl).run(); }

BatchBasket::BatchBasket(DeskContext& ctx, MessagePort* dialog) : m_ctx(ctx) {
  m_control.dialog = dialog;
  m_control.path = ctx.config.plxdfile;
}

BatchBasket::~BatchBasket() {
  finish();
  if (m_contracts.joinable()) m_contracts.join();
}

std::string BatchBasket::choose_placeholder_path(const std::string& path) {
  std::string dated = replace_date_placeholder(path, m_ctx.clock().now().ymd());
  if (dated != path) write_setting(m_ctx.config.config_ini, desk_setting("plxdfile"), path);
  m_ctx.config.plxdfile = dated;
  return dated;
}

bool BatchBasket::open(const std::string& path, const std::function<bool(const std::string&)>& confirm) {
  if (is_open()) return false;
  if (const std::string why = m_ctx.plxd_files.baskets_blocked(); !why.empty()) {
    m_ctx.log(m_ctx.stamp() + " " + GBK("打开篮子被拒绝: ") + why + "\r\n");
    return false;
  }
  std::string real = m_ctx.path(replace_date_placeholder(path, m_ctx.clock().now().ymd()));
  if (!path_exists(real)) {
    AppendFile f;
    if (!f.open(real)) return false;
  }
  if (confirm && !confirm(path)) return false;
  if (m_runner.joinable()) m_runner.join();
  m_control.path = path;
  m_control.mode = 2;
  m_ctx.plxd_running = 1;
  m_control.running = 1;
  m_control.runner_active = 1;  // until the runner has ended
  m_runner = std::thread([this] {
    run_batch(m_ctx, m_control);
    m_control.runner_active = 0;
  });
  if (m_ctx.config.HYXXLog) {
    if (m_contracts.joinable()) m_contracts.join();
    m_contracts = std::thread([this] {
      AppendFile f;
      if (open_write_back(m_ctx, WriteBack::Contracts, f)) run_contract_writer(m_ctx, f);
    });
  }
  return true;
}

void BatchBasket::finish() {
  if (!m_control.running.exchange(0) && !m_runner.joinable()) return;
  if (m_runner.joinable()) m_runner.join();
  m_ctx.plxd_running = 0;
}

bool BatchBasket::set_mode_button(int mode, const std::string& path) {
  if (path.empty()) return false;
  long long size = file_size(m_ctx.path(path));
  if (size <= 0) return false;
  m_control.mode = mode;
  return true;
}

int BatchBasket::refresh_contracts(int wait_ms) {
  m_ctx.security_busy = 0;
  int sent = 0;
  for (int i = 0; i < 3; ++i) {
    m_ctx.security_busy = 1;
    if (m_ctx.requests.query_security("", 0) < 0) {
      m_ctx.security_busy = 0;
      continue;
    }
    ++sent;
    int waited = 0;
    while (m_ctx.security_busy.load() && waited < wait_ms) {
      m_ctx.clock().sleep_ms(20);
      waited += 20;
    }
    if (!m_ctx.security_busy.load() && waited <= 20) break;  // answered within 20 ms
  }
  m_ctx.security_busy = 0;
  return sent;
}

}  // namespace orv::desk
