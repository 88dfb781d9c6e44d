/*
 * Plays a market-data front on top of QvexPeer: it answers logins, logouts and subscriptions and
 * sends each connection quotes for its codes. A quote starts in advance(), which makes a code's
 * next record, and passes through quote_for(), which shapes it for one connection and updates that
 * connection's truth, the record its receiver should now hold. Quotes come from the rate thread,
 * from push() and push_all(), or as snapshots behind a subscription's answers. m_mu guards codes
 * and clients; the senders outside on_request() take m_publish_mu before it and keep it until
 * their batch is published, so batches leave in tick order.
 */
#include "mdfront.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "error_message_table.h"
#include "qvex_packages.h"
#include "qvexpackage.h"
#include "qvex_text.h"

namespace KirvTest {

namespace {

namespace pkg = KirvBase::pkg;

// Requests on another flow are ignored, and the answers to requests go out on this one.
constexpr std::uint16_t kFlow = 1;

// Copies the record's bytes as they lie in memory, so R must be a plain struct in wire layout with
// its own kTid.
template <typename R>
Leaf leaf(const R& r) {
  return Leaf{R::kTid, std::string(reinterpret_cast<const char*>(&r), sizeof r)};
}

// A wrong password, as the trading front answers it (3 is the libraries'
// own id for a request a lost connection cut off).
constexpr int kErrorWrongPassword = 12400;  // 密码不正确

// Closes each answer to a request: id 0 reports success, and the text comes from the API library's
// own message table.
Leaf info_leaf(int error_id) {
  QvexRspInfoField info{};
  info.ErrorID = error_id;
  KirvBase::copy_text(info.ErrorMsg, KIRVJQAPI::GetErrorMessage(*KIRVJQAPI::GetErrorMessageTable(), error_id, '0'));
  return leaf(info);
}

// The parts of a base-with-parts quote: which kinds a tick carries.
enum Part { kStatic, kLastMatch, kBestPrice, kBid23, kAsk23, kBid45, kAsk45, kParts };

// Copies one part of n into t and appends the same values as a leaf, which keeps the truth in step
// with what is sent. A field added to one side of a case must be added to the other as well.
void apply_part(QvexMarketDataField& t, const QvexMarketDataField& n, int part, std::vector<Leaf>& leaves) {
  switch (part) {
    case kStatic: {
      QvexMarketDataStaticField p{};
      std::memcpy(p.TradingDay, n.TradingDay, sizeof p.TradingDay);
      p.OpenPrice = n.OpenPrice;
      p.PreClosePrice = n.PreClosePrice;
      std::memcpy(p.SecurityName, n.SecurityName, sizeof p.SecurityName);
      p.UpperLimitPrice = n.UpperLimitPrice;
      p.LowerLimitPrice = n.LowerLimitPrice;
      std::memcpy(t.TradingDay, n.TradingDay, sizeof t.TradingDay);
      std::memcpy(t.SecurityName, n.SecurityName, sizeof t.SecurityName);
      t.OpenPrice = n.OpenPrice, t.PreClosePrice = n.PreClosePrice;
      t.UpperLimitPrice = n.UpperLimitPrice, t.LowerLimitPrice = n.LowerLimitPrice;
      leaves.push_back(leaf(p));
      break;
    }
    case kLastMatch: {
      // The values are matched to the fields by position, so their order must follow the struct's
      // declaration.
      QvexMarketDataLastMatchField p{n.LastPrice,    n.HighestPrice, n.LowestPrice,  n.ClosePrice,
                                     n.Volume,       n.Turnover,     n.TradingCount, n.PERatio1,
                                     n.PERatio2,     n.PriceUpDown1, n.PriceUpDown2, n.OpenInterest,
                                     n.MDSecurityStat, n.SettlementPrice};
      t.LastPrice = n.LastPrice, t.HighestPrice = n.HighestPrice, t.LowestPrice = n.LowestPrice;
      t.ClosePrice = n.ClosePrice, t.Volume = n.Volume, t.Turnover = n.Turnover, t.TradingCount = n.TradingCount;
      t.PERatio1 = n.PERatio1, t.PERatio2 = n.PERatio2, t.PriceUpDown1 = n.PriceUpDown1;
      t.PriceUpDown2 = n.PriceUpDown2, t.OpenInterest = n.OpenInterest, t.MDSecurityStat = n.MDSecurityStat;
      t.SettlementPrice = n.SettlementPrice;
      leaves.push_back(leaf(p));
      break;
    }
    case kBestPrice:
      t.BidPrice1 = n.BidPrice1, t.BidVolume1 = n.BidVolume1, t.AskPrice1 = n.AskPrice1, t.AskVolume1 = n.AskVolume1;
      leaves.push_back(leaf(QvexMarketDataBestPriceField{n.BidPrice1, n.BidVolume1, n.AskPrice1, n.AskVolume1}));
      break;
    case kBid23:
      t.BidPrice2 = n.BidPrice2, t.BidVolume2 = n.BidVolume2, t.BidPrice3 = n.BidPrice3, t.BidVolume3 = n.BidVolume3;
      leaves.push_back(leaf(QvexMarketDataBid23Field{n.BidPrice2, n.BidVolume2, n.BidPrice3, n.BidVolume3}));
      break;
    case kAsk23:
      t.AskPrice2 = n.AskPrice2, t.AskVolume2 = n.AskVolume2, t.AskPrice3 = n.AskPrice3, t.AskVolume3 = n.AskVolume3;
      leaves.push_back(leaf(QvexMarketDataAsk23Field{n.AskPrice2, n.AskVolume2, n.AskPrice3, n.AskVolume3}));
      break;
    case kBid45:
      t.BidPrice4 = n.BidPrice4, t.BidVolume4 = n.BidVolume4, t.BidPrice5 = n.BidPrice5, t.BidVolume5 = n.BidVolume5;
      leaves.push_back(leaf(QvexMarketDataBid45Field{n.BidPrice4, n.BidVolume4, n.BidPrice5, n.BidVolume5}));
      break;
    case kAsk45:
      t.AskPrice4 = n.AskPrice4, t.AskVolume4 = n.AskVolume4, t.AskPrice5 = n.AskPrice5, t.AskVolume5 = n.AskVolume5;
      leaves.push_back(leaf(QvexMarketDataAsk45Field{n.AskPrice4, n.AskVolume4, n.AskPrice5, n.AskVolume5}));
      break;
  }
}

}  // namespace

namespace {
QvexPeer::Options peer_options(const MdFront::Options& options) {
  QvexPeer::Options o;
  o.port = options.port;
  o.several_connections = options.several_clients;
  return o;
}
}  // namespace

MdFront::MdFront(Options options) : m_peer(peer_options(options)), m_options(std::move(options)) {
  if (m_options.book.empty()) {
    std::string error;
    load_quote_book(default_quote_book(), m_options.book, error);
  }
  for (const Quote& q : m_options.book) {
    CodeState s;
    s.quote = q;
    m_codes.emplace(key(q.exchange, q.code), s);
  }
  // Both handlers are set before the rate thread starts, so clients can subscribe and hang-ups are
  // noticed from its first turn on.
  m_peer.set_hang_up_handler([this](QvexPeer&, int connection) { on_hang_up(connection); });
  m_peer.set_request_handler([this](QvexPeer& peer, const ReceivedPackage& request) { on_request(peer, request); });
  if (m_options.rate > 0) start_rate();
}

MdFront::~MdFront() {
  // The rate thread uses the peer and the client table, so it is joined first. The handlers
  // capture this and are taken off before the members go.
  stop_rate();
  m_peer.set_request_handler(nullptr);
  m_peer.set_hang_up_handler(nullptr);
}

void MdFront::start_rate() {
  if (m_running.exchange(true)) return;
  m_rate_thread = std::thread([this] {
    // The rate counts quotes per connection: at 200 the gap is 5000 microseconds, and each turn
    // sends at most one quote to every connection.
    const auto gap = std::chrono::microseconds(1'000'000 / (m_options.rate > 0 ? m_options.rate : 1));
    auto next = std::chrono::steady_clock::now();
    while (m_running.load()) {
      {
        // Held until the batch is published but released before the sleep, so push(), push_all()
        // and stop() can get in between turns.
        std::lock_guard<std::mutex> publishing(m_publish_mu);
        std::vector<Outgoing> quotes;
        {
          // Each connection gets the rate through its own codes, whatever
          // the others subscribe.
          std::lock_guard<std::mutex> lock(m_mu);
          for (auto& [connection, client] : m_clients) {
            if (client.subscribed.empty()) continue;
            auto it = client.subscribed.begin();
            // Walks the subscribed codes in key order: with three codes, turns 3, 4 and 5 pick the
            // first, second and third. A code the book lacks uses up its turn without a quote.
            std::advance(it, client.turn++ % client.subscribed.size());
            auto code = m_codes.find(*it);
            if (code == m_codes.end()) continue;
            // Each connection's turn makes a tick of its own, so a code that two connections take
            // advances for both, and either one may see its ticks skip.
            const QvexMarketDataField record = advance(code->second);
            quotes.push_back({connection, quote_for(client, *it, code->second.tick, record)});
          }
        }
        publish_quotes(std::move(quotes));
      }
      next += gap;
      std::this_thread::sleep_until(next);
    }
  });
}

void MdFront::stop_rate() {
  // Only the call that turns the flag off joins; a further call, or one when no thread was
  // started, does nothing.
  if (!m_running.exchange(false)) return;
  m_rate_thread.join();
}

void MdFront::stop() {
  // No quote is on its way meanwhile; the connections' ends take their
  // state (on_hang_up), so none follows for the codes they had subscribed.
  std::lock_guard<std::mutex> publishing(m_publish_mu);
  // m_mu must not be held here, because on_hang_up() takes it as the connections end.
  m_peer.stop();
}

void MdFront::restart() { m_peer.restart(); }

void MdFront::on_hang_up(int connection) {
  std::lock_guard<std::mutex> lock(m_mu);
  // Subscriptions and truth go together, so a new connection starts empty and its first quote of a
  // code is a whole record. m_latest stays, so subscribed() gives an empty set until a newer
  // connection sends a request.
  m_clients.erase(connection);
}

void MdFront::publish_quotes(std::vector<Outgoing> quotes) {
  // A connection gone meanwhile takes nothing.
  if (quotes.empty()) return;
  // Called with m_publish_mu held and m_mu released. The count grows by what the peer reports, not
  // by the size of the batch.
  m_quotes_sent.fetch_add(m_peer.publish_to_each(pkg::kRtnMarketData, std::move(quotes)));
}

// Needs m_mu. The tick rises before the record is made, so afterwards s.tick belongs to the
// returned record, and callers hand both to quote_for().
QvexMarketDataField MdFront::advance(CodeState& s) {
  ++s.tick;
  return quote_record(s.quote, s.tick);
}

// Needs m_mu, as it changes the client's truth. The result is either one whole record or a base
// followed by some of the parts, and the truth takes over only what was sent.
std::vector<Leaf> MdFront::quote_for(Client& client, const std::string& k, std::uint64_t tick,
                                     const QvexMarketDataField& next) const {
  std::vector<Leaf> leaves;
  auto held = client.truth.find(k);
  // Parts make sense only on top of a record the receiver already holds, so the first quote of a
  // code is whole in any shape. In the mixed shape ticks 4, 8 and 12 are whole as well, while 5 to
  // 7 come in parts.
  const bool whole = held == client.truth.end() || m_options.shape == Shape::whole ||
                     (m_options.shape == Shape::mixed && tick % 4 == 0);
  if (whole) {
    client.truth[k] = next;
    leaves.push_back(leaf(next));
    return leaves;
  }
  QvexMarketDataField& truth = held->second;
  QvexMarketDataBaseField base{};
  base.ExchangeID = next.ExchangeID;
  std::memcpy(base.SecurityID, next.SecurityID, sizeof base.SecurityID);
  std::memcpy(base.UpdateTime, next.UpdateTime, sizeof base.UpdateTime);
  base.UpdateMillisec = next.UpdateMillisec;
  // The base carries the time in every partial quote, so the truth takes it even when most parts
  // are left out.
  std::memcpy(truth.UpdateTime, next.UpdateTime, sizeof next.UpdateTime);
  truth.UpdateMillisec = next.UpdateMillisec;
  leaves.push_back(leaf(base));
  // A stale level-1 part first, which the later one of its kind replaces.
  if (tick % 3 == 0) {
    // The stale part has a bid of -1 and is applied to a scratch copy, so the wrong price goes out
    // but never enters the truth. A receiver that keeps the first part of a kind instead of the
    // last ends up with -1.
    QvexMarketDataField stale = truth;
    stale.BidPrice1 = -1;
    QvexMarketDataField ignored = truth;
    apply_part(ignored, stale, kBestPrice, leaves);
  }
  for (int part = 0; part < kParts; ++part) {
    // The last match always goes; each other part is left out on one tick in three, and its fields
    // in the truth keep their older values. Tick 7 omits kBestPrice and kBid45; tick 6 omits
    // kStatic, kBid23 and kAsk45.
    if (part == kLastMatch || (tick + unsigned(part)) % 3 != 0) apply_part(truth, next, part, leaves);
  }
  if (tick % 3 == 0) apply_part(truth, next, kBestPrice, leaves);
  return leaves;
}

bool MdFront::push(char exchange, const std::string& code) {
  std::lock_guard<std::mutex> publishing(m_publish_mu);
  std::vector<Outgoing> quotes;
  {
    std::lock_guard<std::mutex> lock(m_mu);
    const std::string k = key(exchange, code);
    auto it = m_codes.find(k);
    if (it == m_codes.end()) return false;
    QvexMarketDataField next{};
    for (auto& [connection, client] : m_clients) {
      if (client.subscribed.count(k) == 0) continue;
      // The tick is made only once a subscriber is found, so a push that nobody takes returns
      // false and leaves the code's tick as it was.
      if (quotes.empty()) next = advance(it->second);  // one tick for all who take it
      quotes.push_back({connection, quote_for(client, k, it->second.tick, next)});
    }
    if (quotes.empty()) return false;
  }
  publish_quotes(std::move(quotes));
  return true;
}

int MdFront::push_all() {
  std::lock_guard<std::mutex> publishing(m_publish_mu);
  std::vector<Outgoing> quotes;
  {
    std::lock_guard<std::mutex> lock(m_mu);
    std::map<std::string, std::vector<int>> takers;  // a code's tick is one for all who take it
    for (const auto& [connection, client] : m_clients)
      for (const std::string& k : client.subscribed) takers[k].push_back(connection);
    for (const auto& [k, connections] : takers) {
      auto it = m_codes.find(k);
      if (it == m_codes.end()) continue;
      const QvexMarketDataField next = advance(it->second);
      // The connections were collected under this same lock, so the lookup finds an existing
      // client and adds none.
      for (int connection : connections)
        quotes.push_back({connection, quote_for(m_clients[connection], k, it->second.tick, next)});
    }
  }
  // Counted before the move empties the vector. It is the number of quotes prepared, which may
  // exceed what the peer reports as sent.
  const int n = int(quotes.size());
  publish_quotes(std::move(quotes));
  return n;
}

bool MdFront::truth(char exchange, const std::string& code, QvexMarketDataField& out) {
  int latest = 0;
  {
    std::lock_guard<std::mutex> lock(m_mu);
    // The lock ends with this block because the other overload takes m_mu again, and a std::mutex
    // must not be locked twice by one thread.
    latest = m_latest;
  }
  return truth(latest, exchange, code, out);
}

// False when the connection has ended or has not been sent this code yet; out is then left
// untouched.
bool MdFront::truth(int connection, char exchange, const std::string& code, QvexMarketDataField& out) {
  std::lock_guard<std::mutex> lock(m_mu);
  auto client = m_clients.find(connection);
  if (client == m_clients.end()) return false;
  auto it = client->second.truth.find(key(exchange, code));
  if (it == client->second.truth.end()) return false;
  out = it->second;
  return true;
}

std::vector<QvexReqUserLoginField> MdFront::logins() {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_logins;
}

int MdFront::logouts() {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_logouts;
}

std::set<std::string> MdFront::subscribed() {
  std::lock_guard<std::mutex> lock(m_mu);
  // Only the newest connection counts here; clients() gives them all.
  auto it = m_clients.find(m_latest);
  return it != m_clients.end() ? it->second.subscribed : std::set<std::string>();
}

std::map<int, std::set<std::string>> MdFront::clients() {
  std::lock_guard<std::mutex> lock(m_mu);
  std::map<int, std::set<std::string>> out;
  for (const auto& [connection, client] : m_clients) out.emplace(connection, client.subscribed);
  return out;
}

int MdFront::subscribe_packages() {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_subscribe_packages;
}

void MdFront::on_request(QvexPeer& peer, const ReceivedPackage& request) {
  if (request.flow_id != kFlow || request.bytes.size() < 16) return;
  // An aligned copy of the body; the peer has checked the node tree.
  std::vector<std::uint64_t> body((request.bytes.size() - 8 + 7) / 8);
  // The body follows 8 leading bytes and is copied into 64-bit words so that the node cast is
  // aligned. The size rounds up: a 45-byte package has 37 bytes of body and gets 5 words.
  std::memcpy(body.data(), request.bytes.data() + 8, request.bytes.size() - 8);
  auto* root = reinterpret_cast<KirvBase::QvexNode*>(body.data());
  std::vector<std::pair<std::uint16_t, std::string>> leaves;
  KirvBase::QvexNode::Iterator it(root);
  while (KirvBase::QvexNode* l = it.next()) leaves.emplace_back(std::uint16_t(l->tid), std::string(l->payload(), l->mem_length));

  std::lock_guard<std::mutex> lock(m_mu);
  // A connection's state starts with its first request and ends with it
  // (on_hang_up); a connection that has ended sends no more.
  const int connection = peer.handled_connection();
  Client& client = m_clients[connection];
  // An older connection that sends another request does not become the latest again.
  m_latest = std::max(m_latest, connection);
  switch (root->tid) {
    case pkg::kReqUserLogin: {
      QvexReqUserLoginField login{};
      // A login without a complete record is neither noted nor answered.
      if (leaves.empty() || leaves[0].second.size() < sizeof login) return;
      std::memcpy(&login, leaves[0].second.data(), sizeof login);
      // Noted before the password check, so logins() lists refused attempts too.
      m_logins.push_back(login);
      // An empty password in the options accepts any login.
      const bool ok = m_options.password.empty() || KirvBase::text_of(login.Password) == m_options.password;
      QvexRspUserLoginField answer{};
      KirvBase::copy_text(answer.LogInAccount, login.LogInAccount);
      answer.LogInAccountType = login.LogInAccountType;
      KirvBase::copy_text(answer.UserID, login.LogInAccount);
      KirvBase::copy_text(answer.TradingDay, "20261214");
      KirvBase::copy_text(answer.LoginTime, "09:15:00");
      KirvBase::copy_text(answer.SystemName, "loopback market-data front");
      answer.FrontID = 1;
      answer.SessionID = connection;
      answer.RequestID = login.RequestID;
      peer.publish(kFlow, pkg::kRspUserLogin, {leaf(answer), info_leaf(ok ? 0 : kErrorWrongPassword)});
      break;
    }
    case pkg::kReqUserLogout: {
      QvexUserLogoutField logout{};
      if (!leaves.empty() && leaves[0].second.size() >= sizeof logout) {
        std::memcpy(&logout, leaves[0].second.data(), sizeof logout);
      }
      ++m_logouts;
      // The truth stays: after a new subscription on this connection a code gets no snapshot, and
      // its next quote may come in parts.
      client.subscribed.clear();
      peer.publish(kFlow, pkg::kRspUserLogout, {leaf(logout), info_leaf(0)});
      break;
    }
    case pkg::kSubMarketData:
    case pkg::kUnSubMarketData: {
      const bool add = root->tid == pkg::kSubMarketData;
      // Adds 1 for a subscription package and 0 for the other kind, however many codes it holds.
      m_subscribe_packages += add;
      // Running at a rate, a code subscribed anew gets its quote with the
      // answer, as a live front's snapshot: the rate's turn may be seconds
      // away. Only a code not yet sent on this connection: the rate thread
      // may hold a quote of one it sent, which this one would overtake.
      std::vector<std::vector<Leaf>> snapshots;
      for (const auto& [tid, bytes] : leaves) {
        QvexSpecificSecurityField s{};
        if (tid != QvexSpecificSecurityField::kTid || bytes.size() < sizeof s) continue;
        std::memcpy(&s, bytes.data(), sizeof s);
        const std::string code(KirvBase::text_of(s.SecurityID));
        // Exchange '0' or a zero byte stands for both exchanges: such a request touches the keys
        // of '1' and '2' but still gets a single answer.
        for (char e : (s.ExchangeID == '0' || s.ExchangeID == 0) ? std::string("12") : std::string(1, s.ExchangeID)) {
          if (add) {
            const std::string k = key(e, code);
            auto known = m_codes.find(k);
            // The insert has to come first in the condition: it records the subscription even when
            // the later tests rule out a snapshot, as for a code the book lacks.
            if (client.subscribed.insert(k).second && m_options.rate > 0 && known != m_codes.end() &&
                client.truth.count(k) == 0) {
              const QvexMarketDataField next = advance(known->second);
              snapshots.push_back(quote_for(client, k, known->second.tick, next));
            }
          } else {
            client.subscribed.erase(key(e, code));
          }
        }
        // Each complete security record is answered with success, whether or not the book knows
        // the code.
        peer.publish(kFlow, add ? pkg::kRspSubMarketData : pkg::kRspUnSubMarketData, {leaf(s), info_leaf(0)});
      }
      // Sent after the loop, so the snapshots follow all the answers of this package.
      for (std::vector<Leaf>& q : snapshots) {
        peer.publish(kFlow, pkg::kRtnMarketData, std::move(q));
        m_quotes_sent.fetch_add(1);
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace KirvTest
