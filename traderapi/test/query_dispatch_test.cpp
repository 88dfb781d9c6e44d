// The query answer dispatch fed root nodes directly: row/end/error
// sequences, FieldID routing, the conversion rules, and packages the library
// must drop; open queries closed by their end or by a lost connection.
#include "query_dispatch.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "api_common.h"
#include "qvex_records.h"
#include "qvexpackets.h"
#include "recording_spi.h"
#include "qvex_packages.h"

namespace pkg = KirvBase::pkg;

namespace {

using KirvTest::Leaf;
using KirvTest::RecordingSpi;

// The text expected with error 0, on rows and closing calls alike. It is spelled as bytes so that
// the comparison does not depend on the encoding of this source.
const std::string kRight = "\xD5\xFD\xC8\xB7";

// A leaf holding one record.
template <class T>
Leaf leaf(const T& record) {
  // The explicit length keeps the NUL bytes inside the record; without it the copy would stop at
  // the first one.
  return Leaf{T::kTid, std::string(reinterpret_cast<const char*>(&record), sizeof record)};
}

// The leaf that heads an answer. The field names the row kind even when no row follows; in these
// tests end '3' closes the query and '0' leaves it open.
Leaf envelope(int request_id, std::uint16_t field, int error, char end) {
  QryRspInfoField e{};
  e.RequestID = request_id;
  e.FieldID = field;
  e.ErrorID = error;
  e.EndFlag = end;
  return leaf(e);
}

// At namespace scope because the sink lambda captures nothing and so cannot reach a fixture
// member.
std::vector<std::string> g_log;

// Joins a dispatch to a recording SPI: feed() builds a package from leaves, hands its root node to
// the dispatch, and the test then reads the calls from spi and the dropped-package lines from
// g_log.
class QueryDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    KIRVJQAPI::set_api_log_sink([](const char* line) { g_log.push_back(line); });
    spi_source.set_spi(&spi);
  }
  // The sink is set through a free function and would otherwise outlast the fixture, adding lines
  // from later tests to g_log.
  void TearDown() override { KIRVJQAPI::set_api_log_sink(nullptr); }

  bool feed(std::vector<Leaf> leaves) {
    // The package is kept in the fixture because the node passed on points into its bytes.
    packages.push_back(KirvTest::data_package(1, 1, pkg::kRspQry, leaves));
    // The root node starts 8 bytes into the package. The result is the dispatch's own: the tests
    // below expect false for a dropped package.
    return dispatch.package(reinterpret_cast<KirvBase::QvexNode*>(packages.back().data() + 8));
  }

  // Query answers are the only packages fed here, so the login, logout and flux hooks have nothing
  // to do.
  struct NoHooks : KIRVJQAPI::DispatchHooks {
    void on_login_answer(const QvexRspUserLoginField&, const void*, CKIRVQvexJQRspInfoField&) override {}
    void on_logout() override {}
    void on_comm_flux(const QvexNtfCommFluxChangedField&) override {}
  } hooks;
  KIRVJQAPI::TraderDispatch spi_source{&hooks};
  // Left empty by every test but the last, so the others also show that an answer reaches the SPI
  // without an entry here. It stands before the dispatch that is given its address, and is
  // therefore destroyed after it.
  KIRVJQAPI::OpenQueries open;
  KIRVJQAPI::QueryDispatch dispatch{&spi_source, &open};
  RecordingSpi spi;
  std::vector<std::string> packages;
};

// An envelope with a nonzero error or end flag '3' gives one closing call without a record;
// otherwise a row gives one call with is_last false. Two rows and then error 1 with end '0' thus
// give false, false, true: the error closes the query without an end flag.
TEST_F(QueryDispatch, RowEndAndErrorSequences) {
  QrySearchExchangeSet row{};
  row.EXCHANGEID = '1';
  std::strcpy(row.EXCHANGENAME, "SSE");
  struct Step {
    int error;
    char end;
    bool with_row;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<bool> is_last;  // the calls expected, in order
    int closing_error;
  };
  const std::vector<Case> cases = {
      {"three rows and an end", {{0, '0', true}, {0, '0', true}, {0, '0', true}, {0, '3', false}},
       {false, false, false, true}, 0},
      {"the end alone", {{0, '3', false}}, {true}, 0},
      {"two rows and error 1", {{0, '0', true}, {0, '0', true}, {1, '0', false}}, {false, false, true}, 1},
      {"an error with the end flag and a row", {{1, '3', true}}, {true}, 1},
      {"an end with a row: the row is not read", {{0, '3', true}}, {true}, 0},
      {"no row, no end: nothing", {{0, '0', false}}, {}, 0},
      {"an error the table lacks", {{999999, '0', false}}, {true}, 999999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    spi.clear();
    for (const Step& s : c.steps) {
      std::vector<Leaf> leaves = {envelope(12, QrySearchExchangeSet::kTid, s.error, s.end)};
      if (s.with_row) leaves.push_back(leaf(row));
      feed(leaves);
    }
    const auto calls = spi.named("OnRspQryExchange");
    // Must stop the test on a mismatch, since the loop below indexes is_last by the number of
    // calls.
    ASSERT_EQ(calls.size(), c.is_last.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].request_id, 12);
      EXPECT_EQ(calls[i].is_last, c.is_last[i]);
      // A record is present exactly when the call is not the last, even where the closing package
      // carried a row.
      EXPECT_EQ(calls[i].record.empty(), c.is_last[i]);
      if (!c.is_last[i]) {
        EXPECT_EQ(calls[i].error_msg, kRight);
        EXPECT_EQ(calls[i].as<CKIRVQvexJQExchangeField>().ExchangeID, '1');
        EXPECT_STREQ(calls[i].as<CKIRVQvexJQExchangeField>().ExchangeName, "SSE");
      }
    }
    // The case without row or end makes no call, so there is no last one to look at.
    if (!calls.empty()) {
      EXPECT_EQ(calls.back().error_id, c.closing_error);
      if (c.closing_error == 0) {
        EXPECT_EQ(calls.back().error_msg, kRight);
      } else if (c.closing_error == 1) {
        // rfind from position 0 tests for a prefix only; the rest of the text is left open.
        EXPECT_EQ(calls.back().error_msg.rfind("ZORVI:", 0), 0u);
      } else {
        // An id the table lacks still reaches the caller unchanged; only its text is replaced.
        EXPECT_EQ(calls.back().error_msg, "Unknown Error");
      }
    }
  }
}

