// The bridge mode: quotes from a market-data front through our market-data
// API library (TCP mode). The library's callbacks only copy what they get and
// queue it for this library's own thread, so the desk sees the same thread
// rules in both modes. The front's 408-byte quote is mapped onto the quote
// record by meaning; ClosePrice, SettlementPrice, OpenInterest,
// UpdateMillisec and MDSecurityStat go to the carried slots.
#include <cstring>
#include <string>

#include "zqm_engine.h"
#include "zqm_modes.h"

#if ZQMAPI_HAS_BRIDGE
#include "md_api.h"
#endif

namespace KIRVLEV1API {
namespace {

// Copies text between fixed arrays whose sizes are deduced from the arguments. The source may lack
// a terminator; the target gets one, and longer text is cut to N - 1 bytes. Bytes after the
// terminator are left alone, which is why callers zero their records first.
template <size_t N, size_t M>
void copy_text(char (&to)[N], const char (&from)[M]) {
  size_t n = strnlen(from, M);
  if (n > N - 1) n = N - 1;
  std::memcpy(to, from, n);
  to[n] = 0;
}

#if ZQMAPI_HAS_BRIDGE

using namespace KIRVJQAPI;

// Converts field by field because the two records have different layouts; a block copy would put
// values in the wrong slots.
CKIRVQvexZqmMarketDataField map_quote(const CKIRVQvexJQMarketDataField& m) {
  CKIRVQvexZqmMarketDataField q;
  // Keeps the reserved gaps and the bytes behind each text at zero, as the record's header
  // promises.
  std::memset(&q, 0, sizeof q);
  copy_text(q.TradingDay, m.TradingDay);
  copy_text(q.SecurityID, m.SecurityID);
  q.ExchangeID = m.ExchangeID;
  copy_text(q.SecurityName, m.SecurityName);
  q.PreClosePrice = m.PreClosePrice;
  q.OpenPrice = m.OpenPrice;
  q.Volume = m.Volume;
  q.Turnover = m.Turnover;
  q.ClosePrice = m.ClosePrice;
  q.LastPrice = m.LastPrice;
  q.HighestPrice = m.HighestPrice;
  q.LowestPrice = m.LowestPrice;
  q.BidPrice1 = m.BidPrice1;
  q.AskPrice1 = m.AskPrice1;
  q.UpperLimitPrice = m.UpperLimitPrice;
  q.LowerLimitPrice = m.LowerLimitPrice;
  q.SettlementPrice = m.SettlementPrice;
  q.OpenInterest = m.OpenInterest;
  q.BidVolume1 = m.BidVolume1;
  q.AskVolume1 = m.AskVolume1;
  q.BidPrice2 = m.BidPrice2;
  q.BidVolume2 = m.BidVolume2;
  q.AskPrice2 = m.AskPrice2;
  q.AskVolume2 = m.AskVolume2;
  q.BidPrice3 = m.BidPrice3;
  q.BidVolume3 = m.BidVolume3;
  q.AskPrice3 = m.AskPrice3;
  q.AskVolume3 = m.AskVolume3;
  q.BidPrice4 = m.BidPrice4;
  q.BidVolume4 = m.BidVolume4;
  q.AskPrice4 = m.AskPrice4;
  q.AskVolume4 = m.AskVolume4;
  q.BidPrice5 = m.BidPrice5;
  q.BidVolume5 = m.BidVolume5;
  q.AskPrice5 = m.AskPrice5;
  q.AskVolume5 = m.AskVolume5;
  copy_text(q.UpdateTime, m.UpdateTime);
  q.UpdateMillisec = m.UpdateMillisec;
  q.QuoteStatus = m.MDSecurityStat;
  return q;
}

// A null info gives a zeroed record, which looks the same as a success with ErrorID 0. Callers
// therefore keep a separate flag to pass the null on.
CKIRVQvexZqmRspInfoField map_info(const CKIRVQvexJQRspInfoField* info) {
  CKIRVQvexZqmRspInfoField z;
  std::memset(&z, 0, sizeof z);
  if (info) {
    z.ErrorID = info->ErrorID;
    copy_text(z.ErrorMsg, info->ErrorMsg);
  }
  return z;
}

// Declared ahead because the two classes refer to each other: BridgeSpi holds a reference to
// BridgeApi, and its methods are defined after BridgeApi, where deliver is known.
class BridgeApi;

// Runs on the market-data library's callback thread: copy and hand off.
class BridgeSpi final : public CKIRVQvexJQMdSpi {
 public:
  explicit BridgeSpi(BridgeApi& api) : m_api(api) {}
  void OnFrontConnected() override;
  void OnFrontDisconnected(int reason) override;
  void OnRspUserLogin(CKIRVQvexJQRspUserLoginField* login, CKIRVQvexJQRspInfoField* info, int id) override;
  void OnRspUserLogout(CKIRVQvexJQUserLogoutField* logout, CKIRVQvexJQRspInfoField* info, int id) override;
  void OnRspSubMarketData(CKIRVQvexJQSpecificSecurityField* sec, CKIRVQvexJQRspInfoField* info, int id,
                          bool last) override;
  void OnRtnMarketData(CKIRVQvexJQMarketDataField* quote) override;

