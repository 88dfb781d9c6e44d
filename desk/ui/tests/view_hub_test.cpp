// The message hub and the query chain against the fake trader API, which
// answers on its own callback thread through the desk's real callbacks; the
// answers' messages come back through the view's port and the test thread
// plays the GUI thread that dispatches them.
#include "view_hub.h"

#include "order_lists.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "desk_context.h"
#include "desk_util.h"
#include "fake_desk.h"
#include "fake_trader_api.h"
#include "gbk.h"
#include "md_adapter.h"
#include "recording_port.h"
#include "trader_adapter.h"
#include "trader_spi.h"

namespace orv::desk::ui {
namespace {

using namespace orv::desk::testkit;

struct Target : HubTarget {
  std::mutex m;
  std::vector<std::string> boxes;
  std::vector<std::string> calls;
  std::vector<std::pair<DeskWindow, unsigned>> forwarded;
  std::set<DeskWindow> open;
  PanelState panels[3];
  int max_q[3] = {-1, -1, -1};
  int qty[3] = {-1, -1, -1};
  bool running = false;

  void note(std::string c) {
    std::lock_guard<std::mutex> lock(m);
    calls.push_back(std::move(c));
  }
  void post_message_box(const std::string& t) override {
    std::lock_guard<std::mutex> lock(m);
    boxes.push_back(from_gbk(t));
  }
  void post_to_frame(unsigned msg, std::uintptr_t w, std::intptr_t l) override {
    note(strf("frame %u %lu %ld", msg - kWmUser, static_cast<unsigned long>(w), static_cast<long>(l)));
  }
  std::function<void()> on_fill;
  void fill_order_lists() override {
    note("fill lists");
    if (on_fill) on_fill();
  }
  void fill_option_names() override { note("names"); }
  void order_list_action(int a) override { note(strf("list action %d", a)); }
  PanelState panel(int side) const override { return panels[side]; }
  void set_max_quantity(int side, int q) override { max_q[side] = q; }
  void set_quantity(int side, int q) override { qty[side] = q; }
  void entry_message(unsigned msg, std::uintptr_t w, std::intptr_t l) override {
    note(strf("entry %u %u %d", msg - kWmUser, static_cast<unsigned>(w), static_cast<int>(l)));
  }
  bool window_open(DeskWindow w) const override { return open.count(w) > 0; }
  void forward(DeskWindow w, unsigned msg, std::uintptr_t, std::intptr_t) override { forwarded.emplace_back(w, msg); }
  void open_window(DeskWindow w) override {
    open.insert(w);
    note(strf("open %d", static_cast<int>(w)));
  }
  void close_window(DeskWindow w) override {
    open.erase(w);
    note(strf("close %d", static_cast<int>(w)));
  }
  bool batch_running() const override { return running; }
  void open_params() override { note("params"); }
  void save_focus() override { note("save focus"); }
  void restore_focus() override { note("restore focus"); }
  void start_position_contract() override { note("position contracts"); }
  void trader_login() override { note("trader login"); }
  void md_login() override { note("md login"); }
  void resubscribe_quotes() override { note("resubscribe"); }
  void request_funds_refresh() override { note("funds refresh"); }
  bool called(const std::string& c) {
    std::lock_guard<std::mutex> lock(m);
    return std::find(calls.begin(), calls.end(), c) != calls.end();
  }
};

struct ChainTest : ::testing::Test {
  TempDir dir;
  ManualClock clock{{2026, 12, 14, 10, 0, 0}};
  FakeTraderFactory factory;
  DeskContext ctx{dir.path, clock};
  RecordingView view;
  Target target;
  FakeTraderApi* api = nullptr;
  std::unique_ptr<CViewHub> hub;
  // Requests the front loses (their answer never comes), by name (a trading
  // fee query's with its exchange: "ReqQryTradingFee2"), once each.
  std::multiset<std::string> lose;
  std::size_t seen = 0;
  // Requests answered with error 3, by name: on a live link (the front's
  // answer, every time it is asked), just before the link drops, after the
  // drop (the trader API's own close of a query its lost connection cut
  // off), or as the query link alone drops (the trader API's close, with no
  // OnFrontDisconnected), the link still down or (late) back already when
  // the window thread gets to the 3; these once each. Named as in lose. A
  // drop is OnFrontDisconnected on the callback thread; from a drop on the
  // fake refuses requests.
  enum class Three { live, before_drop, after_drop, query_link_drop, query_link_drop_late };
  std::multimap<std::string, Three> threes;
  // What the front does with the n-th query (from 0) of a request, named as
  // in lose, at the test's clock (ms since the fixture's start): answers
  // it, loses it, holds it (answered once the clock reaches release_ms), or
  // closes it with 3 while the link stands (the front's, or the query link
  // alone dropped and back at once).
  enum class Try { answer, lose, hold, three };
  std::map<std::string, std::function<Try(int n, std::int64_t now_ms)>> script;
  std::map<std::string, int> tried;
  std::vector<std::pair<std::string, int>> held;
  std::int64_t release_ms = 0;
  // Every message the GUI side dispatched.
  std::vector<Posted> dispatched;
  // Rows the front gives in its order and position answers.
  std::vector<CKIRVQvexJQOrderField> order_rows;
  std::vector<CKIRVQvexJQPositionField> position_rows;

  void SetUp() override {
    api = attach_fake_trader(ctx, factory, "S");
    api->logged_in = true;
    ctx.state->m_bLoggedIn = 1;
    {
      std::lock_guard<std::mutex> lock(ctx.state->m_stateLock);
      set_field(ctx.state->m_loginInfo.UserID, "U12345678901234");  // longer than the investor field holds
    }
    ctx.state->m_pTradeSpi->set_view(&view);
  }
  void make_hub(int wtcx, int cjcx) {
    ctx.config.WTCX = wtcx;
    ctx.config.CJCX = cjcx;
    hub = std::make_unique<CViewHub>(ctx, target);
  }