TEST_F(QueryDispatch, FieldIdRouting) {
  // The stock-position-transfer row has the TID the trading notice asks
  // with; notices come as their own rows; rows of kinds without a query,
  // super-user rows and parameter TIDs are dropped with a log line, ends too.
  struct Case {
    std::uint16_t field;
    const char* callback;  // null: no call
  };
  // Keeps the first case meaningful: with one number for both, the dispatch must take it for the
  // transfer row and not for the notice query.
  static_assert(QrySearchStockPositionTransferDetailSet::kTid == QrySearchTradingNoticeParam::kTid);
  for (const Case& c : {Case{QrySearchStockPositionTransferDetailSet::kTid, "OnRspQryStockPositionTransferDetail"},
                        Case{QrySearchTradingNoticeSet::kTid, "OnRspQryTradingNotice"},
                        Case{QrySearchOrderSet::kTid, "OnRspQryOrder"},
                        Case{QrySearchCombExerciseActionSet::kTid, "OnRspQryCombExerciseAction"},
                        Case{QrySearchCombTradeSet::kTid, nullptr}, Case{QrySearchOrderSuperUserSet::kTid, nullptr},
                        Case{QrySearchExchangeParam::kTid, nullptr}}) {
    SCOPED_TRACE(c.field);
    spi.clear();
    g_log.clear();
    // The end alone is enough here, since the callback is chosen by FieldID before any row is
    // needed.
    EXPECT_EQ(feed({envelope(5, c.field, 0, '3')}), c.callback != nullptr);
    if (c.callback == nullptr) {
      EXPECT_TRUE(spi.calls().empty());
      EXPECT_EQ(g_log.size(), 1u);
    } else {
      ASSERT_EQ(spi.calls().size(), 1u);
      EXPECT_EQ(spi.calls()[0].name, c.callback);
    }
  }
}

