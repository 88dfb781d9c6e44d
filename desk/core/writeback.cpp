/*
 * Turns orders, trades, funds, positions and contracts into comma-separated lines and appends them
 * to files for an outside reader. open_write_back chooses and opens the file, and a run_ function
 * then feeds it through a LineWriter. Orders and trades arrive by queue and event; funds and
 * positions wait for a due flag. These loops run until running becomes zero and then write once
 * more what is still pending, while the contract writer makes a single pass. The line builders
 * keep no state of their own.
 */
#include "writeback.h"

#include <cstring>

#include "desk_context.h"
#include "desk_util.h"
#include "gbk.h"
#include "trader_spi.h"

namespace orv::desk {

namespace {

// Takes off line ends as well as blanks; one left at the end of a status message would split the
// record in two.
std::string rtrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
  return s;
}

// The same code means different things by direction: '3' is partly filled for an ordinary order, a
// failed exercise for 'A' and fully filled for 'B'. A code missing from the chosen table gives an
// empty text.
const char* text_of(char direction, char code) {
  struct Row {
    char code;
    const char* text;
  };
  static const Row orders[] = {{'1', "未报"}, {'2', "已报"},     {'3', "部分成交"}, {'4', "全部成交"},
                               {'5', "已撤单"}, {'9', "废单"},   {'a', "撤单未报"}, {'b', "撤单已报"},
                               {'c', "撤单被拒绝"}};
  static const Row exercises[] = {{'0', "发往现货系统"}, {'1', "冲正现货系统"}, {'2', "发往报盘"}, {'3', "行权失败"},
                                  {'4', "交易所已接收"}, {'5', "行权已撤销"},   {'6', "废单"}};
  static const Row combs[] = {{'0', "核心已处理"}, {'1', "交易所已接收"},   {'2', "部分成交"},
                              {'3', "全部成交"},   {'4', "部撤"},           {'5', "全撤"},
                              {'6', "废单"},       {'7', "预埋"},           {'8', "发往现货系统处理"},
                              {'9', "发往交易核心处理"}, {'a', "空"}};
  const Row* rows = orders;
  size_t n = std::size(orders);
  if (direction == 'A') {
    rows = exercises;
    n = std::size(exercises);
  } else if (direction == 'B') {
    rows = combs;
    n = std::size(combs);
  }
  for (size_t i = 0; i < n; ++i)
    if (rows[i].code == code) return GBK(rows[i].text);
  return "";
}

const char* operate_suffix(char op) {
  switch (op) {
    case '0': return GBK("|已经提交");
    case '1': return GBK("|撤单已经提交");
    case '2': return GBK("|已经接受");
    case '3': return GBK("|报单已经被拒绝");
    case '4': return GBK("|撤单已经被拒绝");
    case '5': return GBK("|未提交");
    default: return "";
  }
}

bool ab(const CKIRVQvexJQOrderField& o) { return o.Direction == 'A' || o.Direction == 'B'; }

}  // namespace

std::string status_code_text(char direction, char code) { return text_of(direction, code); }

// Maps an ordinary order's status to the codes of the orders table; 'A' and 'B' records keep
// theirs, as their tables use the raw values.
char order_status_code(const CKIRVQvexJQOrderField& o) {
  if (ab(o)) return o.OrderStatus;
  char s = o.OrderStatus;
  char code = s;
  // Shifts by one: '0' becomes '1' (not yet reported) and '3' becomes '4' (fully filled). '4' and
  // '5' both become '5', cancelled.
  if (s >= '0' && s <= '3') code = static_cast<char>(s + 1);
  else if (s == '4' || s == '5') code = '5';
  else if (s == '6') code = '9';
  // These two come last because a cancel under way or refused outweighs the order's own status:
  // status '1' with operate status '1' gives 'b', not '2'.
  if (o.OrderOperateStatus == '1') code = 'b';
  if (o.OrderOperateStatus == '4') code = 'c';
  return code;
}

std::string order_status_text(const CKIRVQvexJQOrderField& o) {
  std::string text = text_of(o.Direction, order_status_code(o));
  // Ordinary orders get no suffix, since order_status_code has already worked their cancel states
  // into the code.
  if (ab(o)) text += operate_suffix(o.OrderOperateStatus);
  return text;
}

