/*
 * Keeps the book of a trading front: orders, trades, positions and funds per investor, plus the
 * flows of packages the front sends. append_private writes a package to the investor's flow and
 * then feeds its first leaf to apply_leaf, which changes the book. At start, open reads the kept
 * flow files back through the same apply_leaf, so a restart arrives at the same orders, positions
 * and money by the same arithmetic. Because of that, open has to run before append_public, which
 * uses the flow created there. The book is guarded by m_mu, and the query methods hand out copies
 * taken under it.
 */
#include "tradestate.h"


#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "files.h"
#include "frontkinds.h"
#include "qvexwire.h"
#include "recordcopy.h"
#include "tablefile.h"

namespace KirvTest {

using namespace KirvBase;

namespace {

constexpr int kFirstSegment = 1 << 20;
constexpr int kSegment = 4 << 20;

// A file-name piece from an investor id: letters and digits stay, anything
// else is written as two hex digits, so no id can name another path.
std::string safe_name(std::string_view id) {
  // The underscore is itself escaped, so two different ids cannot give one name. For example "a-1"
  // becomes "a_2d1" and "a_1" becomes "a_5f1".
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : id) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      out += static_cast<char>(c);
    } else {
      out += '_';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The leaves of a package (header included) that passed the tree checks.
struct Leaves {
  // Entries below n are set, the rest are uninitialized. The data pointers point into the package
  // passed to leaves_of, so they live no longer than that buffer.
  int n = 0;
  std::uint16_t tid[4];
  const char* data[4];
  std::uint16_t size[4];
};

// Walks the children of the root node, which starts after the 8-byte package header. Each node has
// its own 8-byte header, with the tid at offset 2 and the data length at offset 6. With a root
// length of 40 and two children of 12 bytes, at goes 0, 20, 40 and the loop ends with n at 2.
// Children past the fourth are not collected.
Leaves leaves_of(const char* package) {
  Leaves out;
  const std::uint16_t body = wire::body_length(package);
  if (body < 8) return out;
  const char* root = package + 8;
  const std::uint32_t end = wire::load16(root + 6);
  std::uint32_t at = 0;
  while (at + 8 <= end && out.n < 4) {
    const char* child = root + 8 + at;
    const std::uint16_t len = wire::load16(child + 6);
    if (at + 8 + len > end) break;
    out.tid[out.n] = wire::load16(child + 2);
    out.data[out.n] = child + 8;
    out.size[out.n] = len;
    ++out.n;
    at += 8 + len;
  }
  return out;
}

// A 64-bit key of a text id (and a tag such as the exchange): the number
// itself for the front's own decimal ids, a hash otherwise. Lookups compare
// the text, so a collision is never taken for a match.
std::uint64_t text_key(char tag, std::string_view text) {
  std::uint64_t v = 0;
  // Eighteen digits stay below 2^63, so the number neither wraps nor reaches the top bit that
  // marks a hash. A longer text may skip the sum's meaning altogether, as its hash replaces v.
  bool digits = !text.empty() && text.size() <= 18;
  for (char c : text) {
    if (c < '0' || c > '9') {
      digits = false;
      break;
    }
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (!digits) v = std::hash<std::string_view>()(text) | (std::uint64_t{1} << 63);
  // The tag goes into the top byte, so the same trade number on two exchanges normally gets two
  // keys. "7" and "007" do share a key, which is why callers compare the text as well.
  return v ^ (static_cast<std::uint64_t>(static_cast<unsigned char>(tag)) << 56);
}

// The three shifted numbers overlap once a session or reference passes 24 bits, so different
// triples can share a key. find_order therefore compares all three fields of each candidate.
std::uint64_t ref_key(int front, int session, int ref) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(front)) << 48) ^
         (static_cast<std::uint64_t>(static_cast<std::uint32_t>(session)) << 24) ^
         static_cast<std::uint32_t>(ref);
}

// Text with any character that is not a digit counts as 0. The callers take the maximum of the
// result and a running number, so such an id leaves that number as it was.
int as_int(std::string_view text) {
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}

// A trace below a thousandth of a cent left by sums of many small
// differences.
void settle(double& v) {
  if (std::fabs(v) < 1e-6) v = 0;
}

}  // namespace

