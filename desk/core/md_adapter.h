// Public. The desk's side of the level-1 market-data library: creating the
// library object (MdCreateApi), login and subscription, the callback object
// ZQMSpi, and the quote map: one QuoteRecord per option code, kept for the
// life of the desk.
//
// Thread contract: create_api, login, subscribe, logout and release run on
// the GUI thread (tests: the test's thread). ZQMSpi runs on the library's
// thread. The quote map and every QuoteRecord field are guarded by the quote
// lock; readers on other threads copy a record with copy_quote().
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "desk_messages.h"
#include "link_connections.h"
#include "zqmapi/ZqmApi.h"

namespace orv::desk {

class DeskContext;

struct QuoteRecord {
  char TradingDay[9];
  char SecurityID[31];
  char ExchangeID;
  char SecurityName[88];
  double PreClosePrice;
  double OpenPrice;
  std::int64_t Volume;
  double Turnover;
  double Carried160;
  double LastPrice;
  double HighestPrice;
  double LowestPrice;
  double BidPrice1;
  double AskPrice1;
  double UpperLimitPrice;
  double LowerLimitPrice;
  double Carried240;
  double Carried248;
  std::int64_t BidVolume1;
  std::int64_t AskVolume1;
  double BidPrice2;
  std::int64_t BidVolume2;
  double AskPrice2;
  std::int64_t AskVolume2;
  double BidPrice3;
  std::int64_t BidVolume3;
  double AskPrice3;
  std::int64_t AskVolume3;
  double BidPrice4;
  std::int64_t BidVolume4;
  double AskPrice4;
  std::int64_t AskVolume4;
  double BidPrice5;
  std::int64_t BidVolume5;
  double AskPrice5;
  std::int64_t AskVolume5;
  char UpdateTime[9];
  std::int32_t Carried420;
  char Carried440;
};

class MdSide;

class ZQMSpi : public KIRVLEV1API::CKIRVQvexZqmSpi {
 public:
  ZQMSpi(DeskContext& ctx, MdSide& md) : m_ctx(ctx), m_md(md) {}
  // The view hands its port over when it is first shown; null means none.
  void set_view(MessagePort* view) { m_view.store(view); }

  void OnFrontConnected() override;
  void OnFrontDisconnected(int reason) override;
  void OnRspUserLogin(KIRVLEV1API::CKIRVQvexZqmReqUserLoginField* login,
                      KIRVLEV1API::CKIRVQvexZqmRspInfoField* info, int requestID, bool isLast) override;
  void OnRspSubMarketData(KIRVLEV1API::CKIRVQvexZqmSpecificSecurityField* security,
                          KIRVLEV1API::CKIRVQvexZqmRspInfoField* info, int requestID, bool isLast) override;
  void OnRtnMarketData(KIRVLEV1API::CKIRVQvexZqmMarketDataField* quote) override;
  void OnRtnMarketDataAlt(KIRVLEV1API::CKIRVQvexZqmMarketDataField* quote) override;

 private:
  void post(unsigned message, std::uintptr_t w, std::intptr_t l);
  DeskContext& m_ctx;
  MdSide& m_md;
  std::atomic<MessagePort*> m_view{nullptr};
};

class MdSide {
 public:
  explicit MdSide(DeskContext& ctx) : m_ctx(ctx) {}
  ~MdSide() { release(); }
  MdSide(const MdSide&) = delete;
  MdSide& operator=(const MdSide&) = delete;

  // MdCreateApi: releases any old pair, creates a new one with the factory
  // characters below, registers the spi and the [COMM] MD front, and Init.
  void create_api();
  // -2 without a library object, else the library's result.
  int login(const std::string& account, const std::string& password);
  int subscribe(const std::string& code, char exchange);
  int logout(const std::string& account);
  // Releases the library object, then deletes the spi (the exit's order).
  void release();
  void set_view(MessagePort* view);

  KIRVLEV1API::CKIRVQvexZqmApi* api() const { return m_api; }

  // A copy of the record under the quote lock; false when rec is unknown.
  bool copy_quote(const std::string& key, QuoteRecord& out) const;
  bool copy_quote(const QuoteRecord* rec, QuoteRecord& out) const;
  // The record of a key, or null. Records live until the map is emptied at
  // close, so the view may keep the pointer; read it only through copy_quote.
  const QuoteRecord* find_quote(const std::string& key) const;
  void for_each_key(const std::function<void(const std::string& code, char exchange)>& f) const;
  std::size_t quote_count() const;

  // Factory characters; the desk passes '0','0' (tests choose 'S').
  char m_mode = '0';
  char m_option = '0';

  // Connected and logged in (g_bMdConnected, g_bMdLoggedIn). A disconnect
  // clears both: the link is up again only with a new login answer.
  std::atomic<int> m_connected{0};
  std::atomic<int> m_logged_in{0};
  std::atomic<int> m_disconnect_reason{0};
  std::atomic<int> m_request_id{0};
  // Logins accepted, the first and every one after a lost link: a link up
  // for less than a tick of the frame still counts as up there.
  std::atomic<unsigned> m_logins{0};

  // Whether the connection numbered `connection` (WM_RECONNECTED's lparam
  // with kReconnectedMdFront: 1, 2, ... as OnFrontConnected tells them)
  // stands still. Any thread.
  bool connection_stands(std::uint64_t connection) const { return m_connections.stands(connection); }

  // Quotes stalled: a subscription has been answered, and neither a quote
  // of any code nor a login answer came for kQuietMs. Any thread.
  static constexpr std::int64_t kQuietMs = 6000;
  bool quotes_stalled();

 private:
  friend class ZQMSpi;
  LinkConnections m_connections;
  QuoteRecord* apply_quote(const KIRVLEV1API::CKIRVQvexZqmMarketDataField& q);
  std::int64_t now_ms();
  void heard();

  // Since the first answered subscription; the last quote or login answer (ms).
  std::atomic<bool> m_subscribed{false};
  std::atomic<std::int64_t> m_heard_ms{0};

  DeskContext& m_ctx;
  KIRVLEV1API::CKIRVQvexZqmApi* m_api = nullptr;
  std::unique_ptr<ZQMSpi> m_spi;
  mutable std::mutex m_quote_lock;
  std::map<std::string, std::unique_ptr<QuoteRecord>> m_quotes;
};

}  // namespace orv::desk