TEST_F(QueryDispatch, ConversionRules) {
  // Market data: the row holds BIDVOLUME1 before ASKPRICE1, the record the
  // other way round; each value reaches the member of its name.
  QrySearchMarketDataSet md{};
  std::strcpy(md.SECURITYID, "10000001");
  md.BIDVOLUME1 = 7;
  md.ASKPRICE1 = 1.5;
  feed({envelope(1, QrySearchMarketDataSet::kTid, 0, '0'), leaf(md)});
  // at(0) throws when no call came, which fails the test instead of reading past the vector.
  const auto m = spi.named("OnRspQryMarketData").at(0).as<CKIRVQvexJQMarketDataField>();
  // The offsets pin the public record's layout, price at 224 and volume 8 bytes later, so a
  // swapped pair of members stops the build.
  static_assert(offsetof(CKIRVQvexJQMarketDataField, AskPrice1) == 224);
  static_assert(offsetof(CKIRVQvexJQMarketDataField, BidVolume1) == 232);
  EXPECT_EQ(m.AskPrice1, 1.5);
  EXPECT_EQ(m.BidVolume1, 7);

  // Order rows: RECORDNUMBER and MOBILE dropped, the members behind them in
  // place, BusinessUnitID empty, the row's own RequestID kept.
  QrySearchOrderSet order{};
  std::strcpy(order.ORDERSYSID, "S1");
  std::strcpy(order.BUSINESSUNITID, "BU");
  order.RECORDNUMBER = 9;
  std::strcpy(order.MOBILE, "13800000000");
  order.REQUESTID = 5;
  order.VOLUMECANCELED = 4;
  order.OUTERPORT = 8080;
  order.TRADEAMOUNT = 12.5;
  feed({envelope(12, QrySearchOrderSet::kTid, 0, '0'), leaf(order)});
  const auto oc = spi.named("OnRspQryOrder").at(0);
  // Two request ids meet here: the call carries the envelope's 12, the record keeps the row's 5.
  EXPECT_EQ(oc.request_id, 12);
  const auto o = oc.as<CKIRVQvexJQOrderField>();
  static_assert(offsetof(CKIRVQvexJQOrderField, VolumeCanceled) == 800);
  static_assert(offsetof(CKIRVQvexJQOrderField, TradeAmount) == 848);
  EXPECT_STREQ(o.OrderSysID, "S1");
  EXPECT_STREQ(o.BusinessUnitID, "");
  EXPECT_EQ(o.RequestID, 5);
  EXPECT_EQ(o.VolumeCanceled, 4);
  EXPECT_EQ(o.OuterPort, 8080);
  EXPECT_EQ(o.TradeAmount, 12.5);

  // Conditional orders: an 80-character status whole in the wider member.
  QrySearchCondOrderSet cond{};
  std::memset(cond.STATUSMSG, 'x', 80);
  cond.OUTERPORT = 9;
  feed({envelope(2, QrySearchCondOrderSet::kTid, 0, '0'), leaf(cond)});
  const auto co = spi.named("OnRspQryCondOrder").at(0).as<CKIRVQvexJQCondOrderField>();
  static_assert(offsetof(CKIRVQvexJQCondOrderField, StatusMsg) == 628);
  static_assert(offsetof(CKIRVQvexJQCondOrderField, OuterPort) == 916);
  // Building the string reads up to the first NUL, so this also checks that the text ends right
  // after its 80 characters.
  EXPECT_EQ(std::string(co.StatusMsg), std::string(80, 'x'));
  EXPECT_EQ(co.OuterPort, 9);

  // A text without its NUL is cut to the member less one.
  QrySearchPositionSet pos{};
  std::memset(pos.SECURITYID, 'S', sizeof pos.SECURITYID);
  std::strcpy(pos.BUSINESSUNITID, "BU");
  feed({envelope(3, QrySearchPositionSet::kTid, 0, '0'), leaf(pos)});
  const auto p = spi.named("OnRspQryPosition").at(0).as<CKIRVQvexJQPositionField>();
  EXPECT_EQ(std::string(p.SecurityID), std::string(sizeof p.SecurityID - 1, 'S'));
  EXPECT_STREQ(p.BusinessUnitID, "");
}

// The FieldID decides which row type is read, so the leaf must be measured against that type: 72
// bytes under the investor FieldID must not be converted. Each case must return false, make no
// call and log one line.
TEST_F(QueryDispatch, ShortLeavesAreDroppedAndNothingIsReadPastThem) {
  QrySearchInvestorSet big{};
  struct Case {
    const char* what;
    std::vector<Leaf> leaves;
  };
  const std::vector<Case> cases = {
      {"short envelope", {Leaf{QryRspInfoField::kTid, std::string(8, '\0')}}},
      {"short row",
       {envelope(1, QrySearchInvestorSet::kTid, 0, '0'), Leaf{QrySearchInvestorSet::kTid, std::string(100, 'x')}}},
      // An exchange-sized leaf under the FieldID of the largest row.
      {"FieldID naming a larger row",
       {envelope(1, QrySearchInvestorSet::kTid, 0, '0'), Leaf{QrySearchExchangeSet::kTid, std::string(72, 'x')}}},
      {"no leaves", {}},
  };
  (void)big;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    spi.clear();
    g_log.clear();
    EXPECT_FALSE(feed(c.leaves));
    EXPECT_TRUE(spi.calls().empty());
    EXPECT_EQ(g_log.size(), 1u);
  }
}

// An entry holds request id, row kind and connection number. The end of query 1 leaves two
// entries; losing connection 1 then closes query 2 alone, through the callback of its row kind,
// and query 3 stays open because it belongs to connection 2.
TEST_F(QueryDispatch, OpenQueriesClosedByTheirEndOrByTheLoss) {
  open.opened(1, QrySearchExchangeSet::kTid, 1);
  open.opened(2, QrySearchOrderSet::kTid, 1);
  open.opened(3, QrySearchOrderSet::kTid, 2);  // sent on the next connection
  feed({envelope(1, QrySearchExchangeSet::kTid, 0, '3')});
  EXPECT_EQ(open.size(), 2u);
  dispatch.lost(1);
  const auto lost = spi.named("OnRspQryOrder");
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].request_id, 2);
  EXPECT_TRUE(lost[0].is_last);
  EXPECT_TRUE(lost[0].record.empty());
  // The loss is reported as error 3 on an empty closing call, so the caller sees the query finish.
  EXPECT_EQ(lost[0].error_id, 3);
  EXPECT_EQ(open.size(), 1u);
  dispatch.lost(1);  // nothing more for that connection
  // The recorder was not cleared, so the one call is still that of the first loss: a repeated loss
  // must not close a query twice.
  EXPECT_EQ(spi.named("OnRspQryOrder").size(), 1u);
}

}  // namespace