// An offset of zero byte or '0' opens and every other offset closes. An unknown direction gives
// none, which apply_order records as an order without touching money or positions.
OrderEffect order_effect(char direction, char offset) {
  const bool open = offset == '\0' || offset == '0';
  if (direction == kDirectionBuy) return open ? OrderEffect::buy_open : OrderEffect::buy_close;
  if (direction == kDirectionSell) return open ? OrderEffect::sell_open : OrderEffect::sell_close;
  return OrderEffect::none;
}

bool load_accounts(const std::string& path, std::vector<FrontAccount>& out, std::string& error) {
  std::ifstream in;
  if (!open_table(path, in, error)) return false;
  std::string line;
  for (int number = 1; next_table_line(in, line, number); ++number) {
    // Everything from a '#' on is dropped before splitting, so a line holding only a remark has no
    // first word and is skipped below.
    if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    FrontAccount a;
    std::string funds;
    if (!(words >> a.account)) continue;
    if (!(words >> a.password >> a.investor >> a.user_id >> a.user_name >> a.department >> a.shareholder >> funds)) {
      error = path + ":" + std::to_string(number) + ": expected 8 fields";
      return false;
    }
    char* end = nullptr;
    a.funds = std::strtod(funds.c_str(), &end);
    // The whole word has to be used up: for "1000x" strtod stops at the x, *end is not zero and
    // the line is refused.
    if (end == funds.c_str() || *end) {
      error = path + ":" + std::to_string(number) + ": funds is not a number";
      return false;
    }
    if (a.account.size() > 20 || a.password.size() > 40 || a.investor.size() > 12 || a.user_id.size() > 15) {
      error = path + ":" + std::to_string(number) + ": a field is longer than its record member";
      return false;
    }
    out.push_back(std::move(a));
  }
  if (out.empty()) {
    error = path + ": no accounts";
    return false;
  }
  return true;
}

FrontFlow::FrontFlow(std::uint16_t flow_id, std::string path)
    : m_flow(flow_id, kFirstSegment, kSegment, nullptr, nullptr, 0, false, nullptr),
      m_writer(&m_flow, false),
      m_path(std::move(path)) {}

FrontFlow::~FrontFlow() {
  // m_file is null for a flow kept in memory and for one whose load did not reach the final open.
  if (m_file) std::fclose(m_file);
}

// Builds one package with the given leaves, copies it to the file if there is one, and returns its
// sequence number. The header is read after end_package, since sequence and body length are taken
// from the finished package. Nothing here locks, so calls on one flow must not overlap.
int FrontFlow::append(std::uint16_t tid, std::initializer_list<Leaf> leaves) {
  QvexNodeWriter* root = m_writer.begin_package(tid);
  for (const Leaf& leaf : leaves) {
    char* p = root->add_node(leaf.tid, leaf.size);
    if (p) std::memcpy(p, leaf.data, leaf.size);
  }
  m_writer.end_package();
  const QvexPackage::Header* h = m_writer.last_header();
  if (m_file) {
    // Written through at once: a front killed right after sending keeps
    // what it sent.
    std::fwrite(h, 1, 8u + h->body_length, m_file);
    std::fflush(m_file);
  }
  return static_cast<int>(h->sequence);
}

