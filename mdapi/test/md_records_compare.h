// Test helper: member-by-member comparison of market-data records (any two
// record types with the 44 market-data members), with the first difference
// named.
#pragma once

#include <cstring>
#include <sstream>
#include <string>
#include <type_traits>

namespace mdtest {

#define MD_TEXT_MEMBERS(X) X(SecurityID) X(TradingDay) X(SecurityName) X(UpdateTime)
#define MD_VALUE_MEMBERS(X)                                                                          \
  X(ExchangeID) X(PreClosePrice) X(OpenPrice) X(UpperLimitPrice) X(LowerLimitPrice) X(Volume)        \
  X(Turnover) X(TradingCount) X(LastPrice) X(ClosePrice) X(HighestPrice) X(LowestPrice) X(PERatio1)  \
  X(PERatio2) X(PriceUpDown1) X(PriceUpDown2) X(OpenInterest) X(BidPrice1) X(AskPrice1)              \
  X(BidVolume1) X(AskVolume1) X(BidPrice2) X(BidVolume2) X(AskPrice2) X(AskVolume2) X(BidPrice3)     \
  X(BidVolume3) X(AskPrice3) X(AskVolume3) X(BidPrice4) X(BidVolume4) X(AskPrice4) X(AskVolume4)     \
  X(BidPrice5) X(BidVolume5) X(AskPrice5) X(AskVolume5) X(UpdateMillisec) X(MDSecurityStat)          \
  X(SettlementPrice)

// Empty when equal; otherwise the names of the members that differ.
template <typename A, typename B>
std::string differences(const A& a, const B& b) {
  std::ostringstream out;
#define MD_CMP_TEXT(m) \
  if (std::strncmp(a.m, b.m, sizeof a.m) != 0) out << #m << " '" << a.m << "' != '" << b.m << "' ";
#define MD_CMP_VALUE(m) \
  if (!(a.m == b.m)) out << #m << " " << +a.m << " != " << +b.m << " ";
  MD_TEXT_MEMBERS(MD_CMP_TEXT)
  MD_VALUE_MEMBERS(MD_CMP_VALUE)
#undef MD_CMP_TEXT
#undef MD_CMP_VALUE
  return out.str();
}

// v as a member of type T: an integer takes its whole part, wrapped to its
// width (a double beyond a type's range may not be converted to it).
template <typename T>
T filled(double v) {
  if constexpr (std::is_integral_v<T>) {
    return static_cast<T>(static_cast<long long>(v));
  } else {
    return static_cast<T>(v);
  }
}

// A record whose every member has a value derived from seed, texts included.
template <typename R>
R full_record(char exchange, const char* security, int seed) {
  R r;
  std::memset(static_cast<void*>(&r), 0, sizeof r);
  r.ExchangeID = exchange;
  std::snprintf(r.SecurityID, sizeof r.SecurityID, "%s", security);
  std::snprintf(r.TradingDay, sizeof r.TradingDay, "2026%04u", unsigned(seed) % 10000u);
  std::snprintf(r.SecurityName, sizeof r.SecurityName, "name-%d", seed);
  std::snprintf(r.UpdateTime, sizeof r.UpdateTime, "09:%02u:%02u", unsigned(seed) % 60u, (unsigned(seed) / 60u) % 60u);
  double v = seed * 100.0;
#define MD_FILL(m) r.m = filled<decltype(r.m)>(v += 1.25);
  MD_VALUE_MEMBERS(MD_FILL)
#undef MD_FILL
  r.ExchangeID = exchange;
  r.MDSecurityStat = char('0' + seed % 10);
  return r;
}

}  // namespace mdtest