 private:
  // Refers to the object that contains this one as a member, so it needs no ownership.
  BridgeApi& m_api;
};

// Forwards requests straight to the market-data library on the caller's thread, while answers come
// back through BridgeSpi and deliver. Until Init has created the library object, every request
// returns -1.
class BridgeApi final : public ZqmEngine {
 public:
  // The object is still under construction here, which is fine because BridgeSpi just stores the
  // reference.
  BridgeApi() : m_spi(*this) {}
  // The order matters. The delivery thread starts before the library can report anything, and the
  // callback object and front are registered before the library's own Init. If creation fails, the
  // thread runs on but requests keep returning -1.
  void Init() override {
    start_thread();
    char mode = '1';
    m_md = CKIRVQvexJQMdApi::CreateQvexJQMdApi(mode);
    if (!m_md) return;
    m_md->RegisterSpi(&m_spi);
    std::string front = front_text();
    m_md->RegisterFront(front.c_str());
    m_md->Init();
  }
  int ReqUserLogin(CKIRVQvexZqmReqUserLoginField* login, int requestID) override {
    if (!m_md || !login) return -1;
    CKIRVQvexJQReqUserLoginField rec;
    std::memset(&rec, 0, sizeof rec);
    // The desk's UserID becomes the library's LogInAccount; the answer is mapped back from the
    // library's UserID field.
    copy_text(rec.LogInAccount, login->UserID);
    copy_text(rec.Password, login->Password);
    rec.LogInAccountType = '0';
    int r = m_md->ReqUserLogin(&rec, requestID);
    // Wipes the local copy of the password once the request has been made. Writing through a
    // volatile pointer keeps the compiler from dropping the loop as dead stores. The caller's own
    // record is not touched.
    volatile char* p = rec.Password;
    for (size_t i = 0; i < sizeof rec.Password; ++i) p[i] = 0;
    return r;
  }
  int ReqUserLogout(CKIRVQvexZqmUserLogoutField* logout, int requestID) override {
    if (!m_md || !logout) return -1;
    CKIRVQvexJQUserLogoutField rec;
    std::memset(&rec, 0, sizeof rec);
    copy_text(rec.UserID, logout->UserID);
    return m_md->ReqUserLogout(&rec, requestID);
  }
  int SubscribeMarketData(char** codes, int count, char exchange) override {
    if (!m_md) return -1;
    return m_md->SubscribeMarketData(codes, count, exchange);
  }
  using ZqmEngine::deliver;

 protected:
  // The market-data library goes first, so nothing is queued after.
  void shutdown() override {
    if (m_md) m_md->Release();
    // With the pointer null, later requests return -1 and a repeated shutdown does not release
    // twice.
    m_md = nullptr;
  }