  // The front: every new query is answered (one empty last row) on the
  // fake's callback thread, unless it is to be lost.
  void answer_new() {
    auto reqs = api->requests();
    for (; seen < reqs.size(); ++seen) {
      const std::string name = reqs[seen].name;
      const int id = reqs[seen].request_id;
      std::string key = name;
      if (name == "ReqQryTradingFee") key += reqs[seen].as<CKIRVQvexJQQryTradingFeeField>().ExchangeID;
      auto it = lose.find(key);
      if (it != lose.end()) {
        lose.erase(it);
        continue;
      }
      if (auto sc = script.find(key); sc != script.end()) {
        const Try t = sc->second(tried[key]++, clock.elapsed_ms());
        if (t == Try::lose) continue;
        if (t == Try::hold) {
          held.emplace_back(name, id);
          continue;
        }
        if (t == Try::three) {
          api->deliver([name, id](CKIRVQvexJQTraderSpi& s) {
            CKIRVQvexJQRspInfoField info{};
            info.ErrorID = 3;
            set_field(info.ErrorMsg, "ZORVI:3");
            end_query(s, name, id, &info);
          });
          continue;
        }
      }
      if (auto t = threes.find(key); t != threes.end()) {
        const Three how = t->second;
        if (how != Three::live) threes.erase(t);
        if (how != Three::live && how != Three::query_link_drop_late) api->logged_in = false;
        api->deliver([name, id, how](CKIRVQvexJQTraderSpi& s) {
          CKIRVQvexJQRspInfoField info{};
          info.ErrorID = 3;
          set_field(info.ErrorMsg, "ZORVI:3");
          if (how == Three::after_drop) s.OnFrontDisconnected(-4);
          end_query(s, name, id, &info);
          if (how == Three::before_drop) s.OnFrontDisconnected(-4);
        });
        continue;
      }
      if (name == "ReqQryOrder" && !order_rows.empty()) {
        auto rows = order_rows;
        api->deliver([rows, id](CKIRVQvexJQTraderSpi& s) mutable {
          for (size_t i = 0; i < rows.size(); ++i) s.OnRspQryOrder(&rows[i], nullptr, id, i + 1 == rows.size());
        });
        continue;
      }
      if (name == "ReqQryPosition" && !position_rows.empty()) {
        auto rows = position_rows;
        api->deliver([rows, id](CKIRVQvexJQTraderSpi& s) mutable {
          for (auto& r : rows) s.OnRspQryPosition(&r, nullptr, id, false);
          s.OnRspQryPosition(nullptr, nullptr, id, true);
        });
        continue;
      }
      api->deliver([name, id](CKIRVQvexJQTraderSpi& s) { end_query(s, name, id, nullptr); });
    }
  }
  // The closing call of a query, without rows (info: its error, none).
  static void end_query(CKIRVQvexJQTraderSpi& s, const std::string& name, int id, CKIRVQvexJQRspInfoField* info) {
    if (name == "ReqQryShareholderAccount") s.OnRspQryShareholderAccount(nullptr, info, id, true);
    if (name == "ReqQryTradingAccount") s.OnRspQryTradingAccount(nullptr, info, id, true);
    if (name == "ReqQryPosition") s.OnRspQryPosition(nullptr, info, id, true);
    if (name == "ReqQryCombPosDetail") s.OnRspQryCombPosDetail(nullptr, info, id, true);
    if (name == "ReqQryOrder") s.OnRspQryOrder(nullptr, info, id, true);
    if (name == "ReqQryTrade") s.OnRspQryTrade(nullptr, info, id, true);
    if (name == "ReqQryInvestorTradingFee") s.OnRspQryInvestorTradingFee(nullptr, info, id, true);
    if (name == "ReqQryTradingFee") s.OnRspQryTradingFee(nullptr, info, id, true);
  }
  // The front ends request `id` (named as the fake names it) now: answered
  // without rows, or with `error`.
  void end_by_hand(const std::string& name, int id, int error = 0) {
    api->deliver([name, id, error](CKIRVQvexJQTraderSpi& s) {
      CKIRVQvexJQRspInfoField info{};
      info.ErrorID = error;
      set_field(info.ErrorMsg, "ZORVI:3");
      end_query(s, name, id, error ? &info : nullptr);
    });
    settle();
  }
  // Runs the GUI side until nothing more happens.
  void settle() {
    if (!held.empty() && clock.elapsed_ms() >= release_ms) {
      for (const auto& [name, id] : held)
        api->deliver([name = name, id = id](CKIRVQvexJQTraderSpi& s) { end_query(s, name, id, nullptr); });
      held.clear();
    }
    for (int round = 0; round < 100; ++round) {
      answer_new();
      ASSERT_TRUE(api->wait_idle());
      auto msgs = view.port.take();
      if (msgs.empty() && seen == api->request_count()) return;
      for (const auto& m : msgs) {
        dispatched.push_back(m);
        hub->dispatch(m.message, m.wparam, m.lparam);
      }
    }
    FAIL() << "the chain did not settle";
  }
  void start_chain() {
    hub->dispatch(WM_LOGIN_DONE, 1, 0);
    settle();
  }
  std::vector<std::string> queries() const {
    std::vector<std::string> out;
    for (const auto& r : api->requests()) {
      if (r.name.rfind("ReqQry", 0) != 0) continue;
      std::string n = r.name.substr(3);
      if (n == "QryTradingFee") n += std::string(1, r.as<CKIRVQvexJQQryTradingFeeField>().ExchangeID);
      out.push_back(n);
    }
    return out;
  }
  // The trading link is back: OnFrontConnected, and the login again.
  void link_back() {
    api->deliver([](CKIRVQvexJQTraderSpi& s) { s.OnFrontConnected(); });
    ASSERT_TRUE(api->wait_idle());
    api->logged_in = true;
    ctx.state->m_bLoggedIn = 1;
  }
  std::size_t count(const std::string& query) const {
    const std::vector<std::string> all = queries();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), query));
  }
  // A minute of the view's timer, a tick a second.
  void a_minute_of_ticks() {
    for (int i = 0; i < 60; ++i) {
      clock.advance_ms(1000);
      hub->chain().tick();
      settle();
    }
  }
  void lose_after_timeouts(int n) {
    for (int i = 0; i < n; ++i) {
      clock.advance_ms(QueryChain::kQueryTimeoutMs);
      hub->chain().tick();
      settle();
    }
  }
};

using Q = std::vector<std::string>;

TEST_F(ChainTest, WholeChainOnceThenARefreshRunsFundsAndPositionsOnly) {
  make_hub(1, 1);
  start_chain();
  EXPECT_EQ(queries(), (Q{"QryShareholderAccount", "QryTradingAccount", "QryPosition", "QryCombPosDetail", "QryOrder",
                          "QryTrade", "QryInvestorTradingFee", "QryTradingFee1", "QryTradingFee2"}));
  EXPECT_TRUE(target.called("fill lists"));
  EXPECT_TRUE(target.called("position contracts"));
  EXPECT_TRUE(target.called(strf("frame %u 0 0", WM_FUNDS_READY - kWmUser)));
  EXPECT_EQ(ctx.query_busy.load(), 0);
  EXPECT_TRUE(hub->chain().awaited().empty());
  // Every query names the login's user, cut to the field.
  auto pos = api->requests("ReqQryPosition")[0].as<CKIRVQvexJQQryPositionField>();
  EXPECT_EQ(field(pos.InvestorID), "U12345678901");
  // Request ids are fresh and rising.
  auto reqs = api->requests();
  for (size_t i = 1; i < reqs.size(); ++i) EXPECT_GT(reqs[i].request_id, reqs[i - 1].request_id);

  // A later refresh: the orders and trades are not asked again.
  const size_t before = queries().size();
  hub->dispatch(WM_ORDER_CHANGED, 0, 0);
  EXPECT_TRUE(target.called("funds refresh"));
  EXPECT_EQ(hub->chain().QueryFunds(), 0);
  settle();
  Q all = queries();
  EXPECT_EQ(Q(all.begin() + before, all.end()), (Q{"QryTradingAccount", "QryPosition", "QryCombPosDetail"}));
}

TEST_F(ChainTest, SwitchesAndStoredFeesDecideWhereTheChainEnds) {
  struct {
    int wtcx, cjcx;
    bool fees_stored;
    Q tail;  // after the positions
    bool thread;
  } cases[] = {
      {0, 1, false, {}, false},
      {1, 0, false, {"QryOrder", "QryInvestorTradingFee", "QryTradingFee1", "QryTradingFee2"}, true},
      {1, 0, true, {"QryOrder"}, false},
      {1, 1, true, {"QryOrder", "QryTrade"}, false},
  };
  for (const auto& c : cases) {
    ctx.investor_fees.clear();
    if (c.fees_stored) ctx.investor_fees.push(CKIRVQvexJQInvestorTradingFeeField{});
    target.calls.clear();
    size_t before = queries().size();
    make_hub(c.wtcx, c.cjcx);
    start_chain();
    Q all = queries();
    Q want = {"QryShareholderAccount", "QryTradingAccount", "QryPosition", "QryCombPosDetail"};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(Q(all.begin() + before, all.end()), want) << c.wtcx << c.cjcx << c.fees_stored;
    EXPECT_EQ(target.called("position contracts"), c.thread);
  }
}

TEST_F(ChainTest, SkipFeeQuerySuppressesExactlyOneExchangeOneQuery) {
  make_hub(1, 0);
  hub->dispatch(WM_SKIP_FEE_QUERY, 0, 0);
  start_chain();
  Q all = queries();
  EXPECT_EQ(all.back(), "QryInvestorTradingFee");
  EXPECT_FALSE(target.called("position contracts"));
  EXPECT_EQ(ctx.skip_fee_query.load(), 0);
  // The next investor-fee answer goes on again.
  hub->dispatch(WM_INVESTOR_FEES_READY, 0, 0);
  settle();
  EXPECT_EQ(queries().back(), "QryTradingFee2");
  EXPECT_TRUE(target.called("position contracts"));
}

