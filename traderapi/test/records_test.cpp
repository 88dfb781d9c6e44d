// The public headers stand alone, and the records shared with the market-data
// library may be included twice over (each library installs its own copy).
#include "trader_api.h"
#include "jq_common_records.h"
#include "jq_md_records.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

TEST(PublicRecords, KeepTheirDocumentedLayouts) {
  struct Case {
    const char* name;
    std::size_t actual;
    std::size_t expected;
  };
  const Case cases[] = {
      {"RspInfo", sizeof(CKIRVQvexJQRspInfoField), 88},
      {"ReqUserLogin", sizeof(CKIRVQvexJQReqUserLoginField), 844},
      {"MarketData", sizeof(CKIRVQvexJQMarketDataField), 408},
      {"MarketData.AskPrice1", offsetof(CKIRVQvexJQMarketDataField, AskPrice1), 224},
      {"MarketData.BidVolume1", offsetof(CKIRVQvexJQMarketDataField, BidVolume1), 232},
      {"QryTrade", sizeof(CKIRVQvexJQQryTradeField), 113},
      {"QryStockPosition", sizeof(CKIRVQvexJQQryStockPositionField), 74},
      {"BUProxy", sizeof(CKIRVQvexJQBUProxyField), 57},
      {"InvestorLimitAmount", sizeof(CKIRVQvexJQInvestorLimitAmountField), 40},
      {"Investor", sizeof(CKIRVQvexJQInvestorField), 1080},
      {"CondOrder.StatusMsg", offsetof(CKIRVQvexJQCondOrderField, StatusMsg), 628},
      {"CondOrder.InsertUserID", offsetof(CKIRVQvexJQCondOrderField, InsertUserID), 749},
      {"CondOrder.OuterPort", offsetof(CKIRVQvexJQCondOrderField, OuterPort), 916},
      {"CondOrder.StatusMsg size", sizeof(CKIRVQvexJQCondOrderField::StatusMsg), 121},
      {"ConnectionInfo.InnerIPAddress", offsetof(CKIRVQvexJQConnectionInfoField, InnerIPAddress), 0},
      {"InputTransferPosition", sizeof(CKIRVQvexJQInputTransferPositionField), 92},
      {"SpecificSecurity", sizeof(CKIRVQvexJQSpecificSecurityField), 32},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

// A callback object that overrides nothing compiles and can be made: every
// callback has a body.
TEST(PublicHeader, CallbackDefaultsAreEmpty) {
  KIRVJQAPI::CKIRVQvexJQTraderSpi spi;
  spi.OnFrontConnected();
  spi.OnRtnTrade(nullptr);
  spi.OnRspQryCombExerciseAction(nullptr, nullptr, 0, true);
}

}  // namespace