 private:
  BridgeSpi m_spi;
  // Created in Init and given back through Release, not delete.
  CKIRVQvexJQMdApi* m_md = nullptr;
};

void BridgeSpi::OnFrontConnected() {
  m_api.deliver([](CKIRVQvexZqmSpi& s) { s.OnFrontConnected(); });
}
// The reason is captured by value because the lambda runs later, on another thread, when this
// call's arguments are gone.
void BridgeSpi::OnFrontDisconnected(int reason) {
  m_api.deliver([reason](CKIRVQvexZqmSpi& s) { s.OnFrontDisconnected(reason); });
}
// Copies the answer before returning, since the lambda outlives the library's pointers. Only the
// user id is filled in; the password field stays zero. A null login still reaches the desk as a
// zeroed record, but a null info is passed on as null.
void BridgeSpi::OnRspUserLogin(CKIRVQvexJQRspUserLoginField* login, CKIRVQvexJQRspInfoField* info, int id) {
  CKIRVQvexZqmReqUserLoginField z;
  std::memset(&z, 0, sizeof z);
  if (login) copy_text(z.UserID, login->UserID);
  CKIRVQvexZqmRspInfoField e = map_info(info);
  bool has = info != nullptr;
  // The lambda is mutable because the callback takes non-const pointers to the captured copies.
  // The library's login callback has no last flag, so isLast is always true.
  m_api.deliver([z, e, has, id](CKIRVQvexZqmSpi& s) mutable { s.OnRspUserLogin(&z, has ? &e : nullptr, id, true); });
}
void BridgeSpi::OnRspUserLogout(CKIRVQvexJQUserLogoutField* logout, CKIRVQvexJQRspInfoField* info, int id) {
  CKIRVQvexZqmUserLogoutField z;
  std::memset(&z, 0, sizeof z);
  if (logout) copy_text(z.UserID, logout->UserID);
  CKIRVQvexZqmRspInfoField e = map_info(info);
  bool has = info != nullptr;
  m_api.deliver([z, e, has, id](CKIRVQvexZqmSpi& s) mutable { s.OnRspUserLogout(&z, has ? &e : nullptr, id, true); });
}
// Works like the login answer, except that the library does supply a last flag here and it is
// passed through. A null sec arrives as a zeroed security, not as a null pointer.
void BridgeSpi::OnRspSubMarketData(CKIRVQvexJQSpecificSecurityField* sec, CKIRVQvexJQRspInfoField* info, int id,
                                   bool last) {
  CKIRVQvexZqmSpecificSecurityField z;
  std::memset(&z, 0, sizeof z);
  if (sec) {
    z.ExchangeID = sec->ExchangeID;
    copy_text(z.SecurityID, sec->SecurityID);
  }
  CKIRVQvexZqmRspInfoField e = map_info(info);
  bool has = info != nullptr;
  m_api.deliver([z, e, has, id, last](CKIRVQvexZqmSpi& s) mutable {
    s.OnRspSubMarketData(&z, has ? &e : nullptr, id, last);
  });
}
void BridgeSpi::OnRtnMarketData(CKIRVQvexJQMarketDataField* quote) {
  // A null quote is dropped, so a callback queued from here carries a complete record.
  if (!quote) return;
  CKIRVQvexZqmMarketDataField q = map_quote(*quote);
  // The whole 448-byte record is captured by value, one copy per queued quote.
  m_api.deliver([q](CKIRVQvexZqmSpi& s) mutable { s.OnRtnMarketData(&q); });
}

#else

// Built without the market-data library: no transport. The bridge never
// connects and every request answers -1 (no connection).
class BridgeApi final : public ZqmEngine {
 public:
  void Init() override { start_thread(); }
  int ReqUserLogin(CKIRVQvexZqmReqUserLoginField*, int) override { return -1; }
  int ReqUserLogout(CKIRVQvexZqmUserLogoutField*, int) override { return -1; }
  int SubscribeMarketData(char**, int, char) override { return -1; }
};

#endif

}  // namespace

// The caller gets a raw pointer and ends its life with Release; the interface's destructor is
// protected, so it cannot be deleted through this type.
CKIRVQvexZqmApi* make_bridge() { return new BridgeApi(); }

// The comparison is exact, so a lower-case 's' also makes the bridge. Neither argument is written
// to.
CKIRVQvexZqmApi* CKIRVQvexZqmApi::CreateQvexZqmApi(char& mode, char& /*option*/) {
  return mode == 'S' ? make_simulator() : make_bridge();
}

}  // namespace KIRVLEV1API
