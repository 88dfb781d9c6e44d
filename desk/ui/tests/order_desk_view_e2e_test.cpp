// The order desk against the real trader API library and the loopback
// trading and market-data fronts: a code typed by keyboard shows the front's
// quote, and an order entered and sent with the keyboard is filled; a
// trading front that drops at any point of the desk's login again has the
// desk back, and its loss told, once it returns.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "desk_bind.h"
#include "desk_util.h"
#include "dialog_script.h"
#include "event_pump.h"
#include "frame_logic.h"
#include "gbk.h"
#include "mdfront.h"
#include "order_desk_view.h"
#include "query_chain.h"
#include "queryfront.h"
#include "qvex_records.h"
#include "recording_port.h"
#include "refusal_noting_api.h"
#include "tradefront.h"
#include "trader_adapter.h"
#include "window_port.h"

namespace desk {
namespace {

using namespace orv::desk;
using namespace orv::desk::testkit;

bool pump_until(const std::function<bool()>& f, int ms = 60000) { return testing::pump_events_until(f, ms); }

void press(QWidget* w, Qt::Key k) {
  QTest::keyClick(w, k);
  pump_until([] { return false; }, 30);
}

// The chain queries whose refusal by the API has a box, by the box's text.
const struct {
  const char* text;
  const char* request;
} kRefusalBoxes[] = {{"登录失败[查询股东账号出错]", "ReqQryShareholderAccount"},
                     {"登录失败[查询资金出错]", "ReqQryTradingAccount"},
                     {"登录失败[查询持仓出错]", "ReqQryPosition"},
                     {"登录失败[查询组合持仓出错]", "ReqQryCombPosDetail"}};

// Each box must tell of a query the API refused: no more boxes of a query
// than refusals of it, and no other box. Returns what breaks that, empty
// when nothing does; tally gets each query's boxes/refusals.
std::string boxes_without_refusal(const std::vector<QString>& texts, RefusalNotingApi::Notes& notes,
                                  std::string& tally) {
  std::string wrong;
  std::map<std::string, int> boxes_of;
  for (const QString& text : texts) {
    const auto* kind = std::find_if(std::begin(kRefusalBoxes), std::end(kRefusalBoxes),
                                    [&](const auto& k) { return text.contains(QString::fromUtf8(k.text)); });
    if (kind == std::end(kRefusalBoxes)) {
      wrong += "a box of no refused query: " + text.toStdString() + "; ";
      continue;
    }
    ++boxes_of[kind->request];
  }
  for (const auto& k : kRefusalBoxes) {
    const int refused = notes.refused_count(k.request);
    if (boxes_of[k.request] > refused)
      wrong += std::string(k.request) + ": more boxes than refusals (" + std::to_string(boxes_of[k.request]) + "/" +
               std::to_string(refused) + "); ";
    tally += " " + std::string(k.request) + " " + std::to_string(boxes_of[k.request]) + "/" + std::to_string(refused);
  }
  return wrong;
}

// The desk logged in to the loopback trading, query and market-data fronts,
// through the real trader API library, and its order desk view shown. `log`
// gets the trading front's package log, one line a call, on its thread.
struct DeskOnFronts {
  explicit DeskOnFronts(std::function<void(const std::string&)> log = {})
      : options(front_options(std::move(log))), front(options), query(front), md_front(KirvTest::MdFront::Options{}),
        ctx(dir.path, clock) {
    ctx.trader_factory = [](const char* flow, bool scramble) {
      return CKIRVQvexJQTraderApi::CreateQvexJQTraderApi(flow, scramble);
    };
    ctx.disk_serial_reader = [] { return std::string("E2E-SERIAL"); };
    spit(dir / "config.ini", "[COMM]\r\nTD=tcp://127.0.0.1:" + std::to_string(front.port()) +
                                 "\r\nMD=tcp://127.0.0.1:" + std::to_string(md_front.port()) +
                                 "\r\n[TRADE]\r\nmrjgts=zxj\r\n");
    load_start_settings(ctx.config);
    ctx.state = std::make_unique<CGlocalVarManager>(ctx);
    ctx.state->m_strTdFront = ctx.config.TD;
  }
  static KirvTest::TradeFrontOptions front_options(std::function<void(const std::string&)> log) {
    KirvTest::TradeFrontOptions o;
    std::string error;
    EXPECT_TRUE(KirvTest::load_accounts(TRADEFRONT_FIXTURE, o.accounts, error)) << error;
    o.accounts[0].user_id = o.accounts[0].investor;  // the desk sends the user id as the investor
    o.port = 0;
    o.log = std::move(log);
    return o;
  }
  // Both APIs made and logged in, as the login dialog leaves them.
  void log_in() {
    TdCreateApi(ctx);
    ctx.md.create_api();
    ASSERT_TRUE(pump_until([&] { return ctx.state->m_bConnected.load() == 1 && ctx.md.m_connected.load() == 1; }));
    ASSERT_EQ(ctx.md.login("10001", "pass10001"), 0);
    ASSERT_EQ(TdLogin(ctx, "10001", "pass10001"), 0);
    ASSERT_TRUE(pump_until([&] { return ctx.state->m_bLoggedIn.load() == 1; })) << ctx.last_message();
    ctx.account = "10001";
    ctx.password = "pass10001";
  }

