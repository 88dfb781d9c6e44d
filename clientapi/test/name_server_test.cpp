// The fronts a name server's answer names, in both layouts: the trading
// one (8-byte entries, each with its protocol byte) and the market-data one
// (one protocol byte for all, then 6-byte entries).
#include "dovr_api_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace KIRVJQAPI {
namespace {

TEST(NameServerAnswer, EntriesBecomeAddressTexts) {
  using Kind = NameServerKind;
  struct Case {
    Kind kind;
    std::vector<unsigned char> payload;
    std::vector<std::string> fronts;
  } cases[] = {
      {Kind::kTrading,
       {0x00, 0xEE, 0x0A, 0x01, 0xA8, 0xC0, 0x1F, 0x40,   // protocol 0
        0x02, 0x00, 0x01, 0x00, 0x00, 0x7F, 0x1F, 0x41,   // any other protocol
        0x01, 0x00, 0x01, 0x00, 0x00, 0x7F, 0x01, 0xBB,   // protocol 1
        0x02, 0x00, 0x01, 0x00},                          // a short tail is ignored
       {"udp://192.168.1.10:8000", "tcp://127.0.0.1:8001", "ssl://127.0.0.1:443"}},
      {Kind::kTrading, {0x02, 0x00, 0x01, 0x00, 0x00, 0x7F, 0x1F}, {}},
      {Kind::kTrading, {}, {}},
      {Kind::kMarketData, {1, 0, 1, 0, 0, 127, 0x1F, 0x90}, {"tcp://127.0.0.1:8080"}},
      {Kind::kMarketData, {1, 0, 1, 0, 0, 127, 0x1F}, {}},  // 7 bytes: no entry
      {Kind::kMarketData,
       {0, 0, 4, 3, 2, 10, 0, 80, 5, 3, 2, 10, 0, 81, 6, 3, 2, 10, 0, 82},
       {"udp://10.2.3.4:80", "udp://10.2.3.5:81", "udp://10.2.3.6:82"}},
      {Kind::kMarketData, {2, 9, 1, 0, 0, 127, 0, 1, 0xEE}, {"ssl://127.0.0.1:1"}},  // a byte left over
      {Kind::kMarketData, {}, {}},
  };
  for (const Case& c : cases) {
    const std::vector<char> bytes(c.payload.begin(), c.payload.end());
    EXPECT_EQ(name_server_fronts(c.kind, bytes.data(), bytes.size()), c.fronts)
        << (c.kind == Kind::kTrading ? "trading" : "market data") << ", " << bytes.size() << " bytes";
  }
  EXPECT_TRUE(name_server_fronts(Kind::kMarketData, nullptr, 0).empty());
}

}  // namespace
}  // namespace KIRVJQAPI