// A query the front never answers is asked again after its silence: lost
// once, the second try's answer runs the step; lost twice, its quick tries
// are spent (20 s) and the chain goes on past it, and the answer of the
// spaced try after them fills the lists (the windows' part) without
// running the chain's step again. Only the lost query is asked again: the
// combination positions sent beside the positions were answered.
TEST_F(ChainTest, ASilentQueryIsAskedAgainAndTheChainGoesOnPastOneStillSilent) {
  make_hub(1, 0);
  lose.insert("ReqQryPosition");  // lost once: the second try is answered
  lose.insert("ReqQryOrder");
  lose.insert("ReqQryOrder");  // lost twice: passed, the third try answered
  start_chain();
  EXPECT_EQ(queries().back(), "QryCombPosDetail");
  EXPECT_EQ(hub->chain().awaited(), std::vector<unsigned>{WM_POSITIONS_READY});
  a_minute_of_ticks();
  a_minute_of_ticks();
  EXPECT_EQ(queries(), (Q{"QryShareholderAccount", "QryTradingAccount", "QryPosition", "QryCombPosDetail",
                          "QryPosition", "QryOrder", "QryOrder", "QryInvestorTradingFee", "QryTradingFee1",
                          "QryTradingFee2", "QryOrder"}));
  // Filled when the chain went on past the orders, and by their answer.
  EXPECT_EQ(std::count(target.calls.begin(), target.calls.end(), "fill lists"), 2);
  EXPECT_EQ(std::count(target.calls.begin(), target.calls.end(), "position contracts"), 1);
  EXPECT_EQ(std::count(dispatched.begin(), dispatched.end(), Posted{WM_ORDERS_READY, 0, kAnswerPassed}), 1);
  EXPECT_TRUE(hub->chain().owed().empty());
  EXPECT_TRUE(hub->chain().awaited().empty());
  EXPECT_EQ(ctx.query_busy.load(), 0);
  EXPECT_TRUE(target.boxes.empty());
}

enum class Phase { kLogin, kRefresh, kTransfer };
struct PacedNeed {
  const char* request;  // as lose names it
  const char* query;    // as queries() names it
  unsigned message;
  std::uintptr_t wparam;
  Phase phase;
};
struct NeedAtItsPace : ChainTest, ::testing::WithParamInterface<PacedNeed> {};

// Every need of the chain, at the login or at a fill's refresh (the funds
// and positions) or after a transfer (the funds), that the front or the
// query link fails again and again: cut by the query link 4 and 6 times in
// a row while the trading link stands (3 each time), silent 12 and 25 s
// (its queries lost, or held and answered then), rounds of a 3 and two
// silences. It is asked until its answer comes, at its pace: never twice
// within a second, after the quick tries (4, or 20 s) no more than once in
// 30 s, and never left longer than 30 s (and a tick). Its answer runs its
// step once (the windows' part alone when the chain went on past it), each
// other query of the chain goes out once, the chain reaches the position
// contracts once, and no box shows.
TEST_P(NeedAtItsPace, IsAskedUntilItsAnswerComes) {
  const PacedNeed& need = GetParam();
  struct Pattern {
    const char* what;
    std::function<Try(int n, std::int64_t since_ms)> front;
    std::int64_t release_ms;  // held ones answered then (0: none held)
  };
  const Pattern patterns[] = {
      {"cut 4 times in a row", [](int n, std::int64_t) { return n < 4 ? Try::three : Try::answer; }, 0},
      {"cut 6 times in a row", [](int n, std::int64_t) { return n < 6 ? Try::three : Try::answer; }, 0},
      {"lost for 12 s", [](int, std::int64_t t) { return t < 12000 ? Try::lose : Try::answer; }, 0},
      {"lost for 25 s", [](int, std::int64_t t) { return t < 25000 ? Try::lose : Try::answer; }, 0},
      {"held for 12 s", [](int, std::int64_t t) { return t < 12000 ? Try::hold : Try::answer; }, 12000},
      {"held for 25 s", [](int, std::int64_t t) { return t < 25000 ? Try::hold : Try::answer; }, 25000},
      {"two rounds of a 3 and two silences",
       [](int n, std::int64_t) { return n >= 6 ? Try::answer : n % 3 == 0 ? Try::three : Try::lose; }, 0},
  };
  const char* phases[] = {"at the login", "at a fill's refresh", "after a transfer"};
  {
    for (const Pattern& p : patterns) {
      SCOPED_TRACE(strf("%s %s, %s", need.query, phases[static_cast<int>(need.phase)], p.what));
      script.clear();
      tried.clear();
      held.clear();
      threes.clear();
      lose.clear();
      target.calls.clear();
      target.boxes.clear();
      make_hub(1, 1);
      const std::int64_t t0 = clock.elapsed_ms();
      auto install = [&] {
        const std::int64_t from = clock.elapsed_ms();
        script[need.request] = [&p, from](int n, std::int64_t now) { return p.front(n, now - from); };
        release_ms = from + p.release_ms;
      };
      if (need.phase == Phase::kLogin) install();
      std::size_t before = api->request_count(), before_q = queries().size();
      dispatched.clear();
      start_chain();
      if (need.phase != Phase::kLogin) {
        ASSERT_TRUE(target.called("position contracts"));
        target.calls.clear();
        dispatched.clear();
        before = api->request_count();
        before_q = queries().size();
        install();
        if (need.phase == Phase::kRefresh) {
          hub->dispatch(WM_ORDER_CHANGED, 0, 0);
          hub->chain().QueryFunds();  // the funds-refresh thread's
        } else {
          hub->dispatch(WM_FUNDS_READY, 0, 0);  // the transfer's answer goes on to no positions
          target.calls.clear();
          ctx.positions_due = 0;
          hub->dispatch(WM_FUND_TRANSFER_DONE, 0, 0);
        }
        settle();
      }
      // When each query of the need went out.
      std::vector<std::int64_t> sent;
      std::size_t counted = before;
      auto note = [&] {
        const auto reqs = api->requests();
        for (; counted < reqs.size(); ++counted) {
          std::string key = reqs[counted].name;
          if (key == "ReqQryTradingFee") key += reqs[counted].as<CKIRVQvexJQQryTradingFeeField>().ExchangeID;
          if (key == need.request) sent.push_back(clock.elapsed_ms());
        }
      };
      note();
      for (int i = 0; i < 2 * 600 && !(hub->chain().owed().empty() && hub->chain().awaited().empty()); ++i) {
        clock.advance_ms(500);
        hub->chain().tick();
        settle();
        note();
      }
      EXPECT_TRUE(hub->chain().owed().empty());
      EXPECT_TRUE(hub->chain().awaited().empty());
      // Its pace.
      ASSERT_GE(sent.size(), 2u);
      for (std::size_t k = 1; k < sent.size(); ++k) {
        const std::int64_t gap = sent[k] - sent[k - 1];
        EXPECT_GE(gap, 1000) << "try " << k + 1;
        if (k > 4 || sent[k - 1] - sent[0] >= 20000) {
          EXPECT_GE(gap, 30000) << "try " << k + 1;
        }
        EXPECT_LE(gap, 30000 + 500) << "try " << k + 1;
      }
      // Its answer ran its step once (its message with lparam 0, or with
      // kAnswerPassed after the chain went on past it).
      int answers = 0;
      for (const Posted& m : dispatched)
        if (m.message == need.message && m.wparam == need.wparam && (m.lparam == 0 || m.lparam == kAnswerPassed))
          ++answers;
      EXPECT_EQ(answers, 1);
      // Each other query of the chain once, the chain to its end once.
      const Q all = queries();
      const Q since(all.begin() + static_cast<std::ptrdiff_t>(before_q), all.end());
      std::map<std::string, int> times;
      for (const auto& q : since) ++times[q];
      for (const auto& [q, n] : times) {
        if (q != need.query) {
          EXPECT_EQ(n, 1) << q;
        }
      }
      if (need.phase == Phase::kLogin) {
        EXPECT_EQ(times.size(), 9u) << testing::PrintToString(since);
        // Positions that come after the chain went on past them send the
        // position contracts round once more, for the keys they bring.
        const bool late_positions =
            need.message == WM_POSITIONS_READY &&
            std::count(dispatched.begin(), dispatched.end(), Posted{WM_POSITIONS_READY, 0, kAnswerPassed}) == 1;
        EXPECT_EQ(std::count(target.calls.begin(), target.calls.end(), "position contracts"), late_positions ? 2 : 1);
        EXPECT_GE(std::count(target.calls.begin(), target.calls.end(), "fill lists"), 1);
      }
      EXPECT_EQ(ctx.query_busy.load(), 0);
      EXPECT_TRUE(target.boxes.empty());
      (void)t0;
    }
  }
}

std::string paced_need_name(const ::testing::TestParamInfo<PacedNeed>& i) {
  const char* phases[] = {"AtTheLogin", "AtARefresh", "AfterATransfer"};
  return std::string(i.param.query).substr(3) + phases[static_cast<int>(i.param.phase)];
}