  KirvTest::TradeFrontOptions options;
  KirvTest::TradeFront front;
  KirvTest::QueryFront query;
  KirvTest::MdFront md_front;
  TempDir dir;
  SystemClock clock;
  DeskContext ctx;
};

TEST(OrderDeskEndToEnd, KeyboardOrderIsFilledByTheFront) {
  wnd::install_key_chain();
  DeskOnFronts d;
  ASSERT_NO_FATAL_FAILURE(d.log_in());
  DeskContext& ctx = d.ctx;
  const KirvTest::TradeFrontOptions& o = d.options;
  KirvTest::MdFront& md_front = d.md_front;
  // The contract and shareholder rows the query chain brings.
  CKIRVQvexJQSecurityField sec{};
  set_field(sec.SecurityID, "10000001");
  sec.ExchangeID = '1';
  sec.SecurityType = '7';
  sec.BuyTradingUnit = sec.SellTradingUnit = 1;
  sec.UnderlyingMultiple = 10000;
  sec.PriceTick = 0.0001;
  sec.MaxLimitOrderBuyVolume = sec.MaxLimitOrderSellVolume = 100;
  ctx.securities.insert_first(sec);
  {
    CKIRVQvexJQShareholderAccountField sh{};
    sh.ExchangeID = '1';
    set_field(sh.ShareholderID, o.accounts[0].shareholder);
    std::lock_guard<std::mutex> lock(ctx.state->m_stateLock);
    ctx.state->m_shareholderList.insert(ctx.state->m_shareholderList.begin(), sh);
  }

  std::vector<QString> messages;
  ViewOptions opt;
  opt.message = [&](const QString& t) { messages.push_back(t); };
  opt.confirm = [](const ConfirmRequest&) { return true; };
  auto view = std::make_unique<CqjDeskToolView>(ctx, opt);
  view->show();
  view->activateWindow();
  view->OnInitialUpdate();
  pump_until([] { return false; }, 50);

  QWidget* code = view->control(kBuyCode);
  code->setFocus();
  QTest::keyClicks(code, "10000001");
  ASSERT_TRUE(pump_until([&] { return !md_front.subscribed().empty(); }));
  ASSERT_TRUE(md_front.push('1', "10000001"));
  ASSERT_TRUE(pump_until([&] { return !view->edit(kBuyPrice)->text().isEmpty(); }));
  const double hint = view->edit(kBuyPrice)->text().toDouble();
  EXPECT_GT(hint, 0.0);

  press(code, Qt::Key_Return);
  press(view->control(kBuyOpenClose), Qt::Key_Equal);
  press(view->control(kBuyOpenClose), Qt::Key_Return);
  press(view->control(kBuyPrice), Qt::Key_Return);
  ASSERT_EQ(QApplication::focusWidget(), view->control(kBuyQty));
  QTest::keyClicks(view->control(kBuyQty), "3");
  press(view->control(kBuyQty), Qt::Key_Return);

  ASSERT_TRUE(pump_until([&] { return ctx.trades.size() == 1; }))
      << ctx.orders.size() << " orders; " << from_gbk(ctx.last_message())
      << (messages.empty() ? "" : " / " + messages.back().toStdString());
  // The fill reaches the trade list.
  EXPECT_TRUE(pump_until([&] { return view->trade_list()->item_count() == 1; }));
  EXPECT_TRUE(messages.empty()) << messages.front().toStdString();

  view->OnClose();  // logout answered by the front, then the API released
  EXPECT_EQ(ctx.state->m_bLoggedIn.load(), 0);
  view.reset();
  ctx.md.release();
}

// The trading front's package log as the re-login test reads it: the
// logins each connection took, and a drop of the front the moment a line
// with a given text is logged (on a thread of its own: the front goes down
// between two of its packages).
class FrontWatch {
 public:
  ~FrontWatch() { end(); }
  void start(KirvTest::TradeFront* front) {
    m_front = front;
    m_dropper = std::thread([this] { run(); });
  }
  void end() {
    {
      std::lock_guard<std::mutex> lock(m_mu);
      m_ended = true;
    }
    m_cv.notify_all();
    if (m_dropper.joinable()) m_dropper.join();
  }
  // The front's log callback.
  void line(const std::string& text) {
    int conn = 0;
    if (std::sscanf(text.c_str(), "conn %d", &conn) != 1) return;
    std::lock_guard<std::mutex> lock(m_mu);
    m_last = std::max(m_last, conn);
    if (text.find(" login account=10001 ok") != std::string::npos) ++m_logins[conn];
    if (text.find(" recv ") != std::string::npos && text.find("(ReqConnectionInfo)") != std::string::npos)
      ++m_infos[conn];
    if (!m_drop_at.empty() && text.find(m_drop_at) != std::string::npos) {
      m_drop_at.clear();
      m_drop_due = true;
      m_cv.notify_all();
    }
  }
  // The front goes down as soon as it logs a line holding `text`.
  void drop_at(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mu);
    m_drop_at = text;
    m_dropped = false;
  }
  bool dropped() {
    std::lock_guard<std::mutex> lock(m_mu);
    return m_dropped;
  }
  int logins_after(int conn) {
    std::lock_guard<std::mutex> lock(m_mu);
    int n = 0;
    for (const auto& [c, count] : m_logins) n += c > conn ? count : 0;
    return n;
  }
  int last_connection() {
    std::lock_guard<std::mutex> lock(m_mu);
    return m_last;
  }
  // The connection-info requests the front read on a connection.
  int infos(int conn) {
    std::lock_guard<std::mutex> lock(m_mu);
    const auto it = m_infos.find(conn);
    return it == m_infos.end() ? 0 : it->second;
  }
  // The connections after `conn` that took more than one login.
  std::string twice_logged_in(int conn) {
    std::lock_guard<std::mutex> lock(m_mu);
    std::string out;
    for (const auto& [c, count] : m_logins)
      if (c > conn && count > 1) out += " conn " + std::to_string(c) + ": " + std::to_string(count) + " logins;";
    return out;
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(m_mu);
    for (;;) {
      m_cv.wait(lock, [this] { return m_ended || m_drop_due; });
      if (m_ended) return;
      m_drop_due = false;
      lock.unlock();
      m_front->stop();
      lock.lock();
      m_dropped = true;
    }
  }

