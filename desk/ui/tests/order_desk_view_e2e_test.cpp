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
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "desk_bind.h"
#include "desk_util.h"
#include "dialog_script.h"
#include "event_pump.h"
#include "frame_logic.h"
#include "gbk.h"
#include "mdfront.h"
#include "order_desk_view.h"
#include "queryfront.h"
#include "recording_port.h"
#include "tradefront.h"
#include "trader_adapter.h"

namespace desk {
namespace {

using namespace orv::desk;
using namespace orv::desk::testkit;

bool pump_until(const std::function<bool()>& f, int ms = 20000) { return testing::pump_events_until(f, ms); }

void press(QWidget* w, Qt::Key k) {
  QTest::keyClick(w, k);
  pump_until([] { return false; }, 30);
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
  DeskOnFronts d([&watch](const std::string& line) { watch.line(line); });
  ASSERT_NO_FATAL_FAILURE(d.log_in());
  DeskContext& ctx = d.ctx;
  KirvTest::TradeFront& front = d.front;
  watch.start(&front);
  // A chain query the API refused as the link ended has its box; closed at
  // once, it must not hold the test in its modal loop.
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
  // login's settling; this bounds a hang on a busy machine, not the speed.
  constexpr auto kBackWithin = std::chrono::seconds(10);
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
      if (p.point == Point::kLoginUnanswered) faults.delay_ms = 300;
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
          ASSERT_TRUE(pump_until([&] { return ctx.state->m_bConnected.load() == 1; }));
          pump_until([] { return false; }, 100);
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
      // A second login on the connection would come now.
      pump_until([] { return false; }, 300);
      EXPECT_EQ(watch.twice_logged_in(before), "");
      EXPECT_TRUE(up());
      tick();
    }
  }
  std::printf("the slowest return of the desk after the front's: %.3f s; %zu box(es) of a query cut short\n",
              std::chrono::duration<double>(slowest).count(), boxes.texts.size());
  // No other box: the loss itself is the frame's to tell.
  for (const QString& text : boxes.texts)
    EXPECT_TRUE(text.contains(QString::fromUtf8("登录失败[查询"))) << text.toStdString();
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

}  // namespace
}  // namespace desk
