/*
 * Answers account and market queries beside a running trading front, whose state supplies the
 * logins, money, orders, trades and positions. A request arrives at on_request, which splits it
 * into leaves; on_login ties the connection to a logged-in trading session, and only then does
 * on_query build rows for that session's investor. Rows go out one message at a time, followed by
 * an end message that carries the error code. Contracts and fees are fixed at construction, while
 * the fault switches, guarded by m_mu with the query record, can be changed between queries.
 */
#include "queryfront.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>

#include "qvex_packages.h"
#include "qvex_records.h"
#include "recordcopy.h"

namespace KirvTest {

namespace {

namespace pkg = KirvBase::pkg;

// A row of a kind that has no query in the API.
constexpr std::uint16_t kUnknownRow = QrySearchCombTradeSet::kTid;

// One leaf of a package: its tid and its content without the node header.
struct RawLeaf {
  std::uint16_t tid;
  std::string bytes;
};

// The leaves of a plain package (header, root, leaves); empty when malformed.
std::vector<RawLeaf> leaves_of(const std::string& package, std::uint16_t& root_tid) {
  // Skips the 8-byte package header, reads the root, then walks its leaves. root_tid is 0 when the
  // package is too short or the root is a pointer; with a malformed leaf it keeps the root's tid
  // while the list is empty, so the caller can still tell a bad login from a bad query.
  std::vector<RawLeaf> out;
  root_tid = 0;
  if (package.size() < 16) return out;
  const auto* p = reinterpret_cast<const unsigned char*>(package.data());
  std::size_t at = 8;
  KirvBase::QvexNodeHeader root;
  std::memcpy(&root, p + at, sizeof root);
  if (root.pointer != 0) return out;
  root_tid = root.tid;
  at += sizeof root;
  // A root that claims more than the package holds is cut to the bytes really there, so the walk
  // stays inside the buffer.
  const std::size_t end = std::min(package.size(), at + root.mem_length);
  while (at + sizeof(KirvBase::QvexNodeHeader) <= end) {
    KirvBase::QvexNodeHeader h;
    std::memcpy(&h, p + at, sizeof h);
    at += sizeof h;
    // One leaf that runs past the end discards the leaves already read too, so a caller gets no
    // half-parsed package.
    if (h.pointer != 0 || at + h.mem_length > end) return {};
    out.push_back({h.tid, std::string(package.data() + at, h.mem_length)});
    at += h.mem_length;
  }
  return out;
}

// Members of the same name, compared without case (rows spell them in upper
// case), same kind; text cut to the destination less one. The pairs are
// matched once per pair of records (reactor thread only), so a large book
// answers quickly.
void copy_folded(const KirvBase::QvexFieldDescriptor& sd, const void* src, const KirvBase::QvexFieldDescriptor& dd,
                 void* dst) {
  using Pairs = std::vector<std::pair<int, int>>;  // destination member, source member
  // Keyed by the addresses of the two descriptors, so a descriptor passed here must outlive the
  // program's use of this map. The map has no lock and relies on being used from one thread.
  static std::map<std::pair<const void*, const void*>, Pairs> matched;
  auto [it, fresh] = matched.try_emplace({&sd, &dd});
  if (fresh) {
    for (int i = 0; i < dd.m_member_count; ++i) {
      const auto& dm = dd.m_members[i];
      for (int j = 0; j < sd.m_member_count; ++j) {
        const auto& sm = sd.m_members[j];
        if (strncasecmp(dm.field_name, sm.field_name, sizeof dm.field_name) != 0 || sm.type != dm.type) continue;
        it->second.push_back({i, j});
        // The first source member that fits wins; a destination member with no match gets no pair
        // and keeps what the row already holds.
        break;
      }
    }
  }
  for (const auto& [i, j] : it->second) {
    const auto& dm = dd.m_members[i];
    const auto& sm = sd.m_members[j];
    char* d = static_cast<char*>(dst) + dm.offset;
    const char* s = static_cast<const char*>(src) + sm.offset;
    if (dm.type == KirvBase::DT_STRING) {
      // From a 31-byte source into a 21-byte destination at most 20 bytes are copied, and the rest
      // is zeroed, so the text stays terminated.
      const std::size_t n = strnlen(s, std::min(sm.size, dm.size - 1));
      std::memcpy(d, s, n);
      std::memset(d + n, 0, dm.size - n);
    } else if (sm.size == dm.size) {
      // Numbers are copied only between equal widths; with unequal widths the destination stays as
      // it was, since a partial copy would give a wrong value.
      std::memcpy(d, s, dm.size);
    }
  }
}

// Ties a query's parameter tid, which is also its query id, to the tid and the layout of the rows
// that answer it.
struct Kind {
  std::uint16_t param_tid;
  std::uint16_t row_tid;
  const KirvBase::QvexFieldDescriptor* row;
};

// Built once, on the first call, by expanding the list in the .inc file through the macro. A query
// id missing from that list is answered with an error by on_query.
const std::map<std::uint16_t, Kind>& kinds() {
  static const std::map<std::uint16_t, Kind> table = [] {
    std::map<std::uint16_t, Kind> t;
#define JQ_QUERY_KIND(X, param_tid, row_tid) t[param_tid] = {param_tid, row_tid, &QrySearch##X##Set::m_descriptor};
#include "qvex_query_kinds.inc"
#undef JQ_QUERY_KIND
    return t;
  }();
  return table;
}

// A record of zeros in the kind's full size, so a member that is not set afterwards reads as empty
// text or zero.
std::string blank_row(const KirvBase::QvexFieldDescriptor& d) { return std::string(static_cast<std::size_t>(d.m_size), '\0'); }

// A query of the account's money, positions or fees for another investor
// than the logged-in one: the current user may not see it.
constexpr int kErrorOtherInvestor = 16465;  // 当前用户没有操作权限

// Whether the query's parameters name an investor other than `investor`:
// the investor member of the funds query (the account owner), of the
// position queries and of the investor-fee query, and the business unit the
// library fills with the investor in the position queries. A member left
// empty names nobody.
// Whether a contract query's parameter (code, then exchange; empty names
// every one) names the seeded contract.
bool names_security(const std::string& param, const SeedSecurity& s) {
  // Starts zeroed, so a short parameter leaves its missing members empty, and an empty member
  // matches every contract. Code "600000" with exchange '1' picks that one contract; the same code
  // with no exchange picks it on whichever exchange it is seeded.
  QrySearchSecurityParam p{};
  std::memcpy(&p, param.data(), std::min(param.size(), sizeof p));
  const std::string code(p.PARAM1, strnlen(p.PARAM1, sizeof p.PARAM1));
  return (code.empty() || code == s.security) && (p.PARAM2 == '\0' || p.PARAM2 == s.exchange);
}

// Picks the members to check by query id and compares each non-empty one with the session's
// investor. Other kinds return false here; the order and trade queries need no refusal because
// their rows are taken for the session's investor whatever the parameter says.
bool names_another_investor(std::uint16_t query_id, const std::string& param, const std::string& investor) {
  const KirvBase::QvexFieldDescriptor* d = nullptr;
  std::vector<const char*> members;
  switch (query_id) {
    case QrySearchTradingAccountParam::kTid:
      d = &QrySearchTradingAccountParam::m_descriptor;
      members = {"PARAM1"};
      break;
    case QrySearchPositionParam::kTid:
      d = &QrySearchPositionParam::m_descriptor;
      members = {"PARAM1", "PARAM6"};
      break;
    case QrySearchStockPositionParam::kTid:
      d = &QrySearchStockPositionParam::m_descriptor;
      members = {"PARAM1", "PARAM6"};
      break;
    case QrySearchInvestorTradingFeeParam::kTid:
      d = &QrySearchInvestorTradingFeeParam::m_descriptor;
      members = {"PARAM1"};
      break;
    default:
      return false;
  }
  // A short parameter leaf is read as far as it goes.
  std::string record(static_cast<std::size_t>(d->m_size), '\0');
  std::memcpy(record.data(), param.data(), std::min(param.size(), record.size()));
  for (const char* m : members) {
    const std::string_view named = get_text(*d, record.data(), m);
    if (!named.empty() && named != investor) return true;
  }
  return false;
}

}  // namespace

// Takes the given fee table or loads the default one, and throws when that fails to load. An empty
// contract list is replaced by three sample contracts. The peer is created last, once the fees and
// contracts its handler reads are in place.
QueryFront::QueryFront(TradeFront& trading, std::uint16_t port, std::vector<SeedSecurity> securities,
                       std::optional<FeeTable> fees)
    : m_trading(trading), m_securities(std::move(securities)) {
  if (fees) {
    m_fees = std::move(*fees);
  } else if (std::string error; !load_fee_table(default_fee_table(), m_fees, error)) {
    throw std::runtime_error(error);
  }
  if (m_securities.empty())
    m_securities = {{'1', "10000001", "OPT-A 2606C", 0.2150},
                    {'1', "600000", "STOCK-A", 10.05},
                    {'2', "90000001", "OPT-B 2606P", 0.0875}};
  QvexPeer::Options o;
  // Port 0 means the one after the trading front's: trading on 41000 puts the query front on
  // 41001. The trading front must therefore have its port before this object is built.
  o.port = port != 0 ? port : static_cast<std::uint16_t>(trading.port() + 1);
  o.several_connections = true;
  m_peer = std::make_unique<QvexPeer>(o);
  m_peer->set_request_handler([this](QvexPeer& peer, const ReceivedPackage& r) { on_request(peer, r); });
}

QueryFront::~QueryFront() {
  // The closers go first because each one calls through m_peer; resetting the peer earlier would
  // leave them a null pointer.
  for (std::thread& t : m_closers) t.join();
  m_peer.reset();
}

void QueryFront::set_faults(const QueryFrontFaults& faults) {
  // Replaces the whole set of faults. on_query works on a copy taken at its start, so a change
  // made during an answer applies from the next query. To alter a single switch, read faults(),
  // change it and set it again.
  std::lock_guard<std::mutex> lock(m_mu);
  m_faults = faults;
}

QueryFrontFaults QueryFront::faults() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_faults;
}