  KirvTest::TradeFront* m_front = nullptr;
  std::mutex m_mu;
  std::condition_variable m_cv;
  std::map<int, int> m_logins;
  std::map<int, int> m_infos;
  int m_last = 0;
  std::string m_drop_at;
  bool m_drop_due = false;
  bool m_dropped = false;
  bool m_ended = false;
  std::thread m_dropper;
};

// The trading front drops at each point of the desk's re-login, round after
// round: as it takes the connection, with the desk's login unanswered, as it
// answers the login, once the desk has taken the answer, and while the desk's
// window thread has not yet handled the connection (it logs in when it gets
// to it). Each time the desk must log in again, once on the connection that
// stands, soon after the front is back, and tell each loss of a link that
// was up by the frame's box, however short the link was up.
TEST(OrderDeskEndToEnd, TradingFrontDroppedAtEachPointOfTheReloginComesBack) {
  using Clock = std::chrono::steady_clock;
  FrontWatch watch;
  RefusalNotingApi::Notes api_notes;
  DeskOnFronts d([&watch](const std::string& line) { watch.line(line); });
  d.ctx.trader_factory = [&api_notes](const char* flow, bool scramble) -> CKIRVQvexJQTraderApi* {
    return new RefusalNotingApi(CKIRVQvexJQTraderApi::CreateQvexJQTraderApi(flow, scramble), api_notes);
  };
  ASSERT_NO_FATAL_FAILURE(d.log_in());
  DeskContext& ctx = d.ctx;
  KirvTest::TradeFront& front = d.front;
  watch.start(&front);
  // A chain query the API refused as the link ended has its box; closed at
  // once, it must not hold the test in its modal loop. Read at the end.
  testing::MessageRecorder boxes;
  ViewOptions opt;
  opt.message = [](const QString&) {};
  auto view = std::make_unique<CqjDeskToolView>(ctx, opt);
  view->show();
  view->OnInitialUpdate();
  FrameTimer frame;
  // One tick of the frame's timer; true when it raised a box (closed at once).
  auto tick = [&] {
    const FrameTick t = frame.tick(desk_frame_inputs(ctx));
    if (t.box) frame.box_closed();
    return t.box.has_value();
  };
  auto up = [&] { return ctx.state->m_bConnected.load() == 1 && ctx.state->m_bLoggedIn.load() == 1; };
  auto down = [&] { return ctx.state->m_bConnected.load() == 0; };
  // Waits without handling the window thread's events: the desk's window
  // thread is busy elsewhere.
  auto wait_busy = [](const std::function<bool()>& f) {
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (!f() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return f();
  };
  ASSERT_TRUE(pump_until(up));
  EXPECT_FALSE(tick());

  enum class Point { kConnection, kLoginUnanswered, kAnswer, kAnswerTaken, kWindowThreadBusy };
  const struct {
    Point point;
    const char* name;
  } points[] = {
      {Point::kConnection, "as the front takes the connection"},
      {Point::kLoginUnanswered, "with the desk's login unanswered"},
      {Point::kAnswer, "as the front answers the login"},
      {Point::kAnswerTaken, "once the desk took the login answer"},
      {Point::kWindowThreadBusy, "before the desk's window thread got to the connection"},
  };
  constexpr int kRounds = 2;
  // A reconnection takes the library's retry (once a second) and the query
  // login's settling: about a second after the front's return.
  constexpr auto kBackWithin = std::chrono::seconds(3);
  Clock::duration slowest{};
  for (const auto& p : points) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(std::string(p.name) + ", round " + std::to_string(round + 1));
      // An outage, told as always.
      front.stop();
      ASSERT_TRUE(pump_until(down));
      EXPECT_TRUE(tick()) << "no box for an outage of a link that was up";
      const int before = watch.last_connection();
      KirvTest::FrontFaults faults;
      // Not answered before the front goes down (which drops what it held).
      if (p.point == Point::kLoginUnanswered) faults.delay_ms = 600000;
      const int logins_sent = api_notes.sent_count("ReqUserLogin");
      front.set_faults(faults);
      if (p.point == Point::kConnection) watch.drop_at(" accepted");
      if (p.point == Point::kAnswer) watch.drop_at(" login account=10001 ok");
      // Set again by a login answer with success: the link came up.
      ctx.login_state = 0;
      front.restart();
      switch (p.point) {
        case Point::kConnection:
        case Point::kAnswer:
          ASSERT_TRUE(pump_until([&] { return watch.dropped(); }));
          break;
        case Point::kLoginUnanswered:
          ASSERT_TRUE(pump_until([&] { return api_notes.sent_count("ReqUserLogin") > logins_sent; }));
          front.stop();
          break;
        case Point::kAnswerTaken:
          ASSERT_TRUE(pump_until(up));
          front.stop();
          break;
        case Point::kWindowThreadBusy:
          ASSERT_TRUE(wait_busy([&] { return ctx.state->m_bConnected.load() == 1; }));
          front.stop();
          break;
      }
      if (p.point == Point::kWindowThreadBusy) {
        ASSERT_TRUE(wait_busy(down));
      } else {
        ASSERT_TRUE(pump_until(down));
      }
      // The loss of a link that came up is told, though no tick saw it up;
      // a link that never came up has no loss to tell.
      const bool was_up = ctx.login_state.load() == 1;
      EXPECT_EQ(tick(), was_up) << (was_up ? "no box for a link lost within a tick of its login"
                                          : "a box for a link that never came up");
      front.set_faults({});
      front.restart();
      const auto back = Clock::now();
      if (p.point == Point::kWindowThreadBusy) {
        // The library connects again; the window thread gets to both
        // connections' news only then.
        ASSERT_TRUE(wait_busy([&] { return ctx.state->m_bConnected.load() == 1; }));
      }
      ASSERT_TRUE(pump_until([&] { return up() && watch.logins_after(before) > 0; }, 30000))
          << "the desk did not log in again; last message " << from_gbk(ctx.last_message());
      const auto took = Clock::now() - back;
      slowest = std::max(slowest, took);
      EXPECT_LT(took, kBackWithin);
      // A second login would come from a connection's news that the window
      // thread had not handled yet: all handled once a call posted now has
      // run, any login they sent is on the connection before the test's own
      // request, and the front reads a connection's requests in order.
      bool handled = false;
      ASSERT_TRUE(wnd::post_to_gui([&handled] { handled = true; }));
      ASSERT_TRUE(pump_until([&] { return handled; }));
      const int conn = watch.last_connection();
      const int infos = watch.infos(conn);
      ASSERT_EQ(ctx.requests.request_connection_info(), 0);
      ASSERT_TRUE(pump_until([&] { return watch.infos(conn) > infos; })) << "conn " << conn;
      EXPECT_EQ(watch.twice_logged_in(before), "");
      EXPECT_TRUE(up());
      tick();
    }
  }
  // Each box tells of a query the API refused (the loss itself is the
  // frame's to tell).
  std::string tally;
  EXPECT_EQ(boxes_without_refusal(boxes.texts, api_notes, tally), "");
  std::printf("the slowest return of the desk after the front's: %.3f s; boxes/refusals:%s\n",
              std::chrono::duration<double>(slowest).count(), tally.c_str());
  watch.end();
  view->OnClose();
  view.reset();
  ctx.md.release();
  // The desk's own story of the link: connected and lost by turns.
  std::string story;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(d.dir.path)) {
    if (entry.path().filename() != "mlog.txt") continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      if (line.find("[TD]Connected!") != std::string::npos) story += 'C';
      if (line.find("[TD]DisConn!") != std::string::npos) story += 'D';
    }
  }
  ASSERT_FALSE(story.empty());
  for (std::size_t i = 0; i < story.size(); ++i)
    EXPECT_EQ(story[i], i % 2 == 0 ? 'C' : 'D') << "at " << i << ": " << story;
}