std::string wt_line(const CKIRVQvexJQOrderField& o, bool with_traded) {
  bool is_ab = ab(o);
  // Combination records carry their strategy in CombOffsetFlag[1], where OnRtnCombOrder put it,
  // and it is printed in place of an order type.
  char code = o.Direction == 'B' ? o.CombOffsetFlag[1]
                                 : order_type_code(o.OrderPriceType, o.TimeCondition, o.VolumeCondition);
  std::string price;
  if (o.Direction == 'B') price = field(o.BInfo);
  else if (code == '0' || code == '1') price = strf("%.4f", o.Price);
  else price = strf("%.4f", 0.0);
  // The cancelled volume. An ordinary order of 10 with 4 traded and status '5' gives 6, and one
  // that is not cancelled gives 0. For 'A' and 'B' records VolumeTraded already holds the
  // cancelled volume.
  int f10 = is_ab ? o.VolumeTraded
                  : (o.OrderStatus == '4' || o.OrderStatus == '5') ? o.VolumeTotalOriginal - o.VolumeTraded : 0;
  bool cancel_op = o.OrderOperateStatus == '1' || o.OrderOperateStatus == '4';
  // An ordinary order shows 1 and its IInfo when a cancel was submitted or refused, otherwise 0
  // and #. 'A' and 'B' records show their raw status and always the IInfo.
  std::string f11 = is_ab ? field(o.OrderStatus) : std::string(cancel_op ? "1" : "0");
  std::string f12 = is_ab || cancel_op ? strf("%d", o.IInfo) : std::string("#");
  std::string line =
      strf("%d,%s,%s,%s,%s,%s,%s,%s,%d,%d,%s,%s,%s,%s,%s,%s", o.IInfo, field(o.InvestorID).c_str(),
           field(o.ExchangeID).c_str(), field(o.SecurityID).c_str(), field(o.Direction).c_str(),
           field(o.CombOffsetFlag[0]).c_str(), field(code).c_str(), price.c_str(), o.VolumeTotalOriginal, f10,
           f11.c_str(), f12.c_str(), field(o.OrderSysID).c_str(), field(order_status_code(o)).c_str(),
           rtrim(order_status_text(o) + field(o.StatusMsg)).c_str(), field(o.InsertTime).c_str());
  // The two extra fields go after the insert time, so a reader of the shorter line finds the
  // earlier fields in the same places.
  if (with_traded) line += strf(",%d,%.2f", o.VolumeTraded, o.TradeAmount);
  return line + "\r\n";
}

// The caller supplies iinfo, which run_trade_writer looks up from the order the trade belongs to.
std::string cj_line(const TradeRecord& t, int iinfo) {
  return strf("%d,%s,%s,%s,%s,%s,%.4f,%d,%s,%s,%s\r\n", iinfo, field(t.InvestorID).c_str(), field(t.ExchangeID).c_str(),
              field(t.SecurityID).c_str(), field(t.Direction).c_str(), field(t.OffsetFlag).c_str(), t.Price, t.Volume,
              trim(field(t.TradeID)).c_str(), trim(field(t.TradeTime)).c_str(), trim(field(t.OrderSysID)).c_str());
}

std::string zj_line(const CKIRVQvexJQTradingAccountField& a, const std::string& user, const std::string& hms) {
  // An unknown currency code leaves the field empty but keeps its comma, so later fields do not
  // move.
  const char* currency = a.CurrencyID == '1' ? "CNY" : a.CurrencyID == '2' ? "HKD" : a.CurrencyID == '3' ? "USD" : "";
  // The risk ratio is printed as a percentage, 0.85 as 85.00. A zero risk level byte is replaced
  // by the character '0', because %c would otherwise put a NUL into the line.
  return strf("%s,%s,%s,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%c \r\n",
              hms.c_str(), user.c_str(), currency, a.PreDeposit, a.PreFrozenCash, a.UsefulMoney, a.FetchLimit,
              a.Deposit, a.Withdraw, a.FrozenMargin, a.FrozenCash, a.FrozenCommission, a.CurrMargin, a.Commission,
              a.RoyaltyIn, a.RoyaltyOut, a.ExcerciseFrozen, a.RiskLivePercent * 100,
              a.RiskLiveLevel ? a.RiskLiveLevel : '0');
}