// Restores the flow from its file and leaves the file open for appending. Packages are read one by
// one until the first that is short, carries the wrong flow id or a sequence other than count() +
// 1, or fails the tree check. Each accepted package is committed to m_flow and then shown to seen.
// An empty path means a flow in memory, for which there is nothing to read or write.
bool FrontFlow::load(const std::function<void(const char*)>& seen, std::string& error) {
  if (m_path.empty()) return true;
  std::FILE* f = std::fopen(m_path.c_str(), "rb");
  long good = 0;
  if (f) {
    char buf[wire::kMaxPackage];
    for (;;) {
      if (std::fread(buf, 1, 8, f) != 8) break;
      const std::uint16_t body = wire::body_length(buf);
      if (body < 8 || body > wire::kMaxBody || wire::sequence(buf) != static_cast<std::uint32_t>(count() + 1) ||
          wire::flow_id(buf) != m_flow.flow_id())
        break;
      if (std::fread(buf + 8, 1, body, f) != body || wire::check_tree(buf + 8, body) != 0) break;
      char* p = m_flow.reserve(static_cast<std::uint16_t>(8 + body));
      std::memcpy(p, buf, 8u + body);
      m_flow.commit(static_cast<std::uint16_t>(8 + body));
      // Counts the bytes of whole, accepted packages. With packages of 40 and 60 bytes followed by
      // a torn tail of 5, good is 100 and the file is cut to 100 below.
      good += 8 + body;
      seen(buf);
    }
    std::fclose(f);
    std::error_code cut;
    // Cutting has to come before the append open: otherwise new packages would land behind the
    // torn tail, and the next load would stop there and lose them.
    std::filesystem::resize_file(m_path, static_cast<std::uintmax_t>(good), cut);
    if (cut) {
      error = "cannot cut " + m_path + ": " + cut.message();
      return false;
    }
  }
  m_file = std::fopen(m_path.c_str(), "ab");
  if (!m_file) {
    error = "cannot write " + m_path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

TradeState::TradeState(std::string trading_day, std::string state_dir, std::vector<FrontAccount> accounts, Log log)
    : m_trading_day(std::move(trading_day)), m_dir(std::move(state_dir)), m_log(std::move(log)),
      m_accounts(std::move(accounts)) {
  // Goes over the member because the parameter has been moved from. Logins of one investor share
  // one funds entry, and the last listed amount stands: 100 and then 200 gives 200, not 300.
  for (const FrontAccount& a : m_accounts) m_funds[a.investor].pre_deposit = a.funds;
}

TradeState::~TradeState() = default;

std::string TradeState::flow_path(std::string_view name) const {
  // An empty directory gives an empty path, which FrontFlow takes as a flow without a file.
  if (m_dir.empty()) return {};
  return m_dir + "/" + std::string(name) + ".flow";
}

// Prepares the state directory, then loads the public flow and one private flow per investor. The
// book is rebuilt from the private flows; packages of the public flow are restored but change
// nothing in it.
bool TradeState::open(std::string& error) {
  if (!m_dir.empty()) {
    orv::files::make_directory(m_dir, 0700);
    const std::string day_file = m_dir + "/tradingday";
    std::string kept;
    {
      std::ifstream in(day_file);
      std::getline(in, kept);
    }
    if (kept != m_trading_day) {
      // A new trading day: no flow of an earlier day is resumed, also not
      // that of an investor the accounts no longer list.
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator(m_dir, ec)) {
        if (entry.path().extension() == ".flow") std::filesystem::remove(entry.path(), ec);
      }
      // The day is written after the old flows are removed. If the process stops in between, the
      // file still names the earlier day and the next start repeats the removal.
      std::ofstream out(day_file, std::ios::trunc);
      out << m_trading_day << "\n";
      if (!out) {
        error = "cannot write " + day_file;
        return false;
      }
    }
  }
  m_public = std::make_unique<FrontFlow>(kQvexPublicFlow, flow_path("public"));
  if (!m_public->load([](const char*) {}, error)) return false;
  for (const FrontAccount& a : m_accounts) {
    // Several logins may belong to one investor. Loading the flow a second time would add its
    // transfers to the book twice.
    if (m_private.count(a.investor)) continue;
    auto flow = std::make_unique<FrontFlow>(kQvexPrivateFlow, flow_path("private-" + safe_name(a.investor)));
    const std::string investor = a.investor;
    if (!flow->load([&](const char* p) { apply(investor, p); }, error)) return false;
    // The lock is taken after load, not around it: the callback ends in apply_leaf, which locks
    // m_mu itself, and a std::mutex must not be locked twice by one thread.
    std::lock_guard<std::mutex> lock(m_mu);
    m_private.emplace(investor, std::move(flow));
  }
  return true;
}

// Returns a pointer into m_accounts. It stays valid because the vector keeps its size after
// construction; set_password changes rows in place.
const FrontAccount* TradeState::find_account(std::string_view login) const {
  for (const FrontAccount& a : m_accounts)
    if (a.account == login) return &a;
  return nullptr;
}

std::string TradeState::shareholder_of(std::string_view investor) const {
  std::lock_guard<std::mutex> lock(m_mu);
  for (const FrontAccount& a : m_accounts)
    if (a.investor == investor) return a.shareholder;
  return std::string();
}

void TradeState::set_password(std::string_view login, std::string_view password) {
  std::lock_guard<std::mutex> lock(m_mu);
  // Changes the accounts in memory. The table read by load_accounts is not rewritten, so a restart
  // goes back to the password given there.
  for (FrontAccount& a : m_accounts)
    if (a.account == login) a.password = password;
}

FrontFlow& TradeState::private_flow(std::string_view investor) {
  // This lookup runs without m_mu, which holds as long as the thread calling here is also the one
  // that inserts into m_private. The insertion below does lock, because queries on other threads
  // read the map.
  auto it = m_private.find(investor);
  if (it != m_private.end()) return *it->second;
  // An investor the fixture does not list (an order for another investor
  // is refused before this; this keeps the writer total).
  auto flow = std::make_unique<FrontFlow>(kQvexPrivateFlow, std::string());
  std::lock_guard<std::mutex> lock(m_mu);
  return *m_private.emplace(std::string(investor), std::move(flow)).first->second;
}

int TradeState::append_private(std::string_view investor, std::uint16_t tid,
                               std::initializer_list<FrontFlow::Leaf> leaves) {
  FrontFlow& flow = private_flow(investor);
  // The package enters the flow, and its file, before the book changes. The book then moves by the
  // first leaf alone, exactly as apply does when the flow is read back; a second leaf that had to
  // change the book would need handling in both.
  const int seq = flow.append(tid, leaves);
  if (leaves.size() > 0)
    apply_leaf(investor, tid, static_cast<const char*>(leaves.begin()->data), leaves.begin()->size);
  return seq;
}

int TradeState::append_public(std::uint16_t tid, std::initializer_list<FrontFlow::Leaf> leaves) {
  return m_public->append(tid, leaves);
}

void TradeState::apply(std::string_view investor, const char* package) {
  const Leaves l = leaves_of(package);
  // The tid that selects the record comes from the root node at offset 8, not from the leaf.
  // append_private passes the package's tid in the same way.
  if (l.n >= 1) apply_leaf(investor, wire::load16(package + 8 + 2), l.data[0], l.size[0]);
}

// Changes the book by one record, chosen by the package tid; an unknown tid is ignored. Data
// shorter than the record is ignored too, while longer data is accepted and its first part used.
// Takes m_mu itself, so callers must not hold it.
void TradeState::apply_leaf(std::string_view investor, std::uint16_t tid, const char* data, std::uint16_t size) {
  if (tid == pkg::kRtnOrderTrade) {
    QvexOrderTradeField rec;
    if (size < sizeof rec) return;
    // Copied out rather than cast, since a leaf inside a package need not be aligned for the
    // record's doubles.
    std::memcpy(&rec, data, sizeof rec);
    apply_order(rec);
    return;
  }
  // Transfers change the book from their returns, so a restart that reads
  // the flows back gets the same money and positions.
  if (tid == pkg::kRtnTransferFund) {
    QvexTransferFundField t;
    if (size < sizeof t) return;
    std::memcpy(&t, data, sizeof t);
    const bool into = t.TransferDirection == kFundFromCounter || t.TransferDirection == kFundFromBank;
    const bool out = t.TransferDirection == kFundToCounter || t.TransferDirection == kFundToBank;
    std::lock_guard<std::mutex> lock(m_mu);
    AccountFunds& f = m_funds[std::string(investor)];
    if (into) f.deposit += t.Amount;
    if (out) f.withdraw += t.Amount;
    return;
  }
  if (tid == pkg::kRtnTransferPosition) {
    QvexTransferPositionField t;
    if (size < sizeof t) return;
    std::memcpy(&t, data, sizeof t);
    std::lock_guard<std::mutex> lock(m_mu);
    // Any direction other than short is booked as long. The investor comes from the record here,
    // whereas the funds transfer above uses the flow's investor.
    FrontPosition& p = side(text_of(t.InvestorID), text_of(t.SecurityID),
                            t.PosiDirection == kPositionShort ? kPositionShort : kPositionLong);
    if (t.ExchangeID) p.exchange = t.ExchangeID;
    if (t.TransferDirection == kTransferIn) {
      p.history += std::max(t.HistoryVolume, 0);
      p.pre_position += std::max(t.HistoryVolume, 0);
      p.today += std::max(t.TodayVolume, 0);
    } else {
      // Volumes moved out stop at zero, and negative ones count as zero. Moving 8 out of a history
      // of 5 leaves 0.
      p.history = std::max(p.history - std::max(t.HistoryVolume, 0), 0);
      p.pre_position = std::max(p.pre_position - std::max(t.HistoryVolume, 0), 0);
      p.today = std::max(p.today - std::max(t.TodayVolume, 0), 0);
    }
    return;
  }
  for (const OtherKind& k : kOtherKinds) {
    if (k.rtn_tid != tid || size < static_cast<std::uint16_t>(k.rtn->m_size)) continue;
    const std::string key = k.sys_is_int ? std::to_string(get_int(*k.rtn, data, k.sys))
                                         : std::string(get_text(*k.rtn, data, k.sys));
    std::lock_guard<std::mutex> lock(m_mu);
    // One record is kept per tid and key, so a later state of the same item replaces the earlier
    // one.
    m_others[{tid, key}].assign(data, k.rtn->m_size);
    if (k.sys_is_int) m_last_order_sys = std::max(m_last_order_sys, as_int(key));
    const int session = get_int(*k.rtn, data, "SessionID");
    if (session > m_last_session) m_last_session = session;
    return;
  }
}

// Returns the position for one investor, security and direction, creating an empty one on first
// use. It does not lock; the caller must hold m_mu.
FrontPosition& TradeState::side(std::string_view investor, std::string_view security, char direction) {
  auto [it, fresh] = m_positions.try_emplace({std::string(investor), std::string(security), direction});
  if (fresh) {
    it->second.investor = investor;
    it->second.security = security;
    it->second.direction = direction;
  }
  return it->second;
}

// Takes a closing trade off a position, releasing cost and margin in proportion and using up
// history before today. With history 6, today 4, margin 1000 and volume 7, share is 0.7, 700 of
// margin is released, history becomes 0 and today 3. The caller must hold m_mu.
void TradeState::close(FrontPosition& p, AccountFunds& account, int volume, double premium) {
  const int held = p.history + p.today;
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp
  // requires. A take above zero also implies that held is above zero, so the division is defined.
  const int take = std::clamp(volume, 0, std::max(held, 0));
  if (take > 0) {
    const double share = static_cast<double>(take) / held;
    const double released = p.margin * share;
    p.cost -= p.cost * share;
    p.margin -= released;
    account.margin -= released;
    settle(p.cost);
    settle(p.margin);
    settle(account.margin);
    const int from_history = std::min(take, p.history);
    p.history -= from_history;
    p.today -= take - from_history;
  }
  // The totals count the whole trade, even where its volume exceeds what was held.
  p.close_volume += volume;
  p.close_amount += premium;
}

// Takes a record as the full current state of an order, not as a change. It works out what the
// rest of the order holds back, books the difference from the previous hold, and then books the
// trade the record carries, if that trade is new.
void TradeState::apply_order(const QvexOrderTradeField& rec) {
  std::lock_guard<std::mutex> lock(m_mu);
  const std::string_view sys = text_of(rec.OrderSysID);
  const std::string_view investor = text_of(rec.InvestorID);
  const std::string_view security = text_of(rec.SecurityID);
  auto account_it = m_funds.find(investor);
  if (account_it == m_funds.end()) account_it = m_funds.emplace(std::string(investor), AccountFunds{}).first;
  AccountFunds& account = account_it->second;
  const OrderEffect effect = order_effect(rec.Direction, rec.CombOffsetFlag[0]);
  const bool opens = effect == OrderEffect::buy_open || effect == OrderEffect::sell_open;
  const double multiplier = contract_multiplier(security);
  // What the order's untraded, uncancelled rest holds back.
  const int rest = std::max(rec.VolumeTotalOriginal - rec.VolumeTraded - rec.VolumeCanceled, 0);
  // A buy holds cash at its limit price, also when it closes; a sell-open holds margin; a
  // sell-close holds volume alone. At price 2, multiplier 10 and volume 10 a buy holds 200. After
  // 4 are traded the rest is 6 and the hold 120, so frozen_cash falls by 80. A cancel makes the
  // rest 0 and frees what is left.
  OrderHold hold;
  if (rest > 0 && effect != OrderEffect::none) {
    if (rec.Direction == kDirectionBuy && rec.Price > 0) hold.cash = rec.Price * rest * multiplier;
    if (effect == OrderEffect::sell_open) hold.margin = short_margin(std::max(rec.Price, 0.0), security) * rest;
    (opens ? hold.opens : hold.closes) = rest;
  }
  std::size_t index = 0;
  OrderHold before;
  if (!find_order_index(sys, index)) {
    m_orders.push_back(rec);
    // m_holds runs parallel to m_orders: one index serves both, and the two key maps store that
    // index. They have to grow together.
    m_holds.push_back(hold);
    m_by_sys.emplace(text_key(0, sys), m_orders.size() - 1);
    m_by_ref.emplace(ref_key(rec.FrontID, rec.SessionID, rec.OrderRef), m_orders.size() - 1);
  } else {
    m_orders[index] = rec;
    before = m_holds[index];
    m_holds[index] = hold;
  }
  account.frozen_cash += hold.cash - before.cash;
  account.frozen_margin += hold.margin - before.margin;
  settle(account.frozen_cash);
  settle(account.frozen_margin);
  FrontPosition* position = nullptr;
  if (effect != OrderEffect::none) {
    const bool long_side = effect == OrderEffect::buy_open || effect == OrderEffect::sell_close;
    position = &side(investor, security, long_side ? kPositionLong : kPositionShort);
    if (rec.ExchangeID) position->exchange = rec.ExchangeID;
    position->frozen += hold.closes - before.closes;
    position->open_frozen += hold.opens - before.opens;
    if (opens) {
      position->open_frozen_amount += hold.cash + hold.margin - before.cash - before.margin;
      settle(position->open_frozen_amount);
    }
  }
  m_last_order_sys = std::max(m_last_order_sys, as_int(sys));
  auto ref = m_max_ref.find(investor);
  if (ref == m_max_ref.end()) ref = m_max_ref.emplace(std::string(investor), 0).first;
  ref->second = std::max(ref->second, static_cast<int>(rec.OrderRef));
  m_last_session = std::max(m_last_session, static_cast<int>(rec.SessionID));
  const std::string_view trade_id = text_of(rec.LastTradeID);
  // Without a trade id the record is a pure change of state, and the hold booked above is all
  // there is to do.
  if (trade_id.empty()) return;
  const std::uint64_t key = text_key(rec.ExchangeID, trade_id);
  for (auto [at, end] = m_trade_ids.equal_range(key); at != end; ++at) {
    const TradeRecord& seen = m_trades[at->second];
    // A later state of an order, such as the cancel of its rest, can still carry the last trade.
    // Matching exchange and trade id keeps that trade from being booked twice.
    if (seen.exchange == rec.ExchangeID && seen.trade_id == trade_id) return;
  }
  // Stores the index that push_back at the end of this method will fill, so no return may come
  // between the two.
  m_trade_ids.emplace(key, m_trades.size());
  TradeRecord t;
  t.exchange = rec.ExchangeID;
  t.trade_id = trade_id;
  t.order_sys_id = sys;
  t.investor = std::string(investor);
  t.security = std::string(security);
  t.direction = rec.Direction;
  t.price = rec.LastTradePrice;
  t.volume = rec.LastTradeVolume;
  m_last_trade = std::max(m_last_trade, as_int(trade_id));
  const double premium = t.price * t.volume * multiplier;
  if (position) {
    position->last_price = t.price;
    switch (effect) {
      case OrderEffect::buy_open:
      case OrderEffect::sell_open:
        position->today += t.volume;
        position->open_volume += t.volume;
        position->open_amount += premium;
        position->cost += premium;
        if (effect == OrderEffect::sell_open) {
          // Margin for the traded part is taken at the trade price, while the hold for the open
          // rest used the order's price.
          const double margin = short_margin(t.price, security) * t.volume;
          position->margin += margin;
          account.margin += margin;
        }
        break;
      case OrderEffect::sell_close:
      case OrderEffect::buy_close:
        close(*position, account, t.volume, premium);
        break;
      case OrderEffect::none:
        break;
    }
    // Premium follows the direction, not the offset: each buy pays it and each sell receives it,
    // whether opening or closing.
    if (rec.Direction == kDirectionBuy) account.royalty_out += premium;
    else account.royalty_in += premium;
  }
  m_trades.push_back(std::move(t));
}

QvexOrderTradeField* TradeState::find_order(std::string_view order_sys_id) {
  std::size_t index = 0;
  return find_order_index(order_sys_id, index) ? &m_orders[index] : nullptr;
}

// Does not lock, because apply_order calls it while holding m_mu. Each order id has one index, as
// apply_order adds an entry only when this search finds none.
bool TradeState::find_order_index(std::string_view order_sys_id, std::size_t& index) const {
  for (auto [at, end] = m_by_sys.equal_range(text_key(0, order_sys_id)); at != end; ++at) {
    if (text_of(m_orders[at->second].OrderSysID) == order_sys_id) {
      index = at->second;
      return true;
    }
  }
  return false;
}

QvexOrderTradeField* TradeState::find_order(int front_id, int session_id, int order_ref) {
  // A reference used twice (the front does not refuse it) means the latest
  // order under it.
  std::size_t found = 0;
  // Needed beside found, since index 0 is a valid order and cannot stand for no match.
  bool any = false;
  for (auto [at, end] = m_by_ref.equal_range(ref_key(front_id, session_id, order_ref)); at != end; ++at) {
    const QvexOrderTradeField& o = m_orders[at->second];
    if (o.FrontID == front_id && o.SessionID == session_id && o.OrderRef == order_ref && (!any || at->second > found)) {
      found = at->second;
      any = true;
    }
  }
  return any ? &m_orders[found] : nullptr;
}

std::string* TradeState::find_other(std::uint16_t rtn_tid, std::string_view key) {
  auto it = m_others.find(std::make_pair(rtn_tid, std::string(key)));
  return it == m_others.end() ? nullptr : &it->second;
}

std::string* TradeState::find_other_if(std::uint16_t rtn_tid, const std::function<bool(const std::string&)>& match) {
  for (auto& [key, rec] : m_others)
    if (key.first == rtn_tid && match(rec)) return &rec;
  return nullptr;
}

// Stores a record directly, without appending to a flow or raising the last order and session
// numbers. On its own such a record does not come back after a restart.
void TradeState::put_other(std::uint16_t rtn_tid, std::string_view key, const void* rec, std::size_t size) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_others[{rtn_tid, std::string(key)}].assign(static_cast<const char*>(rec), size);
}