INSTANTIATE_TEST_SUITE_P(
    ChainTest, NeedAtItsPace,
    ::testing::Values(
        PacedNeed{"ReqQryShareholderAccount", "QryShareholderAccount", WM_SHAREHOLDERS_READY, 0, Phase::kLogin},
        PacedNeed{"ReqQryTradingAccount", "QryTradingAccount", WM_FUNDS_READY, 0, Phase::kLogin},
        PacedNeed{"ReqQryPosition", "QryPosition", WM_POSITIONS_READY, 0, Phase::kLogin},
        PacedNeed{"ReqQryCombPosDetail", "QryCombPosDetail", WM_COMB_POSITIONS_READY, 0, Phase::kLogin},
        PacedNeed{"ReqQryOrder", "QryOrder", WM_ORDERS_READY, 0, Phase::kLogin},
        PacedNeed{"ReqQryTrade", "QryTrade", WM_TRADES_READY, 0, Phase::kLogin},
        PacedNeed{"ReqQryInvestorTradingFee", "QryInvestorTradingFee", WM_INVESTOR_FEES_READY, 0, Phase::kLogin},
        PacedNeed{"ReqQryTradingFee1", "QryTradingFee1", WM_TRADING_FEES_READY, 1, Phase::kLogin},
        PacedNeed{"ReqQryTradingFee2", "QryTradingFee2", WM_TRADING_FEES_READY, 2, Phase::kLogin},
        PacedNeed{"ReqQryTradingAccount", "QryTradingAccount", WM_FUNDS_READY, 0, Phase::kRefresh},
        PacedNeed{"ReqQryPosition", "QryPosition", WM_POSITIONS_READY, 0, Phase::kRefresh},
        PacedNeed{"ReqQryTradingAccount", "QryTradingAccount", WM_FUNDS_READY, 0, Phase::kTransfer}),
    paced_need_name);

TEST_F(ChainTest, RefusedQueriesShowTheirBoxAndNeverLeaveTheBusyFlagSet) {
  make_hub(1, 0);
  api->logged_in = false;  // the fake refuses every query with -1
  ctx.query_busy = 1;
  EXPECT_EQ(hub->chain().QueryFunds(), -1);
  EXPECT_EQ(ctx.query_busy.load(), 0);
  ctx.query_busy = 1;
  hub->chain().QueryPositions();
  EXPECT_EQ(ctx.query_busy.load(), 0);
  ASSERT_EQ(target.boxes.size(), 3u);
  EXPECT_EQ(target.boxes[0], "20261214 10:00:00,登录失败[查询资金出错]，请重新登录！\r\n");
  EXPECT_NE(target.boxes[1].find("[查询持仓出错]"), std::string::npos);
  EXPECT_NE(target.boxes[2].find("[查询组合持仓出错]"), std::string::npos);
  EXPECT_TRUE(hub->chain().awaited().empty());

  // Logged out: nothing is sent and the funds query gives the last result.
  ctx.state->m_bLoggedIn = 0;
  const size_t before = api->request_count();
  hub->dispatch(WM_LOGIN_DONE, 1, 0);
  hub->chain().QueryPositions();
  EXPECT_EQ(hub->chain().QueryFunds(), -1);
  EXPECT_EQ(api->request_count(), before);
  EXPECT_EQ(ctx.query_busy.load(), 0);
}

// A fill's refresh whose funds query an outage costs in one of four ways:
// once the link is back the chain makes it again by itself, without a box,
// and its answer goes on to the positions, so the funds pane and the sell
// panel's maximum agree with the front without another refresh. While the
// outage lasts nothing goes out and nothing is shown again.
TEST_F(ChainTest, AQueryTheOutageCostIsMadeAgainOnceTheLinkIsBack) {
  enum Hit { kRefused, kLoggedOut, kCut, kLostThenRefused };
  struct {
    Hit hit;
    const char* what;
    std::size_t boxes;
  } cases[] = {{kRefused, "refused while the query link is down", 1},
               {kLoggedOut, "not sent while the trading link is down", 0},
               {kCut, "its answer cut off by the lost connection", 0},
               {kLostThenRefused, "its answer lost, the second try refused", 0}};
  make_hub(1, 0);
  start_chain();
  target.panels[2] = {"10000001", GBK("平仓"), false};
  const std::string funds_pane = strf("frame %u 0 0", WM_FUNDS_READY - kWmUser);
  auto frames = [&] { return std::count(target.calls.begin(), target.calls.end(), funds_pane); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    target.boxes.clear();
    target.max_q[2] = -1;
    const auto frames_before = frames();
    auto down = [&] {
      api->logged_in = false;
      if (c.hit == kLoggedOut) ctx.state->m_bLoggedIn = 0;
    };
    if (c.hit == kCut) threes.emplace("ReqQryTradingAccount", Three::after_drop);
    if (c.hit == kLostThenRefused) lose.insert("ReqQryTradingAccount");
    if (c.hit == kRefused || c.hit == kLoggedOut) down();
    hub->dispatch(WM_ORDER_CHANGED, 0, 0);
    hub->chain().QueryFunds();  // the funds-refresh thread's
    settle();
    if (c.hit == kCut || c.hit == kLostThenRefused) down();
    if (c.hit == kLostThenRefused) lose_after_timeouts(1);
    EXPECT_EQ(hub->chain().owed(), std::vector<unsigned>{WM_FUNDS_READY});
    const std::size_t sent = api->request_count();
    for (int i = 0; i < 3; ++i) {
      clock.advance_ms(1000);
      hub->chain().tick();
      settle();
    }
    EXPECT_EQ(api->request_count(), sent);
    EXPECT_EQ(frames(), frames_before);
    EXPECT_EQ(ctx.query_busy.load(), 0);

    // The link is back; the front holds the lot bought meanwhile.
    CKIRVQvexJQPositionField p{};
    set_field(p.InvestorID, "U12345678901");
    set_field(p.SecurityID, "10000001");
    p.ExchangeID = '1';
    p.PosiDirection = '2';
    p.TodayPos = 1;
    position_rows = {p};
    if (c.hit == kCut) {
      ASSERT_NO_FATAL_FAILURE(link_back());
    }
    api->logged_in = true;
    ctx.state->m_bLoggedIn = 1;
    clock.advance_ms(1000);
    hub->chain().tick();
    settle();
    position_rows.clear();
    Q all = queries();
    EXPECT_EQ(Q(all.begin() + (all.size() - 3), all.end()), (Q{"QryTradingAccount", "QryPosition", "QryCombPosDetail"}));
    EXPECT_TRUE(hub->chain().owed().empty());
    EXPECT_TRUE(hub->chain().awaited().empty());
    EXPECT_EQ(frames(), frames_before + 1);
    EXPECT_EQ(target.max_q[2], 1);
    EXPECT_EQ(target.boxes.size(), c.boxes);
    EXPECT_EQ(ctx.query_busy.load(), 0);
  }
}