std::vector<ReceivedQuery> QueryFront::queries() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_queries;
}

void QueryFront::on_request(QvexPeer& peer, const ReceivedPackage& request) {
  if (request.flow_id != KirvBase::kQvexDialogFlow) return;
  // A login holds for its own connection only.
  Session& session = m_sessions[peer.handled_connection()];
  std::uint16_t tid = 0;
  const std::vector<RawLeaf> leaves = leaves_of(request.bytes, tid);
  if (tid == pkg::kQryUserLogin) {
    // A login must hold exactly one leaf of the login kind. Anything else counts as refused and
    // ends the connection, just as a login that matches no session does.
    if (leaves.size() == 1 && leaves[0].tid == QvexQryUserLoginField::kTid) {
      on_login(peer, session, leaves[0].bytes.data(), leaves[0].bytes.size());
    } else {
      ++m_refused;
      session.logged_in = false;
      peer.close_connection();
    }
    return;
  }
  // A closing session is one whose answer was cut short on purpose; its further queries are
  // dropped until the delayed close takes effect.
  if (tid != pkg::kReqQry || session.closing) return;
  if (!session.logged_in) {  // a query before the login: the connection closes
    peer.close_connection();
    return;
  }
  // A query is exactly two leaves: the request info, then the parameter. Other shapes get no
  // answer and are not recorded.
  if (leaves.size() != 2 || leaves[0].tid != QryReqInfoField::kTid || leaves[0].bytes.size() < sizeof(QryReqInfoField)) return;
  QryReqInfoField info;
  std::memcpy(&info, leaves[0].bytes.data(), sizeof info);
  {
    // Recorded before any fault is looked at, so queries() also lists those that are held, refused
    // or cut off.
    std::lock_guard<std::mutex> lock(m_mu);
    m_queries.push_back({info.RequestID, info.QueryID, leaves[1].bytes});
  }
  on_query(peer, session, info.RequestID, info.QueryID, leaves[1].bytes);
}

