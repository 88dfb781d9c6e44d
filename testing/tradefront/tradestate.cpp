#include "tradestate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "frontkinds.h"
#include "qvexwire.h"
#include "recordcopy.h"

namespace KirvTest {

using namespace KirvBase;

namespace {

constexpr int kFirstSegment = 1 << 20;
constexpr int kSegment = 4 << 20;

// A file-name piece from an investor id: letters and digits stay, anything
// else is written as two hex digits, so no id can name another path.
std::string safe_name(std::string_view id) {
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
  int n = 0;
  std::uint16_t tid[4];
  const char* data[4];
  std::uint16_t size[4];
};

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
  bool digits = !text.empty() && text.size() <= 18;
  for (char c : text) {
    if (c < '0' || c > '9') {
      digits = false;
      break;
    }
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (!digits) v = std::hash<std::string_view>()(text) | (std::uint64_t{1} << 63);
  return v ^ (static_cast<std::uint64_t>(static_cast<unsigned char>(tag)) << 56);
}

std::uint64_t ref_key(int front, int session, int ref) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(front)) << 48) ^
         (static_cast<std::uint64_t>(static_cast<std::uint32_t>(session)) << 24) ^
         static_cast<std::uint32_t>(ref);
}

int as_int(std::string_view text) {
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

bool load_accounts(const std::string& path, std::vector<FrontAccount>& out, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read investors file " + path;
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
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
  if (m_file) std::fclose(m_file);
}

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
      good += 8 + body;
      seen(buf);
    }
    std::fclose(f);
    if (::truncate(m_path.c_str(), good) != 0) {
      error = "cannot cut " + m_path + ": " + std::strerror(errno);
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
  for (const FrontAccount& a : m_accounts) m_funds[a.investor].pre_deposit = a.funds;
}

TradeState::~TradeState() = default;

std::string TradeState::flow_path(std::string_view name) const {
  if (m_dir.empty()) return {};
  return m_dir + "/" + std::string(name) + ".flow";
}

bool TradeState::open(std::string& error) {
  if (!m_dir.empty()) {
    ::mkdir(m_dir.c_str(), 0700);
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
    if (m_private.count(a.investor)) continue;
    auto flow = std::make_unique<FrontFlow>(kQvexPrivateFlow, flow_path("private-" + safe_name(a.investor)));
    const std::string investor = a.investor;
    if (!flow->load([&](const char* p) { apply(investor, p); }, error)) return false;
    std::lock_guard<std::mutex> lock(m_mu);
    m_private.emplace(investor, std::move(flow));
  }
  return true;
}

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
  for (FrontAccount& a : m_accounts)
    if (a.account == login) a.password = password;
}

FrontFlow& TradeState::private_flow(std::string_view investor) {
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
  if (l.n >= 1) apply_leaf(investor, wire::load16(package + 8 + 2), l.data[0], l.size[0]);
}