// Error 3 is the trader API's own only after OnFrontDisconnected (the query
// its lost connection cut off, owed until the link is back). On a live link
// it is the front's answer or the cut of the query link alone, which nothing
// tells apart: a front answering 3 to every query for five minutes gets
// each need asked again at its pace for as long as it lasts (the quick
// tries 1, 2 and 3 s apart, then every 30 s), the chain going on past each
// once its quick tries are spent; no box. Once it answers again, every
// need is answered within the spaced pace and a tick: the lists filled,
// the position contracts started once, nothing owed. Prints the queries a
// minute.
TEST_F(ChainTest, AFrontAnsweringThreeToEverythingIsAskedAtItsPaceForAsLongAsItLasts) {
  const std::vector<std::int64_t> quick = {1000, 2000, 3000};
  const std::int64_t spaced = 30000, tick = 500;
  make_hub(1, 1);
  const std::vector<std::string> chain = {"ReqQryShareholderAccount", "ReqQryTradingAccount", "ReqQryPosition",
                                          "ReqQryCombPosDetail",      "ReqQryOrder",          "ReqQryTrade",
                                          "ReqQryInvestorTradingFee", "ReqQryTradingFee1",    "ReqQryTradingFee2"};
  bool answering = false;
  for (const auto& r : chain) script[r] = [&answering](int, std::int64_t) { return answering ? Try::answer : Try::three; };
  // When each query went out, by name.
  std::map<std::string, std::vector<std::int64_t>> times;
  std::size_t counted = 0;
  auto note_sent = [&] {
    const Q all = queries();
    for (; counted < all.size(); ++counted) times[all[counted]].push_back(clock.elapsed_ms());
  };
  auto ticks = [&](std::int64_t ms) {
    for (std::int64_t t = 0; t < ms; t += tick) {
      clock.advance_ms(tick);
      hub->chain().tick();
      settle();
      note_sent();
    }
  };
  start_chain();
  note_sent();
  ticks(5 * 60000);
  std::size_t total = 0;
  for (const auto& [name, ts] : times) {
    SCOPED_TRACE(name);
    total += ts.size();
    ASSERT_GE(ts.size(), 5u);
    for (std::size_t k = 1; k < ts.size(); ++k) {
      const std::int64_t gap = ts[k] - ts[k - 1];
      const std::int64_t want = k <= quick.size() ? quick[k - 1] : spaced;
      EXPECT_GE(gap, want) << "try " << k + 1;
      EXPECT_LE(gap, want + tick) << "try " << k + 1;
    }
    // Asked till the end.
    EXPECT_GE(ts.back(), clock.elapsed_ms() - spaced - tick);
  }
  std::printf("a front answering 3 to everything for 5 minutes: %zu queries, %.1f a minute over the last 4\n", total,
              [&] {
                std::size_t late = 0;
                for (const auto& [name, ts] : times)
                  late += static_cast<std::size_t>(std::count_if(ts.begin(), ts.end(), [&](std::int64_t t) {
                    return t >= clock.elapsed_ms() - 4 * 60000;
                  }));
                return late / 4.0;
              }());
  EXPECT_EQ(std::count(target.calls.begin(), target.calls.end(), "position contracts"), 1);
  EXPECT_TRUE(target.boxes.empty());

  // It answers again.
  answering = true;
  const std::int64_t back = clock.elapsed_ms();
  while (clock.elapsed_ms() - back < spaced + tick &&
         !(hub->chain().owed().empty() && hub->chain().awaited().empty()))
    ticks(tick);
  EXPECT_TRUE(hub->chain().owed().empty());
  EXPECT_TRUE(hub->chain().awaited().empty());
  std::printf("after it answers again, every need answered in %.1f s\n", (clock.elapsed_ms() - back) / 1000.0);
  // Once more for the positions that came after the chain went on past them.
  EXPECT_EQ(std::count(target.calls.begin(), target.calls.end(), "position contracts"), 2);
  EXPECT_GE(std::count(target.calls.begin(), target.calls.end(), "fill lists"), 2);
  EXPECT_EQ(ctx.query_busy.load(), 0);
  EXPECT_TRUE(target.boxes.empty());
}

// A 3 just before OnFrontDisconnected, after it (the trader API's close of
// the query the drop cut off), or of the query link alone: the query is
// owed once it turns out the link is down (its try after the 3 refused, or
// at once after the drop), nothing goes out while it is, and once the link
// is back each owed query is made again, once.
TEST_F(ChainTest, AnErrorThreeIsOwedWhenTheLinkTurnsOutLost) {
  const Q funds_positions = {"QryTradingAccount", "QryPosition", "QryCombPosDetail"};
  const struct {
    const char* what;
    Three when;
    std::vector<unsigned> owed;
    Q again;  // asked once the link is back
  } cases[] = {{"just before the drop", Three::before_drop, {WM_FUNDS_READY}, funds_positions},
               {"after the drop", Three::after_drop, {WM_FUNDS_READY}, funds_positions},
               {"the query link alone", Three::query_link_drop, {WM_FUNDS_READY}, funds_positions}};
  make_hub(1, 0);
  start_chain();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    target.boxes.clear();
    threes.emplace("ReqQryTradingAccount", c.when);
    hub->dispatch(WM_ORDER_CHANGED, 0, 0);
    hub->chain().QueryFunds();
    settle();
    const std::size_t sent = api->request_count();
    a_minute_of_ticks();
    EXPECT_EQ(api->request_count(), sent);  // nothing while the link is down
    EXPECT_EQ(hub->chain().owed(), c.owed);
    if (c.when == Three::query_link_drop) {
      api->logged_in = true;  // the trading link never dropped
    } else {
      ASSERT_NO_FATAL_FAILURE(link_back());
    }
    clock.advance_ms(1000);
    hub->chain().tick();
    settle();
    const Q all = queries();
    EXPECT_EQ(Q(all.end() - static_cast<std::ptrdiff_t>(c.again.size()), all.end()), c.again);
    EXPECT_EQ(api->request_count(), sent + c.again.size());
    a_minute_of_ticks();
    EXPECT_EQ(api->request_count(), sent + c.again.size());
    EXPECT_TRUE(hub->chain().owed().empty());
    EXPECT_EQ(ctx.query_busy.load(), 0);
    EXPECT_TRUE(target.boxes.empty());
  }
}

// The query link alone drops at a query of the login's chain: the trader API
// closes the query with 3 and the trading link stands. Whenever the window
// thread gets to the 3 (the link still down, or back already) and though
// the query made again is cut once more, the query is made again until it
// is answered, and each step runs once: the chain goes on in order to the
// position contracts, the lists filled once, no box. Only the cut query is
// made again (the combination positions beside the positions were answered).
TEST_F(ChainTest, AQueryCutByTheQueryLinkIsMadeAgainWheneverTheWindowThreadGetsToItsThree) {
  // The chain's steps, each with what it sends.
  const std::vector<Q> chain = {{"QryShareholderAccount"}, {"QryTradingAccount"}, {"QryPosition", "QryCombPosDetail"},
                                {"QryOrder"},              {"QryTrade"},          {"QryInvestorTradingFee"},
                                {"QryTradingFee1"},        {"QryTradingFee2"}};
  const struct {
    const char* request;
    const char* query;
  } at[] = {{"ReqQryShareholderAccount", "QryShareholderAccount"},
            {"ReqQryTradingAccount", "QryTradingAccount"},
            {"ReqQryPosition", "QryPosition"},
            {"ReqQryOrder", "QryOrder"},
            {"ReqQryTrade", "QryTrade"},
            {"ReqQryInvestorTradingFee", "QryInvestorTradingFee"},
            {"ReqQryTradingFee1", "QryTradingFee1"},
            {"ReqQryTradingFee2", "QryTradingFee2"}};
  enum When { kWhileDown, kAfterBack, kAfterBackCutAgain };
  const struct {
    When when;
    const char* what;
  } whens[] = {{kWhileDown, "the 3 handled while the link is down"},
               {kAfterBack, "the 3 handled after the link is back"},
               {kAfterBackCutAgain, "the 3 handled after the link is back, the query made again cut again"}};
  for (const auto& a : at) {
    for (const auto& w : whens) {
      SCOPED_TRACE(std::string(a.request) + ": " + w.what);
      target.calls.clear();
      target.boxes.clear();
      threes.clear();
      make_hub(1, 1);
      threes.emplace(a.request, w.when == kWhileDown ? Three::query_link_drop : Three::query_link_drop_late);
      if (w.when == kAfterBackCutAgain) threes.emplace(a.request, Three::query_link_drop_late);
      const std::size_t before = queries().size();
      start_chain();
      if (w.when == kWhileDown) {
        const std::size_t sent = api->request_count();
        a_minute_of_ticks();
        EXPECT_EQ(api->request_count(), sent);  // nothing while the link is down
        EXPECT_EQ(hub->chain().owed().size(), 1u);
        api->logged_in = true;
      }
      a_minute_of_ticks();
      Q want;
      for (const Q& step : chain) {
        want.insert(want.end(), step.begin(), step.end());
        if (step.front() != a.query) continue;
        const int cuts = w.when == kAfterBackCutAgain ? 2 : 1;
        for (int k = 0; k < cuts; ++k) want.push_back(a.query);
      }
      const Q all = queries();
      EXPECT_EQ(Q(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), want);
      EXPECT_EQ(std::count(target.calls.begin(), target.calls.end(), "fill lists"), 1);
      EXPECT_EQ(std::count(target.calls.begin(), target.calls.end(), "position contracts"), 1);
      EXPECT_TRUE(hub->chain().owed().empty());
      EXPECT_TRUE(hub->chain().awaited().empty());
      EXPECT_EQ(ctx.query_busy.load(), 0);
      EXPECT_TRUE(target.boxes.empty());
    }
  }
}

