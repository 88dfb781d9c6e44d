// Public. The level-1 market-data library interface the desk is written
// against: namespace KIRVLEV1API, the API object CKIRVQvexZqmApi made by its
// static factory, the callback class CKIRVQvexZqmSpi and the records.
//
// Thread contract:
// - The API object's operations may be called from any thread except a
//   callback thread; Release must not be called from inside a callback.
// - Every callback runs on the library's own thread, one at a time, never on
//   the caller's thread. Records passed to a callback are valid only during
//   the call. After Release returns no callback arrives.
//
// The record layouts are the ones the desk relies on; offsets are pinned
// below. Bytes the desk does not read are zero unless a mode says otherwise
// (see README.md).
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(ZQMAPI_BUILD)
#define ZQMAPI_EXPORT __attribute__((visibility("default")))
#else
#define ZQMAPI_EXPORT
#endif

namespace KIRVLEV1API {

// Error record: null or ErrorID 0 means success.
struct CKIRVQvexZqmRspInfoField {
  std::int32_t ErrorID;
  char ErrorMsg[81];
};
static_assert(sizeof(CKIRVQvexZqmRspInfoField) == 88);
static_assert(offsetof(CKIRVQvexZqmRspInfoField, ErrorMsg) == 4);

struct CKIRVQvexZqmReqUserLoginField {
  char UserID[34];    // at most 33 characters
  char Password[41];
  char Reserved[654];
};
static_assert(sizeof(CKIRVQvexZqmReqUserLoginField) == 729);
static_assert(offsetof(CKIRVQvexZqmReqUserLoginField, Password) == 34);

struct CKIRVQvexZqmUserLogoutField {
  char UserID[16];
};
static_assert(sizeof(CKIRVQvexZqmUserLogoutField) == 16);

// The subscription answer's security: exchange at 0, code from 1.
struct CKIRVQvexZqmSpecificSecurityField {
  char ExchangeID;
  char SecurityID[31];
};
static_assert(sizeof(CKIRVQvexZqmSpecificSecurityField) == 32);
static_assert(offsetof(CKIRVQvexZqmSpecificSecurityField, SecurityID) == 1);

// One quote. Prices are doubles, volumes int64. Total size 448: the last
// field the desk knows ends at 441 and the record is padded to its 8-byte
// alignment. Reserved gaps are zero.
struct CKIRVQvexZqmMarketDataField {
  char TradingDay[9];
  char SecurityID[31];
  char ExchangeID;
  char SecurityName[87];
  double PreClosePrice;       // 128
  double OpenPrice;           // 136
  std::int64_t Volume;        // 144
  double Turnover;            // 152
  double ClosePrice;          // 160, carried
  double LastPrice;           // 168
  double HighestPrice;        // 176
  double LowestPrice;         // 184
  double BidPrice1;           // 192
  double AskPrice1;           // 200
  double UpperLimitPrice;     // 208
  double LowerLimitPrice;     // 216
  char Reserved1[16];         // 224
  double SettlementPrice;     // 240, carried
  double OpenInterest;        // 248, carried
  char Reserved2[8];          // 256
  std::int64_t BidVolume1;    // 264
  std::int64_t AskVolume1;    // 272
  double BidPrice2;           // 280
  std::int64_t BidVolume2;
  double AskPrice2;
  std::int64_t AskVolume2;
  double BidPrice3;           // 312
  std::int64_t BidVolume3;
  double AskPrice3;
  std::int64_t AskVolume3;
  double BidPrice4;           // 344
  std::int64_t BidVolume4;
  double AskPrice4;
  std::int64_t AskVolume4;
  double BidPrice5;           // 376
  std::int64_t BidVolume5;
  double AskPrice5;
  std::int64_t AskVolume5;
  char UpdateTime[9];         // 408
  char Reserved3[3];
  std::int32_t UpdateMillisec;  // 420, carried
  char Reserved4[16];         // 424
  char QuoteStatus;           // 440, carried
  char Reserved5[7];
};
static_assert(offsetof(CKIRVQvexZqmMarketDataField, SecurityID) == 9);
static_assert(offsetof(CKIRVQvexZqmMarketDataField, ExchangeID) == 40);
static_assert(offsetof(CKIRVQvexZqmMarketDataField, SecurityName) == 41);
static_assert(offsetof(CKIRVQvexZqmMarketDataField, PreClosePrice) == 128);
static_assert(offsetof(CKIRVQvexZqmMarketDataField, OpenPrice) == 136);
static_assert(offsetof(CKIRVQvexZqmMarketDataField, Volume) == 144);
static_assert(offsetof(CKIRVQvexZqmMarketDataField, Turnover) == 152);
static_assert(offsetof(CKIRVQvexZqmMarketDataField, ClosePrice) == 160);
static_assert(offsetof(CKIRVQvexZqmMarketDataField, LastPrice) == 168);
static_assert(offsetof(CKIRVQvexZqmMarketDataField, HighestPrice) == 176);
static_assert(offsetof(CKIRVQvexZqmMarketDataField, LowestPrice) == 184);
static_assert(offsetof(CKIRVQvexZqmMarketDataField, BidPrice1) == 192);
static_assert(offsetof(CKIRVQvexZqmMarketDataField, AskPrice1) == 200);
static_assert(offsetof(CKIRVQvexZqmMarketDataField, UpperLimitPrice) == 208);
static_assert(offsetof(CKIRVQvexZqmMarketDataField, LowerLimitPrice) == 216);
static_assert(offsetof(CKIRVQvexZqmMarketDataField, SettlementPrice) == 240);
static_assert(offsetof(CKIRVQvexZqmMarketDataField, OpenInterest) == 248);
static_assert(offsetof(CKIRVQvexZqmMarketDataField, BidVolume1) == 264);
static_assert(offsetof(CKIRVQvexZqmMarketDataField, AskVolume1) == 272);
static_assert(offsetof(CKIRVQvexZqmMarketDataField, BidPrice2) == 280);
static_assert(offsetof(CKIRVQvexZqmMarketDataField, AskVolume2) == 304);
static_assert(offsetof(CKIRVQvexZqmMarketDataField, BidPrice3) == 312);
static_assert(offsetof(CKIRVQvexZqmMarketDataField, AskVolume3) == 336);
static_assert(offsetof(CKIRVQvexZqmMarketDataField, BidPrice4) == 344);
static_assert(offsetof(CKIRVQvexZqmMarketDataField, AskVolume4) == 368);
static_assert(offsetof(CKIRVQvexZqmMarketDataField, BidPrice5) == 376);
static_assert(offsetof(CKIRVQvexZqmMarketDataField, AskVolume5) == 400);
static_assert(offsetof(CKIRVQvexZqmMarketDataField, UpdateTime) == 408);
static_assert(offsetof(CKIRVQvexZqmMarketDataField, UpdateMillisec) == 420);
static_assert(offsetof(CKIRVQvexZqmMarketDataField, QuoteStatus) == 440);
static_assert(sizeof(CKIRVQvexZqmMarketDataField) == 448);

// Callbacks; every one has an empty default.
class ZQMAPI_EXPORT CKIRVQvexZqmSpi {
 public:
  virtual ~CKIRVQvexZqmSpi() = default;
  virtual void OnFrontConnected() {}
  virtual void OnFrontDisconnected(int /*reason*/) {}
  virtual void OnHeartBeatWarning(int /*seconds*/) {}
  virtual void OnRspError(CKIRVQvexZqmRspInfoField* /*info*/, int /*requestID*/, bool /*isLast*/) {}
  virtual void OnRspUserLogin(CKIRVQvexZqmReqUserLoginField* /*login*/, CKIRVQvexZqmRspInfoField* /*info*/,
                              int /*requestID*/, bool /*isLast*/) {}
  virtual void OnRspUserLogout(CKIRVQvexZqmUserLogoutField* /*logout*/, CKIRVQvexZqmRspInfoField* /*info*/,
                               int /*requestID*/, bool /*isLast*/) {}
  virtual void OnRspSubMarketData(CKIRVQvexZqmSpecificSecurityField* /*security*/,
                                  CKIRVQvexZqmRspInfoField* /*info*/, int /*requestID*/, bool /*isLast*/) {}
  virtual void OnRspUnSubMarketData(CKIRVQvexZqmSpecificSecurityField* /*security*/,
                                    CKIRVQvexZqmRspInfoField* /*info*/, int /*requestID*/, bool /*isLast*/) {}
  virtual void OnRtnMarketData(CKIRVQvexZqmMarketDataField* /*quote*/) {}
  virtual void OnRtnMarketDataAlt(CKIRVQvexZqmMarketDataField* /*quote*/) {}
};

class ZQMAPI_EXPORT CKIRVQvexZqmApi {
 public:
  // mode, option: mode 'S' makes a scripted simulator (see ZqmSimulator.h);
  // any other mode makes the bridge to a market-data front (option unused).
  // Both are references because the desk has always passed variables.
  static CKIRVQvexZqmApi* CreateQvexZqmApi(char& mode, char& option);

  // Stops the library's thread(s) and destroys the object; no callback
  // arrives after it returns.
  virtual void Release() = 0;
  // Starts the library thread and connects to the registered front.
  virtual void Init() = 0;
  virtual void RegisterFront(char* address) = 0;
  virtual void RegisterSpi(CKIRVQvexZqmSpi* spi) = 0;
  // 0 when sent, negative when there is no connection.
  virtual int ReqUserLogin(CKIRVQvexZqmReqUserLoginField* login, int requestID) = 0;
  virtual int ReqUserLogout(CKIRVQvexZqmUserLogoutField* logout, int requestID) = 0;
  virtual int SubscribeMarketData(char** codes, int count, char exchange) = 0;

 protected:
  virtual ~CKIRVQvexZqmApi() = default;
};

}  // namespace KIRVLEV1API
