/*
 * Drives the market-data side of a DeskContext against the quote simulator: quotes, logins, drops
 * and subscriptions go in through the simulator or the adapter, and the results are read from the
 * quote records, the posted window messages, the log queue and the adapter's flags. The simulator
 * delivers its callbacks asynchronously, so a test calls wait_delivered before it looks at a
 * result. Time is a manual clock, which fixes the log stamps and lets the stalled-quotes check
 * pass minutes without waiting.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "desk_context.h"
#include "gbk.h"
#include "recording_port.h"
#include "zqmapi/ZqmSimulator.h"

using namespace orv::desk;
using namespace orv::desk::testkit;
using namespace KIRVLEV1API;

namespace {

struct MdFixture : ::testing::Test {
  TempDir dir;
  ManualClock clock{{2023, 9, 8, 9, 30, 0}};
  DeskContext ctx{dir.path, clock};
  RecordingPort view;

  // Creates the API afresh on each call, so a second call in one test is a recreation on the same
  // context. The wait lets the callbacks of the first connect finish before the test goes on.
  ZqmSimulator* start(bool with_view) {
    ctx.md.m_mode = 'S';
    ctx.config.MD = "tcp://127.0.0.1:9";
    ctx.md.create_api();
    if (with_view) ctx.md.set_view(&view);
    ZqmSimulator* sim = ZqmSimulatorOf(ctx.md.api());
    sim->wait_delivered(2000);
    return sim;
  }
  // Takes the lines out of the queue as it reads them, so a second call returns only what was
  // logged since the first.
  std::string logged() {
    std::deque<std::string> lines;
    ctx.log_queue.take_all(lines);
    std::string all;
    for (auto& l : lines) all += l;
    return all;
  }
};

// LastPrice is derived as half of `upper`, so one argument changes both a static and a dynamic
// field. Ask level 3 always has the price 0.5, even when `ask3` is 0, which is the case where the
// adapter must blank it. `code` must fit SecurityID, as strcpy does not check.
CKIRVQvexZqmMarketDataField quote(const char* code, double upper, std::int64_t ask3) {
  CKIRVQvexZqmMarketDataField q{};
  std::strcpy(q.SecurityID, code);
  q.ExchangeID = '1';
  std::strcpy(q.TradingDay, "20230908");
  q.UpperLimitPrice = upper;
  q.LastPrice = upper / 2;
  q.AskPrice3 = 0.5;
  q.AskVolume3 = ask3;
  q.BidPrice1 = 0.1;
  q.BidVolume1 = 3;
  q.QuoteStatus = 'T';
  return q;
}

}  // namespace

TEST_F(MdFixture, BeforeCreateTheAdapterAnswersMinusTwo) {
  // No create_api has run in these calls, so there is no API object to pass them to.
  EXPECT_EQ(ctx.md.login("u", "p"), -2);
  EXPECT_EQ(ctx.md.subscribe("10005678", '1'), -2);
  EXPECT_EQ(ctx.md.logout("u"), -2);
}

TEST_F(MdFixture, FirstQuoteKeepsStaticFieldsAndZeroVolumeLevelsHaveNoPrice) {
  ZqmSimulator* sim = start(true);
  sim->push_quote(quote("10005678", 1.0, 5));
  // Upper limit 2.0 gives a last price of 1.0, where the first quote had 0.5. The record must
  // therefore end with limit 1.0 from the first quote and last price 1.0 from this one.
  sim->push_quote(quote("10005678", 2.0, 0), true);
  ASSERT_TRUE(sim->wait_delivered(2000));
  QuoteRecord r;
  // Records are keyed by code, underscore and exchange.
  ASSERT_TRUE(ctx.md.copy_quote("10005678_1", r));
  EXPECT_EQ(r.UpperLimitPrice, 1.0);  // from the first quote only
  EXPECT_EQ(r.LastPrice, 1.0);        // dynamic: from the last
  EXPECT_EQ(r.AskPrice3, 0.0);
  EXPECT_EQ(r.AskVolume3, 0);
  EXPECT_EQ(r.BidPrice1, 0.1);
  EXPECT_EQ(r.Carried440, 'T');
  auto posted = view.all();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].message, WM_MARKET_DATA);
  EXPECT_EQ(posted[0].wparam, posted[1].wparam);  // one record, one address
  QuoteRecord via_pointer;
  // The message's wparam is the record's address; the receiver gets its content through copy_quote
  // and does not read the record directly.
  ASSERT_TRUE(ctx.md.copy_quote(reinterpret_cast<const QuoteRecord*>(posted[0].wparam), via_pointer));
  EXPECT_STREQ(via_pointer.SecurityID, "10005678");
}

TEST_F(MdFixture, ReconnectPostsTwoThenThreeAndTheFirstConnectPostsNothing) {
  ZqmSimulator* sim = start(true);
  EXPECT_EQ(ctx.md.m_connected.load(), 1);
  ASSERT_EQ(ctx.md.login("acct", "secret"), 0);
  ASSERT_TRUE(sim->wait_delivered(2000));
  EXPECT_EQ(ctx.md.m_logged_in.load(), 1);
  EXPECT_TRUE(view.all().empty());

  // The simulator connects again by itself after the drop, but the login is gone. The message with
  // 2 comes from the new connection, and the one with 3 needs the second login below.
  sim->drop_connection(-4097);
  ASSERT_TRUE(sim->wait_delivered(2000));
  EXPECT_EQ(ctx.md.login("acct", "secret"), 0);
  ASSERT_TRUE(sim->wait_delivered(2000));
  // The front's message names the second connection, which stands.
  EXPECT_EQ(view.all(), (std::vector<Posted>{{WM_RECONNECTED, 2, 2}, {WM_RECONNECTED, 3, 0}}));
  EXPECT_TRUE(ctx.md.connection_stands(2));
  EXPECT_EQ(ctx.md.m_logins.load(), 2u);
  EXPECT_EQ(ctx.md.m_disconnect_reason.load(), 0);
  std::string log = logged();
  EXPECT_NE(log.find(std::string("20230908 09:30:00 ") + GBK("ZQM断开") + "[ZQM][-4097]\r\n"), std::string::npos);
  EXPECT_NE(log.find(std::string(GBK("ZQM连接")) + "[ZQM]\r\n"), std::string::npos);
  EXPECT_EQ(log.find("secret"), std::string::npos);
}

TEST_F(MdFixture, LoginErrorLogsOneLineAndPostsNothing) {
  ZqmSimulator* sim = start(true);
  // Throws away the lines of the connect, so that the comparison below sees only the two failures.
  logged();
  sim->set_login_result(12, "bad user");
  sim->fail_subscription("999", 5, "no code");
  // 0 means only that the request went out. The refusal comes later in the callback, where it
  // leaves m_logged_in at 0.
  ASSERT_EQ(ctx.md.login("acct", "pw"), 0);
  ASSERT_EQ(ctx.md.subscribe("999", '2'), 0);
  ASSERT_TRUE(sim->wait_delivered(2000));
  EXPECT_EQ(ctx.md.m_logged_in.load(), 0);
  EXPECT_EQ(logged(), "20230908 09:30:00 [HQ_Login]bad user\r\n20230908 09:30:00 no code[999]\r\n");
  EXPECT_TRUE(view.all().empty());
}

TEST_F(MdFixture, RecreationKeepsQuoteRecordsAndNoViewMeansNoPost) {
  ZqmSimulator* sim = start(false);
  sim->push_quote(quote("1", 1.0, 1));
  ASSERT_TRUE(sim->wait_delivered(2000));
  const std::size_t before = ctx.md.quote_count();
  // No quote is pushed after this recreation, so an unchanged count means the old record was kept.
  start(false);
  EXPECT_EQ(ctx.md.quote_count(), before);
  EXPECT_TRUE(view.all().empty());
}

// A disconnect ends the login as well: a front that takes the connection
// again but answers no login (a stopped process) is not up. Quotes count as
// stalled only once a subscription was taken, and then after 6 s without a
// quote or a login answer.
TEST_F(MdFixture, ADisconnectEndsTheLoginAndQuietQuotesAreStalled) {
  ZqmSimulator* sim = start(true);
  ASSERT_EQ(ctx.md.login("acct", "pw"), 0);
  ASSERT_TRUE(sim->wait_delivered(2000));
  ASSERT_EQ(ctx.md.m_logged_in.load(), 1);
  sim->drop_connection(-17);
  ASSERT_TRUE(sim->wait_delivered(2000));
  EXPECT_EQ(ctx.md.m_connected.load(), 1);  // connected again at once
  EXPECT_EQ(ctx.md.m_logged_in.load(), 0);  // but not logged in
  ASSERT_EQ(ctx.md.login("acct", "pw"), 0);
  ASSERT_TRUE(sim->wait_delivered(2000));
  EXPECT_EQ(ctx.md.m_logged_in.load(), 1);

  clock.advance_ms(60000);
  EXPECT_FALSE(ctx.md.quotes_stalled());  // nothing subscribed yet
  sim->fail_subscription("10009999", 5, "no code");
  ASSERT_EQ(ctx.md.subscribe("10009999", '1'), 0);
  ASSERT_TRUE(sim->wait_delivered(2000));
  clock.advance_ms(60000);
  EXPECT_FALSE(ctx.md.quotes_stalled());  // a refused subscription expects nothing
  ASSERT_EQ(ctx.md.subscribe("10005678", '1'), 0);
  ASSERT_TRUE(sim->wait_delivered(2000));
  // The steps build on each other: each starts from the clock and quote time the previous one
  // left, so they cannot be reordered. The limit is exclusive: exactly kQuietMs is still fine, 1
  // ms more is stalled.
  struct Step {
    const char* what;
    std::function<void()> act;
    bool stalled;
  } steps[] = {
      {"subscribed just now", [] {}, false},
      {"6 s quiet", [&] { clock.advance_ms(MdSide::kQuietMs); }, false},
      {"past 6 s", [&] { clock.advance_ms(1); }, true},
      {"a quote",
       [&] {
         sim->push_quote(quote("10005678", 1.0, 1));
         sim->wait_delivered(2000);
       },
       false},
      {"quiet again", [&] { clock.advance_ms(MdSide::kQuietMs + 1); }, true},
      {"a login answer",
       [&] {
         ctx.md.login("acct", "pw");
         sim->wait_delivered(2000);
       },
       false},
  };
  // Both a quote and a login answer restart the quiet time, which is why the steps that cause them
  // wait for delivery before the check.
  for (const Step& s : steps) {
    s.act();
    EXPECT_EQ(ctx.md.quotes_stalled(), s.stalled) << s.what;
  }
}
