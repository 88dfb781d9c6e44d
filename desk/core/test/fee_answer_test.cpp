// The trading-fee steps of the query chain against the fake trader API: an
// answer goes on as the exchange the chain asked, whatever its rows name,
// so exchange 2 is asked after exchange 1 and the position contracts follow.
#include <gtest/gtest.h>

#include "desk_context.h"
#include "desk_messages.h"
#include "desk_util.h"
#include "fake_desk.h"
#include "fake_trader_api.h"
#include "query_chain.h"
#include "recording_port.h"
#include "trader_adapter.h"
#include "trader_spi.h"

namespace orv::desk {
namespace {

using namespace orv::desk::testkit;

struct Target : QueryChainTarget {
  std::vector<std::string> boxes;
  int position_contracts = 0;
  void post_message_box(const std::string& t) override { boxes.push_back(t); }
  void pass(unsigned, std::uintptr_t) override {}
  void start_position_contract() override { ++position_contracts; }
};

// A desk logged in to the fake trader API, its chain's messages taken by
// the test, which plays the GUI thread.
struct Desk {
  TempDir dir;
  ManualClock clock{{2026, 12, 14, 10, 0, 0}};
  FakeTraderFactory factory;
  DeskContext ctx{dir.path, clock};
  RecordingView view;
  Target target;
  FakeTraderApi* api = nullptr;
  std::unique_ptr<QueryChain> chain;

  Desk() {
    api = attach_fake_trader(ctx, factory, "S");
    api->logged_in = true;
    ctx.state->m_bLoggedIn = 1;
    ctx.state->m_pTradeSpi->set_view(&view);
    chain = std::make_unique<QueryChain>(ctx, target);
  }
  // The exchanges the trading-fee queries asked, in order.
  std::string asked() const {
    std::string out;
    for (const auto& r : api->requests("ReqQryTradingFee")) out += r.as<CKIRVQvexJQQryTradingFeeField>().ExchangeID;
    return out;
  }
  // The front answers the latest trading-fee query with one row of each
  // class, each naming `names` (none: no rows), and the GUI thread runs the
  // steps of what the answer posted.
  void answer(char names, bool rows = true, int nth_last = 1) {
    const auto reqs = api->requests("ReqQryTradingFee");
    const int id = reqs[reqs.size() - static_cast<std::size_t>(nth_last)].request_id;
    api->deliver([=](CKIRVQvexJQTraderSpi& s) {
      if (rows) {
        for (char business : {'A', 'C'}) {
          CKIRVQvexJQTradingFeeField r{};
          r.ExchangeID = names;
          r.SecurityType = '7';
          r.BusinessClass = business;
          r.TransferRatioByPar = 0.00002;
          s.OnRspQryTradingFee(&r, nullptr, id, false);
        }
      }
      s.OnRspQryTradingFee(nullptr, nullptr, id, true);
    });
    ASSERT_TRUE(api->wait_idle());
    for (const auto& m : view.port.take()) {
      ASSERT_EQ(m.message, WM_TRADING_FEES_READY);
      chain->OnTradingFeesReady(m.wparam);
    }
  }
};

TEST(FeeAnswers, TheChainGoesOnAsTheExchangeItAskedWhateverTheRowsName) {
  const struct {
    const char* what;
    char first_names;   // what the rows of exchange 1's answer name
    char second_names;  // ... and of exchange 2's
    bool rows;
  } cases[] = {
      {"rows naming the exchange asked", '1', '2', true},
      {"rows naming no exchange (a front's default row)", '\0', '\0', true},
      {"rows naming the other exchange", '2', '1', true},
      {"rows naming an exchange there is not", '9', '0', true},
      {"answers without rows", '1', '2', false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Desk d;
    d.chain->query_trading_fees('1');
    ASSERT_EQ(d.asked(), "1");
    ASSERT_NO_FATAL_FAILURE(d.answer(c.first_names, c.rows));
    EXPECT_EQ(d.asked(), "12") << "exchange 2's fees were not asked";
    EXPECT_EQ(d.target.position_contracts, 0);
    ASSERT_NO_FATAL_FAILURE(d.answer(c.second_names, c.rows));
    EXPECT_EQ(d.asked(), "12");
    EXPECT_EQ(d.target.position_contracts, 1) << "the position contracts did not follow exchange 2's fees";
    EXPECT_TRUE(d.chain->awaited().empty());
    EXPECT_TRUE(d.chain->owed().empty());
    EXPECT_EQ(d.ctx.query_busy.load(), 0);
    // The rows are kept as the front gave them.
    EXPECT_EQ(d.ctx.trading_fees.snapshot().size(), c.rows ? 4u : 0u);
    EXPECT_TRUE(d.target.boxes.empty());
  }
}

// A fee query the front was silent to is asked again; the first query's
// answer comes late, beside the second's. The step runs once (exchange 2
// asked once, the position contracts once) and the rows are kept once: the
// second answer repeats them.
TEST(FeeAnswers, AnAnswerThatComesTwiceKeepsItsRowsAndStepsOnce) {
  Desk d;
  d.chain->query_trading_fees('1');
  d.clock.advance_ms(QueryLedger::kQueryTimeoutMs);
  d.chain->tick();  // silent: a miss, asked again after its pace
  d.clock.advance_ms(QueryLedger::kQuickSpacingMs);
  d.chain->tick();
  ASSERT_EQ(d.asked(), "11");
  ASSERT_NO_FATAL_FAILURE(d.answer('1', true, 2));  // the first, late
  EXPECT_EQ(d.asked(), "112");
  ASSERT_NO_FATAL_FAILURE(d.answer('1', true, 2));  // the second
  EXPECT_EQ(d.asked(), "112");
  EXPECT_EQ(d.ctx.trading_fees.snapshot().size(), 2u);
  ASSERT_NO_FATAL_FAILURE(d.answer('2'));
  EXPECT_EQ(d.target.position_contracts, 1);
  EXPECT_EQ(d.ctx.trading_fees.snapshot().size(), 4u);
  EXPECT_TRUE(d.chain->awaited().empty());
  EXPECT_TRUE(d.chain->owed().empty());
}

}  // namespace
}  // namespace orv::desk