std::string gp_line(const CKIRVQvexJQPositionField& p, const std::optional<CKIRVQvexJQSecurityField>& s,
                    const std::string& user, const std::string& hms) {
  std::string name = s ? field(s->SecurityName) : field(p.SecurityID);
  // Without the contract's record the security code serves as the name and 10000 as the multiple.
  int multiple = s ? s->UnderlyingMultiple : 10000;
  // Widened before adding, so the total can't overflow an int. Holding 15 and 5 with 3 and 2
  // frozen gives 20 in all and 15 available.
  long long pos = static_cast<long long>(p.HistoryPos) + p.TodayPos;
  long long available = pos - p.HistoryPosFrozen - p.TodayPosFrozen;
  // Average open price per unit of the underlying: cost / (volume × multiple).
  double average = pos != 0 && multiple != 0 ? p.OpenPosCost / (static_cast<double>(pos) * multiple) : 0.0;
  // Arguments are matched to the format by position, so a new field must be added in both places
  // with the right type; available is a long long and needs %lld. A cost of 24,000 for 20
  // contracts of 10,000 prints an average of 0.1200.
  return strf(
      "%s,%s,%s,%s,%s,%s,%s,%d,%d,%d,%d,%.4f,%d,%d,%.2f,%.2f,%d,%d,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%d,%.2f,%d,"
      "%lld,%.4f,%.2f \r\n",
      hms.c_str(), user.c_str(), field(p.ExchangeID).c_str(), field(p.SecurityID).c_str(), name.c_str(),
      field(p.PosiDirection).c_str(), field(p.HedgeFlag).c_str(), p.HistoryPos, p.HistoryPosFrozen, p.TodayPos,
      p.TodayPosFrozen, p.TotalPosCost, p.LongFrozen, p.ShortFrozen, p.LongFrozenAmount, p.ShortFrozenAmount,
      p.OpenVolume, p.CloseVolume, p.OpenAmount, p.CloseAmount, p.Margin, p.FrozenMargin, p.FrozenCash,
      p.FrozenCommission, p.CashIn, p.Commission, p.StrikeFrozen, p.StrikeFrozenAmount, p.PrePosition, available,
      average, p.Margin);
}

// The fields of each leg follow the same order, first leg 1 and then leg 2. Character codes pass
// through field() to become text for %s, while the volumes are printed with %d.
std::string zhgp_line(const CKIRVQvexJQCombPosDetailField& c, const std::string& user, const std::string& hms) {
  return strf("%s,%s,%s,%s,%s,%s,%d,%d,%d,%d,%s,%s,%s,%d,%s,%d,%d,%d,%d,%s,%s,%s,%d,%d,%d,%d,%s,%s \r\n", hms.c_str(),
              user.c_str(), field(c.ExchangeID).c_str(), field(c.CombSecurityID).c_str(),
              field(c.ExchangeCombID).c_str(), field(c.CombinationStrategy).c_str(), c.HistoryPos,
              c.HistoryPosSplitFrozen, c.TodayPos, c.TodayPosSplitFrozen, field(c.TradeDate).c_str(),
              field(c.TradeTime).c_str(), field(c.CombinationStatus).c_str(), c.NoLegs, field(c.Leg1SecurityID).c_str(),
              c.Leg1HistoryPos, c.Leg1HistoryPosSplitFrozen, c.Leg1TodayPos, c.Leg1TodayPosSplitFrozen,
              field(c.Leg1PosiDirection).c_str(), field(c.Leg1OptionsType).c_str(), field(c.Leg2SecurityID).c_str(),
              c.Leg2HistoryPos, c.Leg2HistoryPosSplitFrozen, c.Leg2TodayPos, c.Leg2TodayPosSplitFrozen,
              field(c.Leg2PosiDirection).c_str(), field(c.Leg2OptionsType).c_str());
}

// The time is passed in and not read here, so that the lines of one contract file can share a
// single stamp.
std::string hyxx_line(const CKIRVQvexJQSecurityField& s, const std::string& hms) {
  return strf("%s,%s,%s,%s,%s,%s,%s,%s,%.4f,%s,%.4f \r\n", hms.c_str(), field(s.ExchangeID).c_str(),
              field(s.SecurityID).c_str(), field(s.ExchSecurityID).c_str(), field(s.SecurityName).c_str(),
              field(s.OptionsType).c_str(), field(s.UnderlyingSecurityID).c_str(), field(s.StrikeMode).c_str(),
              s.StrikePrice, field(s.StrikeDate).c_str(), s.PreSettlementPrice);
}