// The query link alone drops at each query of the login's chain, the window
// thread busy 2.5 s from the 3 with which the trader API closes the query:
// the link is back by the time the desk gets to it. Each query of the chain
// is answered once in all, in the chain's order, and the desk holds what a
// run without a drop holds: what the front has.
TEST(OrderDeskEndToEnd, AQueryLinkDroppedAtEachQueryOfTheLoginChainLosesNoQuery) {
  using KirvTest::ReceivedQuery;
  // The chain's own queries as the query front receives them (the
  // combination positions go with the positions, and may be cut with them).
  const std::set<std::uint16_t> chain_ids = {
      QrySearchShareholderAccountParam::kTid, QrySearchTradingAccountParam::kTid, QrySearchPositionParam::kTid,
      QrySearchOrderParam::kTid,              QrySearchTradeParam::kTid,          QrySearchInvestorTradingFeeParam::kTid,
      QrySearchTradingFeeParam::kTid};
  const std::set<unsigned> chain_answers = {WM_SHAREHOLDERS_READY, WM_FUNDS_READY,         WM_POSITIONS_READY,
                                            WM_ORDERS_READY,       WM_TRADES_READY,        WM_INVESTOR_FEES_READY,
                                            WM_TRADING_FEES_READY};
  struct Run {
    std::vector<std::uint16_t> queries;  // the chain's, as the front received them
    std::string holds;                   // what the desk holds after the chain
    int threes = 0;                      // chain answers with a 3 on a live link
    std::string timed_out;               // the desk's log lines of a query given up on waiting
    int remade = 0;                      // its lines of a cut chain query made again
    std::size_t boxes = 0;               // the desk's boxes
    std::string wrong_boxes;             // of them, those of no refused query
    double seconds = 0;                  // from the login to the chain's end
  };
  // One login and its chain; drop_id, nth: the query at which the query link
  // drops (its nth of that id), none when 0.
  auto run = [&](std::uint16_t drop_id, int nth, Run& out) {
    const auto began = std::chrono::steady_clock::now();
    DeskOnFronts d;
    RefusalNotingApi::Notes api_notes;
    d.ctx.trader_factory = [&api_notes](const char* flow, bool scramble) -> CKIRVQvexJQTraderApi* {
      return new RefusalNotingApi(CKIRVQvexJQTraderApi::CreateQvexJQTraderApi(flow, scramble), api_notes);
    };
    ASSERT_NO_FATAL_FAILURE(d.log_in());
    // A chain query the API refuses as the query link ends (one sent just
    // after the one the front closed at) has its box: closed at once, it
    // must not hold the test in its modal loop.
    testing::MessageRecorder boxes;
    DeskContext& ctx = d.ctx;
    if (drop_id != 0) {
      KirvTest::QueryFrontFaults faults;
      auto seen = std::make_shared<std::atomic<int>>(0);
      faults.close_at = [drop_id, nth, seen](std::uint16_t id, const std::string&) {
        return id == drop_id && ++*seen == nth;
      };
      d.query.set_faults(faults);
    }
    ViewOptions opt;
    opt.message = [](const QString&) {};
    opt.hub = [&](UINT msg, WPARAM, LPARAM l) {
      // The window thread busy elsewhere from the 3 on.
      if (l == kAnswerThree && chain_answers.count(msg) && out.threes++ == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      return false;
    };
    auto view = std::make_unique<CqjDeskToolView>(ctx, opt);
    view->show();
    view->OnInitialUpdate();
    auto received = [&] {
      std::vector<std::uint16_t> ids;
      for (const ReceivedQuery& q : d.query.queries())
        if (chain_ids.count(q.query_id)) ids.push_back(q.query_id);
      return ids;
    };
    // The chain has ended when its fee queries went out and no answer is
    // awaited or owed (every query after the first is awaited from its
    // send to its answer's step).
    const std::size_t fees_before_end = drop_id == QrySearchTradingFeeParam::kTid ? 2 : 1;
    ASSERT_TRUE(pump_until([&] {
      const auto ids = received();
      const QueryChain& chain = view->hub()->chain();
      return static_cast<std::size_t>(std::count(ids.begin(), ids.end(), QrySearchTradingFeeParam::kTid)) >=
                 fees_before_end &&
             (drop_id == 0 || static_cast<int>(std::count(ids.begin(), ids.end(), drop_id)) > nth) &&
             chain.awaited().empty() && chain.owed().empty();
    })) << "the chain did not end; last message " << from_gbk(ctx.last_message());
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    out.queries = received();
    std::string tally;
    out.wrong_boxes = boxes_without_refusal(boxes.texts, api_notes, tally);
    out.boxes = boxes.texts.size();
    {
      std::lock_guard<std::mutex> lock(ctx.state->m_stateLock);
      for (const auto& s : ctx.state->m_shareholderList)
        out.holds += std::string("shareholder ") + s.ExchangeID + " " + field(s.ShareholderID) + "; ";
      const auto& a = ctx.state->m_tradingAccount;
      out.holds += strf("funds %.2f %.2f %.2f; ", a.UsefulMoney, a.FetchLimit, a.Deposit);
    }
    out.holds += strf("positions %zu; orders %zu; investor fees %zu; trading fees %zu",
                      ctx.state->copy_positions().size(), ctx.orders.size(), ctx.investor_fees.snapshot().size(),
                      ctx.trading_fees.snapshot().size());
    view->OnClose();
    view.reset();
    ctx.md.release();
    // A cut query made again on the link's return, not after the time-out
    // for an answer that never came.
    const std::string mlog = from_gbk(slurp(d.dir / "log/mlog.txt"));
    for (std::size_t p = 0, nl; (nl = mlog.find("\r\n", p)) != std::string::npos; p = nl + 2) {
      const std::string line = mlog.substr(p, nl - p);
      if (line.find("查询无应答") != std::string::npos) out.timed_out += line + "\n";
      // (a contract or combination-position query the drop cut beside it is
      // made again too, with its own line)
      const std::size_t at = line.find("重新查询[");
      if (at != std::string::npos) {
        const unsigned answer = static_cast<unsigned>(std::atoi(line.c_str() + at + std::strlen("重新查询[")));
        if (chain_answers.count(kWmUser + answer)) ++out.remade;
      }
    }
  };

  Run plain;
  ASSERT_NO_FATAL_FAILURE(run(0, 0, plain));
  EXPECT_EQ(plain.threes, 0);
  EXPECT_EQ(plain.timed_out, "");
  EXPECT_EQ(plain.remade, 0);
  EXPECT_EQ(plain.boxes, 0u);
  ASSERT_FALSE(plain.queries.empty());
  EXPECT_NE(plain.holds.find("shareholder 1 "), std::string::npos) << plain.holds;
  std::string ids;
  for (const std::uint16_t id : plain.queries) ids += strf(" 0x%04x", id);
  std::printf("the login chain's queries:%s; the desk then holds %s\n", ids.c_str(), plain.holds.c_str());
  std::map<std::uint16_t, int> nth;
  for (std::size_t i = 0; i < plain.queries.size(); ++i) {
    const std::uint16_t id = plain.queries[i];
    const int n = ++nth[id];
    SCOPED_TRACE("the query link dropped at query " + std::to_string(i + 1) + " of the chain (id " +
                 std::to_string(id) + ", its " + std::to_string(n) + ")");
    Run dropped;
    ASSERT_NO_FATAL_FAILURE(run(id, n, dropped));
    EXPECT_EQ(dropped.threes, 1);
    // The dropped query once more, right after itself; everything else once.
    std::vector<std::uint16_t> want = plain.queries;
    want.insert(want.begin() + static_cast<std::ptrdiff_t>(i), id);
    EXPECT_EQ(dropped.queries, want);
    EXPECT_EQ(dropped.holds, plain.holds);
    EXPECT_EQ(dropped.timed_out, "");
    EXPECT_EQ(dropped.remade, 1);
    EXPECT_EQ(dropped.wrong_boxes, "");
    std::printf("dropped at query %zu: the chain ended %.2f s after the login began; %zu box(es)\n", i + 1,
                dropped.seconds, dropped.boxes);
  }
}

}  // namespace
}  // namespace desk