int TradeState::max_order_ref(std::string_view investor) const {
  std::lock_guard<std::mutex> lock(m_mu);
  auto it = m_max_ref.find(investor);
  return it == m_max_ref.end() ? 0 : it->second;
}

std::vector<QvexOrderTradeField> TradeState::orders() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_orders.copy();
}

std::vector<QvexOrderTradeField> TradeState::orders_of(std::string_view investor) const {
  std::lock_guard<std::mutex> lock(m_mu);
  std::vector<QvexOrderTradeField> out;
  m_orders.for_each([&](const QvexOrderTradeField& o) {
    if (text_of(o.InvestorID) == investor) out.push_back(o);
  });
  return out;
}

std::vector<TradeRecord> TradeState::trades() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_trades.copy();
}

int TradeState::private_sequence(std::string_view investor) const {
  std::lock_guard<std::mutex> lock(m_mu);
  auto it = m_private.find(investor);
  return it == m_private.end() ? 0 : it->second->count();
}

int TradeState::public_sequence() const { return m_public ? m_public->count() : 0; }

// Gives the net holding, history plus today of the long side less that of the short side: 5 long
// and 2 short give 3.
long TradeState::position(std::string_view investor, std::string_view security) const {
  std::lock_guard<std::mutex> lock(m_mu);
  long net = 0;
  for (char direction : {kPositionLong, kPositionShort}) {
    auto it = m_positions.find({std::string(investor), std::string(security), direction});
    if (it == m_positions.end()) continue;
    const long held = static_cast<long>(it->second.history) + it->second.today;
    net += direction == kPositionLong ? held : -held;
  }
  return net;
}