bool open_write_back(DeskContext& ctx, WriteBack kind, AppendFile& file) {
  struct Kind {
    // Points at the path inside ctx.config, so nothing is copied until the path is built below.
    const std::string* setting;
    const char* prefix;
    const char* failure;
  };
  const DeskConfig& c = ctx.config;
  Kind k{};
  switch (kind) {
    case WriteBack::Orders: k = {&c.WtqrFP, "WT", "%s 回写委托确认:打开委托确认日志文件[%s]失败！\r\n"}; break;
    case WriteBack::Trades: k = {&c.CjFP, "CJ", "%s 回写成交:打开成交日志文件[%s]失败！\r\n"}; break;
    case WriteBack::Funds: k = {&c.ZJFile, "ZJ", "%s 打开资金日志文件[%s]失败！\r\n"}; break;
    case WriteBack::Positions: k = {&c.GPFile, "GP", "%s 打开股份日志文件[%s]失败！\r\n"}; break;
    case WriteBack::CombPositions: k = {&c.ZHGPFile, "ZHGP", "%s 打开组合股份日志文件[%s]失败！\r\n"}; break;
    case WriteBack::Contracts: k = {&c.HYXXfile, "HYXX", "%s 打开合约日志文件[%s]失败！\r\n"}; break;
  }
  LocalTime now = ctx.clock().now();
  // An empty setting falls back to a dated file, such as .\LOG\WT_ plus the day and .LOG for
  // orders.
  std::string path = k.setting->empty() ? std::string(".\\LOG\\") + k.prefix + "_" + now.ymd() + ".LOG" : *k.setting;
  path = replace_date_placeholder(path, now.ymd());
  // Looks for the extension anywhere in the path and in these two spellings only: "wt.txt" becomes
  // "wt.txt.LOG", while "wt.log.1" stays as it is.
  if (path.find(".log") == std::string::npos && path.find(".LOG") == std::string::npos) path += ".LOG";
  if (file.open(ctx.path(path))) return true;
  // Only orders and trades get a second try, and only when the folder is missing; a file that
  // can't be opened in an existing folder fails at once.
  if (kind == WriteBack::Orders || kind == WriteBack::Trades) {
    std::string dir = desk_dirname(path);
    if (!dir.empty() && !is_directory(ctx.path(dir))) {
      // Keeps the file name and drops the folder: with a path of D:\out\WT.LOG and a dir of D:\out
      // the result is .\WT.LOG.
      std::string fallback = "." + path.substr(dir.size());
      if (file.open(ctx.path(fallback))) return true;
    }
  }
  // Names the configured path, even when the fallback was tried as well.
  ctx.log(strf(GBK(k.failure), ctx.stamp().c_str(), path.c_str()));
  return false;
}

namespace {

// A line the system refuses (a full disk) stays buffered and goes out with
// the next write; the outside reader is missing lines meanwhile, so the
// first refusal of a run of them is logged.
class LineWriter {
 public:
  // Holds references only, so the context and the file must outlive the writer.
  LineWriter(DeskContext& ctx, AppendFile& file) : m_ctx(ctx), m_file(file) {}
  void put(std::string_view text) {
    if (m_file.write_now(text)) {
      // A successful write ends the run of failures: three refusals in a row log once, and a
      // refusal after this logs again.
      m_failing = false;
      return;
    }
    if (!m_failing)
      m_ctx.log(strf(GBK("%s 回写文件[%s]写入失败！\r\n"), m_ctx.stamp().c_str(), m_file.path().c_str()));
    m_failing = true;
  }

 private:
  DeskContext& m_ctx;
  AppendFile& m_file;
  bool m_failing = false;
};

}  // namespace

