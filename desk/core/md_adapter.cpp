/*
 * Keeps the market-data link and turns its callbacks into stored quotes and window messages.
 * MdSide sends the requests; the answers reach ZQMSpi on the library's thread, which updates the
 * link flags, counters and times that MdSide owns. A quote goes into the map through apply_quote
 * under the quote lock, then its record's pointer is posted to the view, to be read through
 * copy_quote. create_api must come first: without it the requests return -2 and set_view does
 * nothing.
 */
#include "md_adapter.h"

#include <cstring>

#include "desk_context.h"
#include "desk_util.h"
#include "gbk.h"

namespace orv::desk {

using namespace KIRVLEV1API;

// The spi and the front are registered before Init, so the first callback finds its receiver. A
// new spi starts without a view, so set_view has to be called again after this; the stored quotes
// carry over.
void MdSide::create_api() {
  release();
  m_api = CKIRVQvexZqmApi::CreateQvexZqmApi(m_mode, m_option);
  m_spi = std::make_unique<ZQMSpi>(m_ctx, *this);
  m_api->RegisterSpi(m_spi.get());
  std::string front = m_ctx.config.MD;
  m_api->RegisterFront(front.data());
  m_api->Init();
}

// The result speaks for the sending alone. Whether the login was accepted is told later by
// OnRspUserLogin, which sets m_logged_in.
int MdSide::login(const std::string& account, const std::string& password) {
  if (!m_api) return -2;
  CKIRVQvexZqmReqUserLoginField rec{};
  set_field(rec.UserID, account);
  set_field(rec.Password, password);
  int r = m_api->ReqUserLogin(&rec, ++m_request_id);
  std::memset(rec.Password, 0, sizeof rec.Password);
  return r;
}

int MdSide::subscribe(const std::string& code, char exchange) {
  if (!m_api) return -2;
  // The library takes an array of writable C strings, so the const code is copied and passed as an
  // array of one.
  std::string c = code;
  char* codes[] = {c.data()};
  return m_api->SubscribeMarketData(codes, 1, exchange);
}

int MdSide::logout(const std::string& account) {
  if (!m_api) return -2;
  CKIRVQvexZqmUserLogoutField rec{};
  set_field(rec.UserID, account);
  return m_api->ReqUserLogout(&rec, ++m_request_id);
}

// Nulling m_api makes a second call harmless, as when the destructor runs after an explicit
// release.
void MdSide::release() {
  if (m_api) m_api->Release();
  m_api = nullptr;
  m_spi.reset();
}

void MdSide::set_view(MessagePort* view) {
  if (m_spi) m_spi->set_view(view);
}

// The key is the code, an underscore and the exchange character, as apply_quote builds it. On
// false, out is left untouched.
bool MdSide::copy_quote(const std::string& key, QuoteRecord& out) const {
  std::lock_guard<std::mutex> lock(m_quote_lock);
  auto it = m_quotes.find(key);
  if (it == m_quotes.end()) return false;
  out = *it->second;
  return true;
}

// Null is the one case refused here: the pointer is not looked up in the map, so it must come from
// find_quote or a posted message.
bool MdSide::copy_quote(const QuoteRecord* rec, QuoteRecord& out) const {
  if (!rec) return false;
  std::lock_guard<std::mutex> lock(m_quote_lock);
  out = *rec;
  return true;
}

const QuoteRecord* MdSide::find_quote(const std::string& key) const {
  std::lock_guard<std::mutex> lock(m_quote_lock);
  auto it = m_quotes.find(key);
  return it == m_quotes.end() ? nullptr : it->second.get();
}

void MdSide::for_each_key(const std::function<void(const std::string&, char)>& f) const {
  // The keys are copied first and f runs after the lock is dropped. The mutex is not recursive, so
  // an f that calls copy_quote would otherwise deadlock. Codes added meanwhile are not visited.
  std::vector<std::pair<std::string, char>> keys;
  {
    std::lock_guard<std::mutex> lock(m_quote_lock);
    for (auto& [key, rec] : m_quotes) keys.emplace_back(field(rec->SecurityID), rec->ExchangeID);
  }
  for (auto& [code, exch] : keys) f(code, exch);
}

std::size_t MdSide::quote_count() const {
  std::lock_guard<std::mutex> lock(m_quote_lock);
  return m_quotes.size();
}

std::int64_t MdSide::now_ms() {
  DeskClock& c = m_ctx.clock();
  // Multiplying as a double keeps a large counter from overflowing. At 10,000,000 counts a second,
  // 25,000,000 counts give 2500 ms.
  return static_cast<std::int64_t>(static_cast<double>(c.counter()) * 1000.0 / c.counter_frequency());
}

void MdSide::heard() { m_heard_ms = now_ms(); }

// A silence of exactly 6000 ms is not yet a stall, 6001 is. Before the first answered subscription
// this is false, however long the silence.
bool MdSide::quotes_stalled() { return m_subscribed.load() && now_ms() - m_heard_ms.load() > kQuietMs; }

QuoteRecord* MdSide::apply_quote(const CKIRVQvexZqmMarketDataField& q) {
  std::string key = strf("%s_%c", field(q.SecurityID).c_str(), q.ExchangeID);
  std::lock_guard<std::mutex> lock(m_quote_lock);
  auto& slot = m_quotes[key];
  // These fields are filled from the key's first quote only; later quotes change just those below
  // the block. The copies are sized by the library's fields, so each array in QuoteRecord must be
  // at least as long.
  if (!slot) {
    slot = std::make_unique<QuoteRecord>();
    QuoteRecord& r = *slot;
    std::memset(&r, 0, sizeof r);
    std::memcpy(r.TradingDay, q.TradingDay, sizeof q.TradingDay);
    std::memcpy(r.SecurityID, q.SecurityID, sizeof q.SecurityID);
    r.ExchangeID = q.ExchangeID;
    std::memcpy(r.SecurityName, q.SecurityName, sizeof q.SecurityName);
    r.PreClosePrice = q.PreClosePrice;
    r.OpenPrice = q.OpenPrice;
    r.UpperLimitPrice = q.UpperLimitPrice;
    r.LowerLimitPrice = q.LowerLimitPrice;
    r.Carried440 = q.QuoteStatus;
  }
  QuoteRecord& r = *slot;
  std::memcpy(r.UpdateTime, q.UpdateTime, sizeof q.UpdateTime);
  r.BidVolume1 = q.BidVolume1;
  r.AskVolume1 = q.AskVolume1;
  r.BidVolume2 = q.BidVolume2;
  r.AskVolume2 = q.AskVolume2;
  r.BidVolume3 = q.BidVolume3;
  r.AskVolume3 = q.AskVolume3;
  r.BidVolume4 = q.BidVolume4;
  r.AskVolume4 = q.AskVolume4;
  r.BidVolume5 = q.BidVolume5;
  r.AskVolume5 = q.AskVolume5;
  // A level without volume gets price 0, whatever price the library sent: volume 0 at 0.0125 is
  // stored as 0, volume 3 at 0.0125 keeps its price.
  r.BidPrice1 = q.BidVolume1 > 0 ? q.BidPrice1 : 0;
  r.AskPrice1 = q.AskVolume1 > 0 ? q.AskPrice1 : 0;
  r.BidPrice2 = q.BidVolume2 > 0 ? q.BidPrice2 : 0;
  r.AskPrice2 = q.AskVolume2 > 0 ? q.AskPrice2 : 0;
  r.BidPrice3 = q.BidVolume3 > 0 ? q.BidPrice3 : 0;
  r.AskPrice3 = q.AskVolume3 > 0 ? q.AskPrice3 : 0;
  r.BidPrice4 = q.BidVolume4 > 0 ? q.BidPrice4 : 0;
  r.AskPrice4 = q.AskVolume4 > 0 ? q.AskPrice4 : 0;
  r.BidPrice5 = q.BidVolume5 > 0 ? q.BidPrice5 : 0;
  r.AskPrice5 = q.AskVolume5 > 0 ? q.AskPrice5 : 0;
  r.LastPrice = q.LastPrice;
  r.HighestPrice = q.HighestPrice;
  r.LowestPrice = q.LowestPrice;
  r.Volume = q.Volume;
  r.Turnover = q.Turnover;
  r.Carried160 = q.ClosePrice;
  r.Carried240 = q.SettlementPrice;
  r.Carried248 = q.OpenInterest;
  r.Carried420 = q.UpdateMillisec;
  return slot.get();
}

void ZQMSpi::post(unsigned message, std::uintptr_t w, std::intptr_t l) {
  // The pointer is loaded once, so a set_view(nullptr) between the test and the call cannot turn
  // it null.
  if (MessagePort* view = m_view.load()) view->post(message, w, l);
}

// The first connection posts nothing, as m_disconnect_reason is still 0. The reason is cleared
// only by an accepted login, so a link that drops again before logging in is announced again.
void ZQMSpi::OnFrontConnected() {
  const std::uint64_t connection = m_md.m_connections.connected();
  // Numbered: the view logs in on this connection only while it stands.
  if (m_view.load() && m_md.m_disconnect_reason.load() != 0)
    post(WM_RECONNECTED, kReconnectedMdFront, static_cast<std::intptr_t>(connection));
  m_md.m_connected = 1;
  m_ctx.log(strf("%s %s[ZQM]\r\n", m_ctx.stamp().c_str(), GBK("ZQM连接")));
}

void ZQMSpi::OnFrontDisconnected(int reason) {
  // The login went with the connection: a front that still takes
  // connections (a stopped process) must not read as up until it answers a
  // new login.
  m_md.m_connections.lost();
  m_md.m_connected = 0;
  m_md.m_logged_in = 0;
  m_ctx.log(strf("%s %s[ZQM][%d]\r\n", m_ctx.stamp().c_str(), GBK("ZQM断开"), reason));
  m_md.m_disconnect_reason = reason;
}

void ZQMSpi::OnRspUserLogin(CKIRVQvexZqmReqUserLoginField*, CKIRVQvexZqmRspInfoField* info, int, bool) {
  // A missing info counts as success. A refusal leaves m_disconnect_reason alone, so a later
  // accepted login still announces the recovery.
  if (info && info->ErrorID != 0) {
    m_md.m_logged_in = 0;
    m_ctx.log(strf("%s [HQ_Login]%s\r\n", m_ctx.stamp().c_str(), field(info->ErrorMsg).c_str()));
    return;
  }
  m_md.heard();  // the subscriptions again, and time for their quotes
  m_md.m_logged_in = 1;
  m_md.m_logins.fetch_add(1);
  // Reading and clearing in one step posts the recovery once per outage.
  if (m_md.m_disconnect_reason.exchange(0) != 0) post(WM_RECONNECTED, kReconnectedMdLogin, 0);
}

void ZQMSpi::OnRspSubMarketData(CKIRVQvexZqmSpecificSecurityField* security, CKIRVQvexZqmRspInfoField* info, int,
                                bool) {
  if (!info || info->ErrorID == 0) {
    // From the first subscription the front took, its quotes are expected.
    if (!m_md.m_subscribed.load()) {
      // The time is set before the flag: quotes_stalled on another thread could otherwise see a
      // subscription with a heard time still at 0 and report a stall.
      m_md.heard();
      m_md.m_subscribed = true;
    }
    return;
  }
  std::string code = security ? field(security->SecurityID) : std::string();
  m_ctx.log(strf("%s %s[%s]\r\n", m_ctx.stamp().c_str(), field(info->ErrorMsg).c_str(), code.c_str()));
}

void ZQMSpi::OnRtnMarketData(CKIRVQvexZqmMarketDataField* quote) {
  if (!quote) return;
  // Stored before it is posted, so the view finds this quote or a newer one. Messages for one code
  // share a record, so a slow view may read the latest values twice.
  QuoteRecord* rec = m_md.apply_quote(*quote);
  m_md.heard();
  post(WM_MARKET_DATA, reinterpret_cast<std::uintptr_t>(rec), 0);
}

void ZQMSpi::OnRtnMarketDataAlt(CKIRVQvexZqmMarketDataField* quote) { OnRtnMarketData(quote); }

}  // namespace orv::desk