// A fill's refresh whose funds query and the chain's position query of the
// refresh before are both cut off by the trading link's drop: both are owed,
// and once the link is back each is made once, funds first. The funds
// answer's step asks the positions when they are due (however late that
// answer comes); when they are not (the funds dialog closed meanwhile), the
// owed position query still goes out by itself.
TEST_F(ChainTest, QueriesOwedTogetherAreEachMadeOnce) {
  const struct {
    const char* what;
    bool positions_due;
  } cases[] = {{"positions due after the funds", true}, {"positions not due after the funds", false}};
  make_hub(1, 0);
  start_chain();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lose.insert("ReqQryPosition");
    hub->dispatch(WM_ORDER_CHANGED, 0, 0);
    hub->chain().QueryFunds();
    settle();
    lose.insert("ReqQryTradingAccount");
    hub->chain().QueryFunds();  // the next fill's
    settle();
    ASSERT_EQ(hub->chain().awaited(), (std::vector<unsigned>{WM_FUNDS_READY, WM_POSITIONS_READY}));
    ctx.positions_due = c.positions_due ? 1 : 0;
    // The drop: the trader API closes both with 3 after OnFrontDisconnected.
    api->logged_in = false;
    const int funds_id = api->requests("ReqQryTradingAccount").back().request_id;
    const int positions_id = api->requests("ReqQryPosition").back().request_id;
    api->deliver([funds_id, positions_id](CKIRVQvexJQTraderSpi& s) {
      CKIRVQvexJQRspInfoField info{};
      info.ErrorID = 3;
      s.OnFrontDisconnected(-4);
      s.OnRspQryPosition(nullptr, &info, positions_id, true);
      s.OnRspQryTradingAccount(nullptr, &info, funds_id, true);
    });
    settle();
    EXPECT_EQ(hub->chain().owed(), (std::vector<unsigned>{WM_FUNDS_READY, WM_POSITIONS_READY}));
    const std::size_t sent = queries().size();
    ASSERT_NO_FATAL_FAILURE(link_back());
    // A slow front: the timer fires twice before the first answer comes.
    for (int i = 0; i < 2; ++i) {
      clock.advance_ms(1000);
      hub->chain().tick();
    }
    settle();
    a_minute_of_ticks();
    const Q all = queries();
    // The combination positions were answered: they go out again only with
    // the positions the funds step asks.
    EXPECT_EQ(Q(all.begin() + static_cast<std::ptrdiff_t>(sent), all.end()),
              (c.positions_due ? Q{"QryTradingAccount", "QryPosition", "QryCombPosDetail"}
                               : Q{"QryTradingAccount", "QryPosition"}));
    EXPECT_TRUE(hub->chain().owed().empty());
    EXPECT_TRUE(hub->chain().awaited().empty());
    EXPECT_EQ(ctx.query_busy.load(), 0);
  }
}