void run_order_writer(DeskContext& ctx, AppendFile& file, const std::atomic<int>& running) {
  LineWriter out(ctx, file);
  auto drain = [&] {
    // Empties the queue on each call. Records whose status is a zero byte are dropped, which is
    // not the same as the character '0'.
    while (auto o = ctx.order_write_queue.pop())
      if (o->OrderStatus != 0) out.put(wt_line(*o, ctx.config.wt_cjsl != 0));
  };
  while (running.load()) {
    // The wait is limited to 100 ms, so the loop notices that running was cleared even when no
    // order comes.
    ctx.order_event.wait_for(100);
    drain();
    ctx.clock().sleep_ms(10);
  }
  // Catches orders queued between the last pass of the loop and the stop.
  drain();
}

void run_trade_writer(DeskContext& ctx, AppendFile& file, const std::atomic<int>& running) {
  LineWriter out(ctx, file);
  auto drain = [&] {
    while (auto t = ctx.trade_write_queue.pop()) {
      // A trade carries no IInfo of its own here, so its order is looked up by exchange and system
      // number; when the order isn't found the line gets 0.
      auto order = ctx.orders.find(order_key(t->ExchangeID, field(t->OrderSysID).c_str()));
      out.put(cj_line(*t, order ? order->IInfo : 0));
    }
  };
  while (running.load()) {
    ctx.trade_event.wait_for(100);
    drain();
    ctx.clock().sleep_ms(100);
  }
  // Trades that came in after the loop's last pass are still written.
  drain();
}

namespace {

// Calls write once for each time the flag is found set, however many times it was raised in
// between.
template <typename F>
void poll_due(DeskContext& ctx, std::atomic<int>& due, const std::atomic<int>& running, F write) {
  while (running.load()) {
    // Reads and clears the flag in one step before writing, so one raised during the write is kept
    // for the next round.
    if (due.exchange(0)) write();
    ctx.clock().sleep_ms(10);
  }
  // A flag raised just before the stop is still served.
  if (due.exchange(0)) write();
}

}  // namespace

void run_funds_writer(DeskContext& ctx, AppendFile& file, const std::atomic<int>& running) {
  LineWriter out(ctx, file);
  poll_due(ctx, ctx.zj_due, running, [&] {
    // Without a state there is no account to print; the flag is already cleared by then, so that
    // round writes nothing.
    if (!ctx.state) return;
    out.put(zj_line(ctx.state->copy_trading_account(), ctx.state->user_id(), ctx.clock().now().hms()));
  });
}

void run_position_writer(DeskContext& ctx, AppendFile& file, const std::atomic<int>& running) {
  LineWriter out(ctx, file);
  auto drain = [&] {
    // Read once for each drain, so the lines of one batch carry the same user; it is empty without
    // a state.
    std::string user = ctx.state ? ctx.state->user_id() : std::string();
    while (auto p = ctx.position_write_queue.pop())
      out.put(gp_line(*p, ctx.securities.find(security_key(field(p->SecurityID).c_str(), p->ExchangeID)), user,
                      ctx.clock().now().hms()));
  };
  // Must come before the final drain, as it returns only after running has been cleared.
  poll_due(ctx, ctx.gp_due, running, drain);
  drain();  // whatever was queued without its due flag having been seen
}

void run_comb_position_writer(DeskContext& ctx, AppendFile& file, const std::atomic<int>& running) {
  LineWriter out(ctx, file);
  // Works as the position drain does, but needs no contract lookup because the record names both
  // legs itself.
  auto drain = [&] {
    std::string user = ctx.state ? ctx.state->user_id() : std::string();
    while (auto c = ctx.comb_pos_write_queue.pop()) out.put(zhgp_line(*c, user, ctx.clock().now().hms()));
  };
  poll_due(ctx, ctx.zhgp_due, running, drain);
  // Also writes records that were queued without the flag being raised.
  drain();
}

void run_contract_writer(DeskContext& ctx, AppendFile& file) {
  LineWriter out(ctx, file);
  // Taken once before the loop, so each line of the file shows the same time.
  std::string hms = ctx.clock().now().hms();
  std::string all;
  for (const auto& s : ctx.securities.snapshot()) all += hyxx_line(s, hms);
  // The lines are joined first and handed over in one write, so a refusal is logged at most once.
  out.put(all);
  // This function has no loop and is done with the file, so it closes it itself; the looping
  // writers leave theirs open.
  file.close();
}

}  // namespace orv::desk