// Accepts a login only if the trading front has a logged-in connection with the same front id,
// session id, user and peer address. The investor comes from that connection and not from the
// login, so a client cannot choose whose data it sees.
void QueryFront::on_login(QvexPeer& peer, Session& session, const char* leaf, std::size_t size) {
  // Cleared first, so a failed second login on the same connection does not leave the earlier one
  // in force.
  session.logged_in = false;
  QvexQryUserLoginField login{};
  bool match = false;
  // The size is checked before the copy; a leaf shorter than the record leaves match false and is
  // refused.
  if (size >= sizeof login && !faults().refuse_logins) {
    std::memcpy(&login, leaf, sizeof login);
    const std::string user(login.UserID, strnlen(login.UserID, sizeof login.UserID));
    const std::string address = peer.handled_address();
    for (const FrontConnectionInfo& c : m_trading.connections()) {
      if (c.logged_in && c.front_id == login.FrontID && c.session_id == login.SessionID && c.user_id == user &&
          !address.empty() && c.peer == address) {
        match = true;
        session.investor = c.investor;
        session.user = c.user_id;
        break;
      }
    }
  }
  if (!match) {
    ++m_refused;
    peer.close_connection();
    return;
  }
  session.logged_in = true;
  session.closing = false;
  ++m_accepted;
}