// A 3 to one query while another of the same answer is on its way (a
// refresh's funds query beside the chain's; a login's shareholder query
// beside the view's first): the answer of that other one is what the step
// waits for, sent before the 3 or after it, coming 200 ms or 1.5 s after the
// 3. Nothing is asked a third time, and the step runs once.
TEST_F(ChainTest, AThreeBesideAQueryOfTheSameAnswerOnItsWayAsksNothingMoreAndStepsOnce) {
  const std::string funds_pane = strf("frame %u 0 0", WM_FUNDS_READY - kWmUser);
  for (const char* request : {"ReqQryTradingAccount", "ReqQryShareholderAccount"}) {
    for (const bool other_first : {true, false}) {
      for (const int delay_ms : {200, 1500}) {
        SCOPED_TRACE(strf("%s, the other sent %s the 3, answered %d ms after it", request,
                          other_first ? "before" : "after", delay_ms));
        const bool funds = std::string(request) == "ReqQryTradingAccount";
        make_hub(1, 0);
        start_chain();
        target.calls.clear();
        const std::size_t before = queries().size();
        // The chain's own query, and the other: a refresh's, a login's.
        auto chain_query = [&] {
          if (funds)
            hub->dispatch(WM_SHAREHOLDERS_READY, 0, 0);
          else
            hub->chain().start();
        };
        auto other_query = [&] {
          if (funds)
            hub->chain().QueryFunds();
          else
            hub->dispatch(WM_LOGIN_DONE, kLoginFirst, 0);
        };
        lose.insert(request);
        lose.insert(request);
        if (other_first) other_query();
        chain_query();
        settle();
        const auto sent = api->requests(request);
        ASSERT_GE(sent.size(), other_first ? 2u : 1u);
        end_by_hand(request, sent.back().request_id, 3);  // the chain's, on a live link
        if (!other_first) {
          other_query();
          settle();
        }
        const int other_id = other_first ? sent[sent.size() - 2].request_id : api->requests(request).back().request_id;
        for (int t = 0; t < delay_ms; t += 100) {
          clock.advance_ms(100);
          hub->chain().tick();
          settle();
        }
        end_by_hand(request, other_id);
        a_minute_of_ticks();
        const Q all = queries();
        const Q since(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        const std::string q = std::string(request).substr(3);
        EXPECT_EQ(std::count(since.begin(), since.end(), q), 2) << testing::PrintToString(since);
        if (funds) {
          EXPECT_EQ(std::count(target.calls.begin(), target.calls.end(), funds_pane), 1);
          EXPECT_EQ(std::count(since.begin(), since.end(), "QryPosition"), 1);
        } else {
          EXPECT_EQ(std::count(since.begin(), since.end(), "QryTradingAccount"), 1);
        }
        EXPECT_TRUE(hub->chain().owed().empty());
        EXPECT_TRUE(hub->chain().awaited().empty());
        EXPECT_EQ(ctx.query_busy.load(), 0);
      }
    }
  }
}

// A front that answers no funds query on a link that stands, while the
// funds are asked again and again (a fill's refresh each time, and the
// ledger's own tries): the ledger keeps a few of them on their way and
// forgets the rest within its bound. The first answer the front gives at
// last, of the newest query or of one kept, runs the step once; the others'
// answers run none.
TEST_F(ChainTest, AFrontThatAnswersNothingDoesNotGrowTheLedgerWithoutEnd) {
  const std::string funds_pane = strf("frame %u 0 0", WM_FUNDS_READY - kWmUser);
  for (const bool newest : {true, false}) {
    SCOPED_TRACE(newest ? "the newest answered first" : "the oldest kept answered first");
    make_hub(1, 0);
    start_chain();
    script["ReqQryTradingAccount"] = [](int, std::int64_t) { return Try::lose; };
    const std::size_t from = api->requests("ReqQryTradingAccount").size();
    // Past the bound once; the order of the answers needs no more.
    const int rounds = newest ? static_cast<int>(QueryLedger::kLateKept) + 100 : 10;
    for (int i = 0; i < rounds; ++i) {
      hub->chain().QueryFunds();
      clock.advance_ms(5000);
      hub->chain().tick();
      if (i % 64 == 0) settle();  // (the front loses them all: seen now or later alike)
    }
    settle();
    EXPECT_LE(ctx.queries.held(), QueryLedger::kTriesKept + QueryLedger::kLateKept);
    script.clear();
    const auto frames = std::count(target.calls.begin(), target.calls.end(), funds_pane);
    auto sent = api->requests("ReqQryTradingAccount");
    const std::size_t first = newest ? sent.size() - 1 : sent.size() - QueryLedger::kTriesKept;
    end_by_hand("ReqQryTradingAccount", sent[first].request_id);
    EXPECT_EQ(std::count(target.calls.begin(), target.calls.end(), funds_pane), frames + 1);
    std::vector<int> others;
    for (std::size_t i = from; i < sent.size(); ++i)
      if (i != first) others.push_back(sent[i].request_id);
    api->deliver([others](CKIRVQvexJQTraderSpi& s) {
      for (int id : others) s.OnRspQryTradingAccount(nullptr, nullptr, id, true);
    });
    settle();
    EXPECT_EQ(std::count(target.calls.begin(), target.calls.end(), funds_pane), frames + 1);
    clock.advance_ms(QueryLedger::kSpacedMs);
    hub->chain().tick();
    settle();
    EXPECT_TRUE(hub->chain().owed().empty());
    EXPECT_TRUE(hub->chain().awaited().empty());
    EXPECT_EQ(ctx.queries.held(), 0u);
  }
}

// The combination-position query, which no step waits for, cut by the
// trading link's drop or by the query link alone (the window thread getting
// to its 3 with the link still down, or back already): made again, once,
// when the link takes it, though the positions beside it were answered.
TEST_F(ChainTest, ACombinationPositionQueryTheLinkCutIsMadeAgain) {
  const struct {
    Three how;
    const char* what;
  } cases[] = {{Three::after_drop, "the trading link dropped"},
               {Three::query_link_drop, "the query link alone, its 3 handled while it is down"},
               {Three::query_link_drop_late, "the query link alone, its 3 handled after it is back"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    threes.clear();
    make_hub(1, 0);
    const std::size_t before = api->requests("ReqQryCombPosDetail").size();
    threes.emplace("ReqQryCombPosDetail", c.how);
    start_chain();
    EXPECT_EQ(api->requests("ReqQryCombPosDetail").size(), before + 1);
    if (c.how == Three::after_drop) {
      // (and the orders the positions' step asked after the drop)
      const auto owed = hub->chain().owed();
      EXPECT_NE(std::find(owed.begin(), owed.end(), WM_COMB_POSITIONS_READY), owed.end());
      ASSERT_NO_FATAL_FAILURE(link_back());
    }
    api->logged_in = true;
    a_minute_of_ticks();
    EXPECT_EQ(api->requests("ReqQryCombPosDetail").size(), before + 2);
    EXPECT_TRUE(hub->chain().owed().empty());
    EXPECT_TRUE(hub->chain().awaited().empty());
  }
}

// Only the position query is refused; the combination query goes out and
// its answer would clear the flag, but the chain must not rely on it.
struct PositionRefusingApi : FakeTraderApi {
  int ReqQryPosition(const CKIRVQvexJQQryPositionField*, int) override { return -1; }
};

TEST_F(ChainTest, ARefusedPositionQueryAloneClearsTheBusyFlag) {
  make_hub(1, 0);
  auto owned = std::make_unique<PositionRefusingApi>();
  PositionRefusingApi* refusing = owned.get();
  factory.made.push_back(std::move(owned));
  refusing->logged_in = true;
  ctx.trader_factory = [refusing](const char*, bool) { return refusing; };
  TdCreateApi(ctx);
  ctx.query_busy = 1;
  hub->chain().QueryPositions();
  EXPECT_EQ(ctx.query_busy.load(), 0);
  EXPECT_EQ(refusing->requests("ReqQryCombPosDetail").size(), 1u);
  ASSERT_EQ(target.boxes.size(), 1u);
  EXPECT_NE(target.boxes[0].find("[查询持仓出错]"), std::string::npos);
  EXPECT_EQ(hub->chain().awaited(), std::vector<unsigned>{WM_COMB_POSITIONS_READY});
  EXPECT_EQ(hub->chain().owed(), std::vector<unsigned>{WM_POSITIONS_READY});
}

TEST_F(ChainTest, FundsQueryFromAWorkerThreadHandsItsBoxOver) {
  make_hub(1, 0);
  api->logged_in = false;
  // The funds-refresh thread's refused query: the box is handed to the
  // target (which shows it on the GUI thread) and the worker goes on.
  int result = 0;
  std::thread worker([&] { result = hub->chain().QueryFunds(); });
  worker.join();
  EXPECT_EQ(result, -1);
  ASSERT_EQ(target.boxes.size(), 1u);
  EXPECT_TRUE(target.calls.empty());
}

TEST_F(ChainTest, MessagesReachTheirTargets) {
  make_hub(1, 0);
  target.open.insert(DeskWindow::Funds);
  struct {
    unsigned msg;
    std::uintptr_t w;
    std::intptr_t l;
    const char* call;
  } cases[] = {
      {WM_ORDER_LIST_ACTION, 4, 0, "list action 4"},
      {WM_SEND_ORDER, 0, 0, "entry 125 0 0"},
      {WM_SPEAK_ALARM, 2, 0, "entry 147 2 0"},
      // The lparam of a message outside the query chain is its own (here the
      // reason a panel is selected), whatever value a chain answer's has.
      {WM_SELECT_SIDE, kSelectBuyPanel, kAnswerCut, "entry 101 2 1"},
      {WM_SELECT_SIDE, kSelectSellPanel, kAnswerThree, "entry 101 1 2"},
      {WM_SECURITIES_READY, 0, 0, "names"},
      {WM_LOCK_SCREEN, 0, 0, "frame 134 0 0"},
      {WM_SHOW_STATUS, 2, 3, "frame 111 1 0"},
      {WM_RECONNECTED, 1, 0, "trader login"},
      {WM_RECONNECTED, 2, 0, "md login"},
      {WM_RECONNECTED, 3, 0, "resubscribe"},
      {WM_OPEN_QUOTE, 0, 0, "save focus"},
      {WM_OPEN_FUNDS, 0, 0, "open 1"},
      {WM_QUOTE_DLG_CLOSED, 0, 0, "close 0"},
      {WM_OPEN_PARAMS, 0, 0, "params"},
      {WM_BATCH_ORDERS, 0, 0, "open 2"},
  };
  for (const auto& c : cases) {
    target.calls.clear();
    EXPECT_TRUE(hub->dispatch(c.msg, c.w, c.l));
    EXPECT_TRUE(target.called(c.call)) << c.msg - kWmUser << " " << c.call;
  }
  EXPECT_EQ(ctx.securities_loaded.load(), 1);
  EXPECT_FALSE(hub->dispatch(kWmUser + 99, 0, 0));

  hub->dispatch(WM_ZJLOG_DUE, 0, 0);
  hub->dispatch(WM_GPLOG_DUE, 0, 0);
  hub->dispatch(WM_ZHGPLOG_DUE, 0, 0);
  EXPECT_EQ(ctx.zj_due + ctx.gp_due + ctx.zhgp_due, 3);

  // While a batch file runs, neither the batch dialog nor the parameters open.
  target.running = true;
  target.calls.clear();
  hub->dispatch(WM_BATCH_ORDERS, 0, 0);
  hub->dispatch(WM_OPEN_PARAMS, 0, 0);
  EXPECT_TRUE(target.calls.empty());
  EXPECT_EQ(target.boxes, (std::vector<std::string>{"正在执行文件单处理!", "正在执行文件单处理，禁止修改参数!"}));

  // The export answer goes to the funds dialog only; closing the dialog ends
  // the positions that followed every funds answer.
  hub->dispatch(WM_ORDERS_READY, 1, 0);
  EXPECT_FALSE(target.called("fill lists"));
  ctx.positions_due = 1;
  hub->dispatch(WM_FUNDS_DLG_CLOSED, 0, 0);
  EXPECT_EQ(ctx.positions_due.load(), 0);
  hub->dispatch(WM_ORDERS_READY, 1, 0);  // no dialog now: an ordinary answer
  EXPECT_TRUE(target.called("fill lists"));
}

// The funds dialog's export asks the orders through the chain; its answer
// goes to the dialog and ends the query, which is not asked again.
TEST_F(ChainTest, AnExportsAnswerEndsItsQuery) {
  make_hub(1, 0);
  start_chain();
  const Q before = queries();
  target.open.insert(DeskWindow::Funds);
  ctx.order_export = 1;
  hub->chain().QueryOrders();
  settle();
  EXPECT_TRUE(hub->chain().awaited().empty());
  ctx.order_export = 0;
  target.open.erase(DeskWindow::Funds);
  a_minute_of_ticks();
  const Q all = queries();
  EXPECT_EQ(Q(all.begin() + static_cast<std::ptrdiff_t>(before.size()), all.end()), (Q{"QryOrder"}));
}

TEST_F(ChainTest, TransferAnswersFromBeforeARelogInAreNotForwarded) {
  make_hub(1, 0);
  target.open.insert(DeskWindow::Funds);
  auto count = [&] { return target.forwarded.size(); };
  // No request of this login: dropped.
  hub->dispatch(WM_FUND_TRANSFER_DONE, 0, 0);
  EXPECT_EQ(count(), 0u);
  // A request, then its answer: forwarded once.
  hub->transfer_requested();
  hub->dispatch(WM_STOCK_TRANSFER_DONE, 0, 0);
  hub->dispatch(WM_STOCK_TRANSFER_DONE, 0, 0);
  EXPECT_EQ(count(), 1u);
  // A request, a re-login, then a (replayed) answer: dropped; a request of
  // the new login gets its own answer.
  hub->transfer_requested();
  hub->dispatch(WM_RECONNECTED, kReconnectedTrader, 0);
  hub->dispatch(WM_SHOW_STATUS, 2, 4);
  EXPECT_EQ(count(), 1u);
  hub->transfer_requested();
  hub->dispatch(WM_SHOW_STATUS, 2, 4);
  ASSERT_EQ(count(), 2u);
  EXPECT_EQ(target.forwarded[1].second, unsigned{WM_FUND_TRANSFER_FAILED});
  // The inquiry and detail answers are not transfer results and always pass.
  hub->dispatch(WM_STOCK_INQUIRY_DONE, 0, 0);
  hub->dispatch(WM_TRANSFER_DETAILS_READY, 0, 0);
  EXPECT_EQ(count(), 4u);
  // A fund transfer's end asks for the funds again, without the busy flag.
  const size_t before = api->request_count();
  hub->dispatch(WM_FUND_TRANSFER_DONE, 0, 0);
  EXPECT_EQ(api->request_count(), before + 1);
  EXPECT_EQ(ctx.query_busy.load(), 0);
}

// The spot-position inquiry's error comes as WM_STOCK_TRANSFER_FAILED with no
// transfer sent: it still reaches the transfer dialog's status line. A
// transfer's failure still ends that transfer, so its late success is dropped.
// The trading link's connections as the callbacks tell them ('C' connected,
// 'D' lost; the link was lost before each row), and when the window thread
// handles what they posted ('|': it handles all that waits). However late
// it gets to a connection's message, the desk logs in once per connection
// that stands, and not on a connection that has ended.
TEST_F(ChainTest, ALoginForEachConnectionThatStandsWhenTheWindowThreadGetsToIt) {
  const struct {
    const char* name;
    const char* story;
    int logins;
  } cases[] = {
      {"connected", "C|", 1},
      {"lost before the window thread got to it, and back", "CDC|", 1},
      {"lost twice before the window thread got to it", "CDCDC|", 1},
      {"lost before the window thread got to it, not back yet", "CD|", 0},
      {"each connection in its turn", "C|DC|DC|", 3},
      {"lost after the window thread logged in, back before its next turn", "C|DCDC|", 2},
  };
  make_hub(1, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api->deliver([](CKIRVQvexJQTraderSpi& s) { s.OnFrontDisconnected(-4); });
    ASSERT_TRUE(api->wait_idle());
    view.port.take();
    target.calls.clear();
    for (const char* e = c.story; *e != '\0'; ++e) {
      if (*e == 'C') api->deliver([](CKIRVQvexJQTraderSpi& s) { s.OnFrontConnected(); });
      if (*e == 'D') api->deliver([](CKIRVQvexJQTraderSpi& s) { s.OnFrontDisconnected(-4); });
      if (*e != '|') continue;
      ASSERT_TRUE(api->wait_idle());
      for (const auto& m : view.port.take())
        if (m.message == WM_RECONNECTED) hub->dispatch(m.message, m.wparam, m.lparam);
    }
    EXPECT_EQ(std::count(target.calls.begin(), target.calls.end(), "trader login"), c.logins);
  }
}

// The same for the market-data link, whose callbacks post on the calling
// thread.
TEST_F(ChainTest, AMarketDataLoginForEachConnectionThatStandsWhenTheWindowThreadGetsToIt) {
  const struct {
    const char* story;
    int logins;
  } cases[] = {{"C|", 1}, {"CDC|", 1}, {"CDCDC|", 1}, {"CD|", 0}, {"C|DC|DC|", 3}, {"C|DCDC|", 2}};
  make_hub(1, 0);
  ZQMSpi spi(ctx, ctx.md);
  spi.set_view(&view.port);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.story);
    spi.OnFrontDisconnected(-4);
    view.port.take();
    target.calls.clear();
    for (const char* e = c.story; *e != '\0'; ++e) {
      if (*e == 'C') spi.OnFrontConnected();
      if (*e == 'D') spi.OnFrontDisconnected(-4);
      if (*e != '|') continue;
      for (const auto& m : view.port.take())
        if (m.message == WM_RECONNECTED) hub->dispatch(m.message, m.wparam, m.lparam);
    }
    EXPECT_EQ(std::count(target.calls.begin(), target.calls.end(), "md login"), c.logins);
  }
}