void TradeState::apply_leaf(std::string_view investor, std::uint16_t tid, const char* data, std::uint16_t size) {
  if (tid == 0x4016) {
    QvexOrderTradeField rec;
    if (size < sizeof rec) return;
    std::memcpy(&rec, data, sizeof rec);
    apply_order(rec);
    return;
  }
  // Transfers change the book from their returns, so a restart that reads
  // the flows back gets the same money and positions.
  if (tid == 0x6004) {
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
  if (tid == 0x6104) {
    QvexTransferPositionField t;
    if (size < sizeof t) return;
    std::memcpy(&t, data, sizeof t);
    const long volume = static_cast<long>(t.TodayVolume) + t.HistoryVolume;
    std::lock_guard<std::mutex> lock(m_mu);
    m_positions[{std::string(text_of(t.InvestorID)), std::string(text_of(t.SecurityID))}] +=
        t.TransferDirection == kTransferIn ? volume : -volume;
    return;
  }
  for (const OtherKind& k : kOtherKinds) {
    if (k.rtn_tid != tid || size < static_cast<std::uint16_t>(k.rtn->m_size)) continue;
    const std::string key = k.sys_is_int ? std::to_string(get_int(*k.rtn, data, k.sys))
                                         : std::string(get_text(*k.rtn, data, k.sys));
    std::lock_guard<std::mutex> lock(m_mu);
    m_others[{tid, key}].assign(data, k.rtn->m_size);
    if (k.sys_is_int) m_last_order_sys = std::max(m_last_order_sys, as_int(key));
    const int session = get_int(*k.rtn, data, "SessionID");
    if (session > m_last_session) m_last_session = session;
    return;
  }
}

void TradeState::apply_order(const QvexOrderTradeField& rec) {
  std::lock_guard<std::mutex> lock(m_mu);
  const std::string_view sys = text_of(rec.OrderSysID);
  const std::string_view investor = text_of(rec.InvestorID);
  auto account = m_funds.find(investor);
  if (account == m_funds.end()) account = m_funds.emplace(std::string(investor), AccountFunds{}).first;
  // A buy order holds back what its untraded, uncancelled rest may cost.
  const int rest = rec.VolumeTotalOriginal - rec.VolumeTraded - rec.VolumeCanceled;
  const double frozen = rec.Direction == kDirectionBuy && rest > 0 && rec.Price > 0
                            ? rec.Price * rest * contract_multiplier(text_of(rec.SecurityID))
                            : 0;
  std::size_t index = 0;
  if (!find_order_index(sys, index)) {
    m_orders.push_back(rec);
    m_order_frozen.push_back(frozen);
    m_by_sys.emplace(text_key(0, sys), m_orders.size() - 1);
    m_by_ref.emplace(ref_key(rec.FrontID, rec.SessionID, rec.OrderRef), m_orders.size() - 1);
    account->second.frozen_cash += frozen;
  } else {
    m_orders[index] = rec;
    account->second.frozen_cash += frozen - m_order_frozen[index];
    m_order_frozen[index] = frozen;
  }
  // Sums of many small differences may leave a trace below a cent.
  if (std::fabs(account->second.frozen_cash) < 1e-6) account->second.frozen_cash = 0;
  m_last_order_sys = std::max(m_last_order_sys, as_int(sys));
  auto ref = m_max_ref.find(investor);
  if (ref == m_max_ref.end()) ref = m_max_ref.emplace(std::string(investor), 0).first;
  ref->second = std::max(ref->second, static_cast<int>(rec.OrderRef));
  m_last_session = std::max(m_last_session, static_cast<int>(rec.SessionID));
  const std::string_view trade_id = text_of(rec.LastTradeID);
  if (trade_id.empty()) return;
  const std::uint64_t key = text_key(rec.ExchangeID, trade_id);
  for (auto [at, end] = m_trade_ids.equal_range(key); at != end; ++at) {
    const TradeRecord& seen = m_trades[at->second];
    if (seen.exchange == rec.ExchangeID && seen.trade_id == trade_id) return;
  }
  m_trade_ids.emplace(key, m_trades.size());
  TradeRecord t;
  t.exchange = rec.ExchangeID;
  t.trade_id = trade_id;
  t.order_sys_id = sys;
  t.investor = std::string(text_of(rec.InvestorID));
  t.security = std::string(text_of(rec.SecurityID));
  t.direction = rec.Direction;
  t.price = rec.LastTradePrice;
  t.volume = rec.LastTradeVolume;
  m_last_trade = std::max(m_last_trade, as_int(trade_id));
  const long signed_volume = rec.Direction == kDirectionBuy ? t.volume : -static_cast<long>(t.volume);
  m_positions[{t.investor, t.security}] += signed_volume;
  const double premium = t.price * t.volume * contract_multiplier(t.security);
  if (rec.Direction == kDirectionBuy) account->second.royalty_out += premium;
  else account->second.royalty_in += premium;
  m_trades.push_back(std::move(t));
}

QvexOrderTradeField* TradeState::find_order(std::string_view order_sys_id) {
  std::size_t index = 0;
  return find_order_index(order_sys_id, index) ? &m_orders[index] : nullptr;
}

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

long TradeState::position(std::string_view investor, std::string_view security) const {
  std::lock_guard<std::mutex> lock(m_mu);
  auto it = m_positions.find(std::make_pair(std::string(investor), std::string(security)));
  return it == m_positions.end() ? 0 : it->second;
}

double TradeState::funds(std::string_view investor) const { return account_funds(investor).available(); }

AccountFunds TradeState::account_funds(std::string_view investor) const {
  std::lock_guard<std::mutex> lock(m_mu);
  auto it = m_funds.find(investor);
  return it == m_funds.end() ? AccountFunds{} : it->second;
}

std::vector<std::string> TradeState::investors() const {
  std::lock_guard<std::mutex> lock(m_mu);
  std::vector<std::string> out;
  for (const auto& [id, flow] : m_private) out.push_back(id);
  return out;
}

std::vector<FrontAccount> TradeState::accounts() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_accounts;
}

}  // namespace KirvTest