// Runs in a fixed order: hold, one-time close, unknown kind, the act fault, the investor check,
// then the rows. The earlier steps can therefore replace the refusal or the rows that would
// follow. The sending faults (short rows, error after some rows, close before the end) apply only
// once the rows are built.
void QueryFront::on_query(QvexPeer& peer, Session& session, int request_id, std::uint16_t query_id,
                          const std::string& param) {
  const std::string& investor = session.investor;
  const std::string& user = session.user;
  const QueryFrontFaults f = faults();
  if (f.hold_queries || (f.hold_kind != 0 && f.hold_kind == query_id)) return;
  // Fires once. f is a copy, so clearing the shared hook leaves this call unaffected, and a client
  // that reconnects and repeats the query gets past this point.
  if (f.close_at && f.close_at(query_id, param)) {
    {
      std::lock_guard<std::mutex> lock(m_mu);
      m_faults.close_at = nullptr;
    }
    peer.close_connection();
    return;
  }
  const auto kind_it = kinds().find(query_id);
  QryRspInfoField envelope{};
  envelope.RequestID = request_id;
  // Ends a query without rows: a lone envelope with the error code and end flag '3', and no row
  // leaf after it.
  auto end_with_error = [&](std::uint16_t field_id, int error_id) {
    envelope.FieldID = field_id;
    envelope.ErrorID = error_id;
    envelope.EndFlag = '3';
    peer.publish(KirvBase::kQvexDialogFlow, pkg::kRspQry,
                 {Leaf{QryRspInfoField::kTid, std::string(reinterpret_cast<const char*>(&envelope), sizeof envelope)}});
  };
  // An id outside the table has no row tid to name, so the envelope carries the id plus one: query
  // 100 is answered with field 101 and error 1.
  if (kind_it == kinds().end()) return end_with_error(static_cast<std::uint16_t>(query_id + 1), 1);
  const Kind& kind = kind_it->second;
  if (f.act) {
    const QueryFrontFaults::Act a = f.act(query_id, param);
    switch (a.kind) {
      case QueryFrontFaults::Act::kAnswer: break;
      case QueryFrontFaults::Act::kSilent: return;
      case QueryFrontFaults::Act::kClose: return peer.close_connection();
      case QueryFrontFaults::Act::kError: return end_with_error(kind.row_tid, a.error);
    }
  }
  // Checked before a row is built, so the refusal carries no data.
  if (names_another_investor(query_id, param, investor)) return end_with_error(kind.row_tid, kErrorOtherInvestor);
  const KirvBase::QvexFieldDescriptor& d = *kind.row;
  std::vector<std::string> rows;
  // A blank row with the session's investor and user already filled in, for the kinds whose rows
  // belong to an account.
  auto named_row = [&] {
    std::string r = blank_row(d);
    set_text(d, r.data(), "INVESTORID", investor);
    set_text(d, r.data(), "USERID", user);
    return r;
  };
  switch (query_id) {
    case QrySearchExchangeParam::kTid:
      for (auto [id, name] : {std::pair<char, const char*>{'1', "SSE"}, {'2', "SZSE"}}) {
        std::string r = blank_row(d);
        set_char(d, r.data(), "EXCHANGEID", id);
        set_text(d, r.data(), "EXCHANGENAME", name);
        rows.push_back(r);
      }
      break;
    case QrySearchMarketDataParam::kTid:
    // Both kinds draw on the same seeded contracts, but only the contract query is narrowed by its
    // parameter; a market-data query gets them all.
    case QrySearchSecurityParam::kTid:
      for (const SeedSecurity& s : m_securities) {
        // A contract query naming a code (and an exchange) answers that
        // contract alone.
        if (query_id == QrySearchSecurityParam::kTid && !names_security(param, s)) continue;
        std::string r = blank_row(d);
        set_char(d, r.data(), "EXCHANGEID", s.exchange);
        set_text(d, r.data(), "SECURITYID", s.security);
        set_text(d, r.data(), "SECURITYNAME", s.name);
        set_char(d, r.data(), "SECURITYTYPE", security_type(s.security));
        set_double(d, r.data(), "LASTPRICE", s.last_price);
        // A seeded contract has one price, so it serves as both last price and previous close, and
        // the limit prices below are worked out from it.
        set_double(d, r.data(), "PRECLOSEPRICE", s.last_price);
        // The rules the trading front checks orders by, and the multiplier
        // its book moves money by.
        const ContractRules rules = contract_rules(s.security);
        set_int(d, r.data(), "UNDERLYINGMULTIPLE", rules.multiplier);
        set_int(d, r.data(), "VOLUMEMULTIPLE", rules.multiplier);
        for (const char* unit : {"BUYTRADINGUNIT", "SELLTRADINGUNIT"}) set_int(d, r.data(), unit, rules.trading_unit);
        for (const char* least : {"MINLIMITORDERBUYVOLUME", "MINLIMITORDERSELLVOLUME", "MINMARKETORDERBUYVOLUME",
                                  "MINMARKETORDERSELLVOLUME"})
          set_int(d, r.data(), least, rules.min_volume);
        for (const char* most : {"MAXLIMITORDERBUYVOLUME", "MAXLIMITORDERSELLVOLUME", "MAXMARKETORDERBUYVOLUME",
                                 "MAXMARKETORDERSELLVOLUME"})
          set_int(d, r.data(), most, rules.max_volume);
        set_double(d, r.data(), "PRICETICK", rules.price_tick);
        set_int(d, r.data(), "ISUPDOWNLIMIT", 1);
        set_double(d, r.data(), "UPPERLIMITPRICE", upper_limit_price(s.security, s.last_price));
        set_double(d, r.data(), "LOWERLIMITPRICE", lower_limit_price(s.security, s.last_price));
        rows.push_back(r);
      }
      break;
    case QrySearchShareholderAccountParam::kTid: {  // shareholder accounts: the account's one id, on both exchanges
      const std::string holder = m_trading.state().shareholder_of(investor);
      // An investor without a shareholder id gets no rows, only the end message with no error.
      if (holder.empty()) break;
      for (char exchange : {'1', '2'}) {
        std::string r = named_row();
        set_char(d, r.data(), "EXCHANGEID", exchange);
        set_text(d, r.data(), "SHAREHOLDERID", holder);
        rows.push_back(r);
      }
      break;
    }
    case QrySearchTradingAccountParam::kTid: {  // the account's money in the book, in yuan
      const AccountFunds f = m_trading.state().account_funds(investor);
      std::string r = named_row();
      // The money figures hold no account or department id, so these come from the first account
      // entry of this investor; without one both members stay empty.
      for (const FrontAccount& a : m_trading.state().accounts()) {
        if (a.investor != investor) continue;
        set_text(d, r.data(), "ACCOUNTID", a.account);
        set_text(d, r.data(), "DEPARTMENTID", a.department);
        break;
      }
      set_char(d, r.data(), "CURRENCYID", '1');
      set_text(d, r.data(), "ACCOUNTOWNER", investor);
      set_double(d, r.data(), "PREDEPOSIT", f.pre_deposit);
      set_double(d, r.data(), "DEPOSIT", f.deposit);
      set_double(d, r.data(), "WITHDRAW", f.withdraw);
      set_double(d, r.data(), "ROYALTYIN", f.royalty_in);
      set_double(d, r.data(), "ROYALTYOUT", f.royalty_out);
      set_double(d, r.data(), "FROZENCASH", f.frozen_cash);
      set_double(d, r.data(), "FROZENMARGIN", f.frozen_margin);
      set_double(d, r.data(), "CURRMARGIN", f.margin);
      // Available and withdrawable are the same here: the front holds back
      // only what resting orders and shorts need.
      set_double(d, r.data(), "USEFULMONEY", f.available());
      // The amount that can be withdrawn is floored at zero while the available money may be
      // negative: -500 available shows USEFULMONEY -500 and FETCHLIMIT 0.
      set_double(d, r.data(), "FETCHLIMIT", std::max(f.available(), 0.0));
      set_char(d, r.data(), "RISKLIVELEVEL", '0');
      rows.push_back(r);
      break;
    }
    case QrySearchOrderParam::kTid:  // orders of the live book
      for (const QvexOrderTradeField& o : m_trading.state().orders_of(investor)) {
        std::string r = blank_row(d);
        // The order record spells its member names in another case than the row does, so they are
        // matched by name without case; row members with no counterpart stay zero.
        copy_folded(QvexOrderTradeField::m_descriptor, &o, d, r.data());
        rows.push_back(r);
      }
      break;
    case QrySearchTradeParam::kTid:
      for (const TradeRecord& t : m_trading.state().trades()) {
        // trades() holds the deals of more than one investor, so the filter here is what keeps
        // other accounts' trades out of the answer.
        if (t.investor != investor) continue;
        std::string r = named_row();
        set_char(d, r.data(), "EXCHANGEID", t.exchange);
        set_text(d, r.data(), "TRADEID", t.trade_id);
        set_text(d, r.data(), "ORDERSYSID", t.order_sys_id);
        set_text(d, r.data(), "SECURITYID", t.security);
        set_char(d, r.data(), "DIRECTION", t.direction);
        set_double(d, r.data(), "PRICE", t.price);
        set_int(d, r.data(), "VOLUME", t.volume);
        rows.push_back(r);
      }
      break;
    case QrySearchPositionParam::kTid:  // positions: one row per side held, traded today or frozen
      for (const FrontPosition& p : m_trading.state().positions_of(investor)) {
        std::string r = named_row();
        set_text(d, r.data(), "SHAREHOLDERID", m_trading.state().shareholder_of(investor));
        set_char(d, r.data(), "MARKETID", p.exchange);
        set_text(d, r.data(), "TRADINGDAY", m_trading.state().trading_day());
        set_char(d, r.data(), "EXCHANGEID", p.exchange);
        set_text(d, r.data(), "SECURITYID", p.security);
        set_char(d, r.data(), "POSIDIRECTION", p.direction);
        set_char(d, r.data(), "HEDGEFLAG", '1');  // speculation: the front keeps no other
        set_int(d, r.data(), "HISTORYPOS", p.history);
        set_int(d, r.data(), "HISTORYPOSFROZEN", p.history_frozen());
        set_int(d, r.data(), "TODAYPOS", p.today);
        set_int(d, r.data(), "TODAYPOSFROZEN", p.today_frozen());
        set_double(d, r.data(), "TOTALPOSCOST", p.cost);
        set_double(d, r.data(), "OPENPOSCOST", p.cost);
        // Resting opening orders: buys freeze long volume and cash, sells
        // short volume and margin.
        const bool is_long = p.direction == kPositionLong;
        set_int(d, r.data(), is_long ? "LONGFROZEN" : "SHORTFROZEN", p.open_frozen);
        set_double(d, r.data(), is_long ? "LONGFROZENAMOUNT" : "SHORTFROZENAMOUNT", p.open_frozen_amount);
        set_double(d, r.data(), is_long ? "FROZENCASH" : "FROZENMARGIN", p.open_frozen_amount);
        set_int(d, r.data(), "OPENVOLUME", p.open_volume);
        set_int(d, r.data(), "CLOSEVOLUME", p.close_volume);
        set_double(d, r.data(), "OPENAMOUNT", p.open_amount);
        set_double(d, r.data(), "CLOSEAMOUNT", p.close_amount);
        set_double(d, r.data(), "MARGIN", p.margin);
        set_int(d, r.data(), "PREPOSITION", p.pre_position);
        set_double(d, r.data(), "LASTPRICE", p.last_price);
        set_int(d, r.data(), "UNDERLYINGMULTIPLE", static_cast<std::int32_t>(contract_multiplier(p.security)));
        rows.push_back(r);
      }
      break;
    case QrySearchStockPositionParam::kTid:  // stock positions: the long side, today's volume as bought and sold today
      for (const FrontPosition& p : m_trading.state().positions_of(investor)) {
        // Stock rows have no direction member set here, so a short position would be taken for a
        // holding; it is left out.
        if (p.direction != kPositionLong) continue;
        std::string r = named_row();
        set_text(d, r.data(), "SHAREHOLDERID", m_trading.state().shareholder_of(investor));
        set_char(d, r.data(), "MARKETID", p.exchange);
        set_text(d, r.data(), "TRADINGDAY", m_trading.state().trading_day());
        set_char(d, r.data(), "EXCHANGEID", p.exchange);
        set_text(d, r.data(), "SECURITYID", p.security);
        set_int(d, r.data(), "HISTORYPOS", p.history);
        set_int(d, r.data(), "HISTORYPOSFROZEN", p.history_frozen());
        set_int(d, r.data(), "TODAYBSPOS", p.today);
        set_int(d, r.data(), "TODAYBSPOSFROZEN", p.today_frozen());
        rows.push_back(r);
      }
      break;
    case QrySearchTradingFeeParam::kTid:
    case QrySearchInvestorTradingFeeParam::kTid: {
      // The rows of the exchange asked, each naming it; a query that names
      // none has every exchange's.
      const bool of_investor = query_id == QrySearchInvestorTradingFeeParam::kTid;
      const KirvBase::QvexFieldDescriptor& pd =
          of_investor ? QrySearchInvestorTradingFeeParam::m_descriptor : QrySearchTradingFeeParam::m_descriptor;
      // The exchange sits in a different member for each kind, because the investor-fee query uses
      // PARAM1 for the investor. A leaf too short to reach the member reads as '\0', which asks
      // for every exchange.
      const auto* exchange_member = find_member(pd, of_investor ? "PARAM2" : "PARAM1");
      const char asked = exchange_member && param.size() > static_cast<std::size_t>(exchange_member->offset)
                             ? param[exchange_member->offset]
                             : '\0';
      std::string department;
      for (const FrontAccount& a : m_trading.state().accounts())
        if (a.investor == investor) department = a.department;
      for (const FeeRule& rule : m_fees.rules) {
        // A rule passes when its list fits the query and its exchange fits the one asked. With '1'
        // asked in the investor-fee query, an investor rule of exchange '2' is skipped, and so is
        // a general rule of exchange '1'.
        if ((rule.list == FeeList::kInvestor) != of_investor || (asked != '\0' && rule.exchange != asked)) continue;
        std::string r = blank_row(d);
        if (of_investor) {
          set_text(d, r.data(), "DEPARTMENTID", department);
          set_text(d, r.data(), "INVESTORID", investor);
          set_char(d, r.data(), "BROKERAGETYPE", '0');
        }
        set_char(d, r.data(), "EXCHANGEID", rule.exchange);
        set_char(d, r.data(), "SECURITYTYPE", rule.security_type);
        set_char(d, r.data(), "BUSINESSCLASS", rule.business_class);
        // The fee table names the row members to fill, so a rule sets only the figures it lists
        // and the others stay zero.
        for (const auto& [member, amount] : rule.figures) set_double(d, r.data(), member, amount);
        rows.push_back(r);
      }
      break;
    }
    // A known kind without a case of its own gets a single row holding just the investor and user,
    // so the client still sees a well-formed answer.
    default:
      rows.push_back(named_row());
      break;
  }

  // With this fault only the envelope names the odd row kind; the row leaf keeps its true tid.
  envelope.FieldID = f.unknown_field_id ? kUnknownRow : kind.row_tid;
  const std::string env_bytes = [&] {
    return std::string(reinterpret_cast<const char*>(&envelope), sizeof envelope);
  }();
  int sent = 0;
  for (std::string& r : rows) {
    // The row limit counts only together with an error code. With five rows, error_after_rows 2
    // and an error set, two rows go out and the end message carries the error; with 0, the error
    // comes with no row before it.
    if (f.error_id != 0 && sent >= f.error_after_rows) break;
    // '0' marks a row with more to follow. The envelope's error code is still zero at this point,
    // since it is set only for the end message.
    envelope.EndFlag = '0';
    // Cuts the row to half its record, so a 200-byte row goes out as 100 bytes, to test how a
    // client handles a leaf shorter than its layout.
    if (f.short_rows) r.resize(r.size() / 2);
    peer.publish(KirvBase::kQvexDialogFlow, pkg::kRspQry,
                 {Leaf{QryRspInfoField::kTid, std::string(reinterpret_cast<const char*>(&envelope), sizeof envelope)},
                  Leaf{kind.row_tid, r}});
    ++sent;
  }
  (void)env_bytes;
  // Leaves the client with rows but no end message. The close waits 100 ms on its own thread, so
  // the published rows have time to leave and the thread handling requests is not held up. The
  // connection id is taken now, because by then the peer may be handling another connection.
  if (f.close_before_end) {
    session.closing = true;
    m_closers.emplace_back([this, id = peer.handled_connection()] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      m_peer->close_connection(id);
    });
    return;
  }
  // Sent even when there are no rows, so an empty result is this message alone, with error 0
  // unless a fault sets one.
  envelope.ErrorID = f.error_id;
  envelope.EndFlag = '3';
  peer.publish(KirvBase::kQvexDialogFlow, pkg::kRspQry,
               {Leaf{QryRspInfoField::kTid, std::string(reinterpret_cast<const char*>(&envelope), sizeof envelope)}});
}

}  // namespace KirvTest