TEST_F(ChainTest, ASpotInquiryErrorReachesTheDialogWithNoTransferPending) {
  make_hub(1, 0);
  target.open.insert(DeskWindow::Funds);
  hub->dispatch(WM_STOCK_TRANSFER_FAILED, 0, 0);
  ASSERT_EQ(target.forwarded.size(), 1u);
  EXPECT_EQ(target.forwarded[0].second, unsigned{WM_STOCK_TRANSFER_FAILED});
  hub->transfer_requested();
  hub->dispatch(WM_STOCK_TRANSFER_FAILED, 0, 0);
  hub->dispatch(WM_STOCK_TRANSFER_DONE, 0, 0);
  ASSERT_EQ(target.forwarded.size(), 2u);
  EXPECT_EQ(target.forwarded[1].second, unsigned{WM_STOCK_TRANSFER_FAILED});
}

struct NoPort : OrderListPort {
  int cancel(const Order&, const CancelSight&) override { return 0; }
  void post_list_action(int) override {}
  void request_funds_refresh() override {}
  bool cancel_list_has_focus() const override { return false; }
  void focus_cancel_list() override {}
  std::string code_text(int) const override { return {}; }
  void set_code_text(int, const std::string&) override {}
  void focus_control(int) override {}
};

TEST_F(ChainTest, TheOrderAnswerFillsBothListsNewestFirst) {
  NoPort port;
  COrderLists lists(ctx.orders, ctx.securities, port);
  lists.set_limits({2, 10});
  target.on_fill = [&] { lists.OnOrdersReady(); };
  const char statuses[] = {'1', '3', '2', '1'};
  for (int i = 0; i < 4; ++i) {
    CKIRVQvexJQOrderField o{};
    o.ExchangeID = '2';
    set_field(o.OrderSysID, strf("770000%06d", i + 1));
    set_field(o.SecurityID, "90001234");
    o.OrderStatus = statuses[i];
    o.Direction = '0';
    o.VolumeTotalOriginal = 5;
    o.VolumeTraded = statuses[i] == '3' ? 5 : statuses[i] == '2' ? 1 : 0;
    order_rows.push_back(o);
  }
  make_hub(1, 0);
  start_chain();
  ASSERT_TRUE(target.called("fill lists"));
  // The newest cdxssl + 1 go through the row refresh at the bottom: 4 and 3
  // take the two rows, 2 has ended and goes to the trade list; 1 waits.
  std::vector<std::string> cancel_numbers, trade_numbers;
  for (const auto& r : lists.rows(kCancelList)) cancel_numbers.push_back(r.cells[kCcNumber]);
  for (const auto& r : lists.rows(kTradeList)) trade_numbers.push_back(r.cells[kTcNumber]);
  EXPECT_EQ(cancel_numbers, (std::vector<std::string>{"4", "3"}));
  EXPECT_EQ(trade_numbers, (std::vector<std::string>{"3", "2"}));
  EXPECT_EQ(lists.sz_prefix(), "770000");
  ASSERT_EQ(lists.overflow().size(), 1u);
  EXPECT_EQ(lists.overflow()[0].second, "770000000001");
}

TEST_F(ChainTest, CloseQuantityOfThePanelWhoseCodeAndCloseMatch) {
  make_hub(1, 0);
  ctx.config.mcgdsl = 2;
  ctx.config.mcslts = 1;
  ctx.config.mrgdsl = 0;
  ctx.config.mrslts = 1;
  CKIRVQvexJQPositionField p{};
  set_field(p.SecurityID, "10000001");
  p.PosiDirection = '2';
  p.HistoryPos = 3;
  p.TodayPos = 2;
  p.HistoryPosFrozen = 1;
  p.TodayPosFrozen = 1;
  target.panels[2] = {"10000001", GBK("平仓"), false};
  target.panels[1] = {"10000001", GBK("平仓"), false};
  hub->UpdateCloseQuantity(p);
  EXPECT_EQ(target.max_q[2], 3);
  EXPECT_EQ(target.qty[2], 2);
  EXPECT_EQ(target.max_q[1], -1);  // a long position closes on the sell side only

  p.PosiDirection = '3';
  target.panels[1].quantity_typed = true;
  hub->UpdateCloseQuantity(p);
  EXPECT_EQ(target.max_q[1], 3);
  EXPECT_EQ(target.qty[1], -1);  // typed by the investor: kept

  target.panels[2] = {"10000001", GBK("开仓"), false};
  target.max_q[2] = -1;
  p.PosiDirection = '2';
  hub->UpdateCloseQuantity(p);
  EXPECT_EQ(target.max_q[2], -1);
}

}  // namespace
}  // namespace orv::desk::ui