FrontPosition TradeState::position_of(std::string_view investor, std::string_view security, char direction) const {
  std::lock_guard<std::mutex> lock(m_mu);
  auto it = m_positions.find({std::string(investor), std::string(security), direction});
  if (it != m_positions.end()) return it->second;
  // An unknown position comes back with its names filled in, so the caller needs no separate case
  // for it.
  FrontPosition none;
  none.investor = investor;
  none.security = security;
  none.direction = direction;
  return none;
}

std::vector<FrontPosition> TradeState::positions_of(std::string_view investor) const {
  std::lock_guard<std::mutex> lock(m_mu);
  std::vector<FrontPosition> out;
  for (const auto& [key, p] : m_positions) {
    if (std::get<0>(key) != investor) continue;
    // Drops sides with neither holdings nor activity. An opening order cancelled untraded leaves
    // such an entry, as its open_frozen has gone back to 0.
    if (p.history == 0 && p.today == 0 && p.open_volume == 0 && p.close_volume == 0 && p.frozen == 0 &&
        p.open_frozen == 0)
      continue;
    out.push_back(p);
  }
  return out;
}

// Returns 0 if the order may go ahead, or an error code, testing volume before money. It reserves
// nothing: the hold arises when the order's record is applied, so two checks without an append
// between them count the same funds.
int TradeState::check_order(std::string_view investor, std::string_view security, char direction, char offset,
                            double price, int volume) const {
  const OrderEffect effect = order_effect(direction, offset);
  if (effect == OrderEffect::none) return 0;
  // Short stock is no position a trading system keeps: a stock sale takes
  // what is held, and a sell-open finds nothing to take.
  if (effect == OrderEffect::sell_open && is_stock(security)) return kErrorVolumeShort;
  std::lock_guard<std::mutex> lock(m_mu);
  if (effect == OrderEffect::sell_close || effect == OrderEffect::buy_close) {
    const char held = effect == OrderEffect::sell_close ? kPositionLong : kPositionShort;
    auto it = m_positions.find({std::string(investor), std::string(security), held});
    // A side that was never booked has nothing to close, so any positive volume is refused.
    const int closable = it == m_positions.end() ? 0 : it->second.closable();
    if (volume > closable) return kErrorVolumeShort;
  }
  auto account = m_funds.find(investor);
  const double available = account == m_funds.end() ? 0 : account->second.available();
  // Within a thousandth of a cent, so that an order for exactly what is
  // left is not refused for the rounding of its sum.
  constexpr double kSlack = 1e-5;
  // Without the slack, 3 at a price of 0.1 and a multiplier of 1 would be refused against 0.3
  // available, as the product comes out as 0.30000000000000004. A buy-close has to pass this test
  // as well as the volume test above.
  if (direction == kDirectionBuy && price * volume * contract_multiplier(security) > available + kSlack)
    return kErrorFundsShort;
  if (effect == OrderEffect::sell_open && short_margin(std::max(price, 0.0), security) * volume > available + kSlack)
    return kErrorMarginShort;
  return 0;
}

// Takes no lock of its own, since account_funds locks m_mu and returns a copy.
double TradeState::funds(std::string_view investor) const { return account_funds(investor).available(); }

AccountFunds TradeState::account_funds(std::string_view investor) const {
  std::lock_guard<std::mutex> lock(m_mu);
  auto it = m_funds.find(investor);
  return it == m_funds.end() ? AccountFunds{} : it->second;
}

std::vector<std::string> TradeState::investors() const {
  std::lock_guard<std::mutex> lock(m_mu);
  std::vector<std::string> out;
  // Lists the investors that have a private flow, which includes any that private_flow added
  // beyond the accounts.
  for (const auto& [id, flow] : m_private) out.push_back(id);
  return out;
}

std::vector<FrontAccount> TradeState::accounts() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_accounts;
}

}  // namespace KirvTest
