// Figures of the desk's quote path through the real order desk view (Qt's
// offscreen platform), each beside a baseline measured in the same run, in
// interleaved rounds (median and spread of the rounds):
// 1. GUI-thread CPU time per quote while a flood of quotes comes through the
//    market-data library (its scripted mode: callbacks on the library's own
//    thread, as from a front) and the view takes them, both panels showing a
//    flooded code; against a bare window port whose handler only copies the
//    record, the floor of handing a quote to the GUI thread;
// 2. latency from an Enter key posted to the quantity field (as the window
//    system queues it) to ReqInputOrder, while quotes flood at a steady rate;
//    against the same with no quotes, and against a bare posted event under
//    the same flood (the GUI queue's own delay).
#include <time.h>

#include <QApplication>
#include <QKeyEvent>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "desk_context.h"
#include "desk_util.h"
#include "fake_trader_api.h"
#include "key_chain.h"
#include "order_desk_view.h"
#include "recording_port.h"
#include "trader_adapter.h"
#include "window_port.h"
#include "zqmapi/ZqmSimulator.h"

using namespace orv::desk;
using namespace orv::desk::testkit;
using Clock = std::chrono::steady_clock;
using KIRVLEV1API::CKIRVQvexZqmMarketDataField;

namespace {

constexpr int kRounds = 5;
constexpr int kFloodQuotes = 40000;
constexpr int kSteadyRate = 10000;  // quotes a second during the latency rounds
constexpr int kKeysPerRound = 60;
const char* const kCodes[] = {"10000001", "10000002", "10000003", "10000004",
                              "10000005", "10000006", "10000007", "10000008"};

double thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e9 + ts.tv_nsec;
}
double us_since(Clock::time_point t) { return std::chrono::duration<double, std::micro>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void report(const char* what, const char* unit, const std::vector<double>& subject, const std::vector<double>& base,
            const char* goal) {
  auto [smin, smax] = std::minmax_element(subject.begin(), subject.end());
  auto [bmin, bmax] = std::minmax_element(base.begin(), base.end());
  std::printf("%-46s %9.2f %s [%.2f..%.2f]   baseline %9.2f [%.2f..%.2f]   ratio %.2f   goal %s\n", what,
              median(subject), unit, *smin, *smax, median(base), *bmin, *bmax, median(subject) / median(base), goal);
}

CKIRVQvexZqmMarketDataField make_quote(const char* code, int n) {
  CKIRVQvexZqmMarketDataField q{};
  std::strcpy(q.SecurityID, code);
  q.ExchangeID = '1';
  std::strcpy(q.TradingDay, "20261214");
  std::strcpy(q.SecurityName, "BENCH");
  q.PreClosePrice = 0.3;
  q.UpperLimitPrice = 0.6;
  q.LowerLimitPrice = 0.0001;
  q.LastPrice = 0.3 + (n % 50) * 0.0001;
  q.AskPrice1 = q.LastPrice + 0.0001;
  q.BidPrice1 = q.LastPrice - 0.0001;
  q.AskVolume1 = 10 + n % 7;
  q.BidVolume1 = 10 + n % 5;
  q.Volume = n;
  std::strcpy(q.UpdateTime, "10:00:00");
  q.QuoteStatus = 'T';
  return q;
}

// Records when the order reached the API.
class StampingApi : public FakeTraderApi {
 public:
  std::atomic<std::int64_t> last_order_ns{0};
  std::atomic<int> orders{0};
  int ReqInputOrder(const CKIRVQvexJQInputOrderField* r, int id) override {
    last_order_ns.store(Clock::now().time_since_epoch().count());
    orders.fetch_add(1);
    return FakeTraderApi::ReqInputOrder(r, id);
  }
};

// A port that only copies each quote: the floor any view pays.
class BarePort : public MessagePort {
 public:
  explicit BarePort(DeskContext& ctx)
      : m_ctx(ctx), m_port([this](UINT msg, WPARAM w, LPARAM) {
          if (msg != WM_MARKET_DATA) return;
          QuoteRecord q{};
          m_ctx.md.copy_quote(reinterpret_cast<const QuoteRecord*>(w), q);
          m_sum += q.LastPrice;
        }) {}
  void post(unsigned message, std::uintptr_t w, std::intptr_t l) override {
    wnd::post_message(m_port.hwnd(), message, w, l);
  }
  double m_sum = 0;

 private:
  DeskContext& m_ctx;
  wnd::WindowPort m_port;
};

// Runs the GUI until `done` holds. Blocking: sleeps while no event comes, so
// that the GUI thread's CPU time is its handling only; whoever makes `done`
// true from another thread posts an event to wake it.
void pump_until(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}
// Runs the GUI, without sleeping, until a time.
void spin_until(Clock::time_point end) {
  while (Clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Every quote pushed so far has reached the GUI queue and been handled.
void drain(KIRVLEV1API::ZqmSimulator* sim) {
  sim->wait_delivered(20000);
  bool seen = false;
  wnd::post_to_gui([&] { seen = true; });
  pump_until([&] { return seen; });
}

class Bench {
 public:
  Bench() : m_ctx(m_dir.path, m_clock) {
    m_ctx.trader_factory = [this](const char*, bool) {
      m_api = new StampingApi;
      return static_cast<CKIRVQvexJQTraderApi*>(m_api);
    };
    m_ctx.disk_serial_reader = [] { return std::string("BENCH"); };
    m_ctx.state = std::make_unique<CGlocalVarManager>(m_ctx);
    m_ctx.state->m_strTdFront = "tcp://127.0.0.1:9";
    TdCreateApi(m_ctx);
    m_api->logged_in = true;
    m_ctx.state->m_bLoggedIn = 1;
    m_ctx.account = "10001";
    {
      std::lock_guard<std::mutex> lock(m_ctx.state->m_stateLock);
      set_field(m_ctx.state->m_loginInfo.UserID, "INV001");
      set_field(m_ctx.state->m_tradingAccount.AccountID, "INV001");
      m_ctx.state->m_tradingAccount.UsefulMoney = 1e7;
      CKIRVQvexJQShareholderAccountField h{};
      h.ExchangeID = '1';
      set_field(h.ShareholderID, "A000000001");
      m_ctx.state->m_shareholderList.push_back(h);
    }
    for (const char* code : kCodes) {
      CKIRVQvexJQSecurityField s{};
      set_field(s.SecurityID, code);
      set_field(s.SecurityName, "BENCH");
      s.ExchangeID = '1';
      s.SecurityType = '7';
      s.BuyTradingUnit = 1;
      s.SellTradingUnit = 1;
      s.UnderlyingMultiple = 10000;
      s.PriceTick = 0.0001;
      s.MaxLimitOrderBuyVolume = 100;
      s.MaxLimitOrderSellVolume = 100;
      m_ctx.securities.insert_first(s);
    }
    m_ctx.md.m_mode = 'S';
    m_ctx.config.MD = "tcp://127.0.0.1:9";
    m_ctx.md.create_api();
    m_sim = KIRVLEV1API::ZqmSimulatorOf(m_ctx.md.api());
    m_sim->wait_delivered(2000);
    m_ctx.md.m_logged_in = 1;
    for (int i = 0; i < 8; ++i) m_sim->push_quote(make_quote(kCodes[i], i));
    m_sim->wait_delivered(2000);

    desk::ViewOptions opt;
    opt.confirm = [](const desk::ConfirmRequest&) { return true; };
    opt.message = [this](const QString& text) { m_messages.push_back(text.toStdString()); };
    m_view = std::make_unique<desk::CqjDeskToolView>(m_ctx, opt);
    m_view->resize(1200, 760);
    m_view->show();
    QApplication::setActiveWindow(m_view.get());
    m_view->OnInitialUpdate();
    m_bare = std::make_unique<BarePort>(m_ctx);
    QCoreApplication::processEvents();
    // Both panels show a flooded code, with its quote.
    m_view->edit(1021)->set_text(QString::fromLatin1(kCodes[0]));
    m_view->edit(1038)->set_text(QString::fromLatin1(kCodes[1]));
    m_view->edit(1128)->set_text(QString::fromUtf8("开仓"));
    QCoreApplication::processEvents();
  }
  ~Bench() {
    m_view->OnClose();
    m_view.reset();
    m_ctx.md.release();
  }

  // GUI-thread CPU per quote for one unbounded flood into `port`.
  double flood_cost(MessagePort* port) {
    m_ctx.md.set_view(port);
    drain(m_sim);
    const double cpu0 = thread_cpu_ns();
    std::thread pusher([this] {
      for (int i = 0; i < kFloodQuotes; ++i) m_sim->push_quote(make_quote(kCodes[i % 8], i));
    });
    // The GUI thread runs while the flood arrives, as it would in the desk.
    std::atomic<bool> pushed{false};
    std::thread watch([&] {
      pusher.join();
      pushed = true;
      wnd::post_to_gui([] {});
    });
    pump_until([&] { return pushed.load(); });
    watch.join();
    drain(m_sim);
    return (thread_cpu_ns() - cpu0) / kFloodQuotes;
  }

  // Latencies (us) of Enter to ReqInputOrder; `rate` quotes a second meanwhile.
  std::vector<double> key_latency(int rate, bool bare_event) {
    m_ctx.md.set_view(m_view.get());
    std::atomic<bool> stop{false};
    std::thread pusher([&] {
      if (rate <= 0) return;
      auto next = Clock::now();
      int n = 0;
      while (!stop.load()) {
        for (int k = 0; k < rate / 1000; ++k, ++n) m_sim->push_quote(make_quote(kCodes[n % 8], n));
        next += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(next);
      }
    });
    std::vector<double> out;
    wnd::WinEdit* qty = m_view->edit(1026);
    for (int i = 0; i < kKeysPerRound; ++i) {
      // Between keys the GUI runs for a while, so the flood builds up.
      spin_until(Clock::now() + std::chrono::milliseconds(5));
      if (bare_event) {
        std::atomic<bool> seen{false};
        const auto t0 = Clock::now();
        wnd::post_to_gui([&] { seen = true; });
        while (!seen.load()) QCoreApplication::processEvents(QEventLoop::AllEvents);
        out.push_back(us_since(t0));
        continue;
      }
      // The buy panel, a price and a quantity typed, the focus in the
      // quantity field (where Enter sends).
      m_view->m_nActiveSide = 1;
      m_view->edit(1041)->set_text("0.3000");
      qty->set_text("1");
      qty->setFocus(Qt::OtherFocusReason);
      m_view->m_bEnterSends = 1;
      // What the typing posted runs first: the clock starts at the key.
      std::atomic<bool> typed{false};
      wnd::post_to_gui([&] { typed = true; });
      while (!typed.load()) QCoreApplication::processEvents(QEventLoop::AllEvents);
      const int before = m_api->orders.load();
      const auto t0 = Clock::now();
      QCoreApplication::postEvent(qty, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r"));
      QCoreApplication::postEvent(qty, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, "\r"));
      const auto limit = t0 + std::chrono::seconds(5);
      while (m_api->orders.load() == before && Clock::now() < limit) QCoreApplication::processEvents(QEventLoop::AllEvents);
      if (m_api->orders.load() == before) {
        std::fprintf(stderr, "deskui_bench: Enter sent no order (%s)\n",
                     m_messages.empty() ? "no message" : m_messages.back().c_str());
        break;
      }
      const auto sent = Clock::time_point(Clock::duration(m_api->last_order_ns.load()));
      out.push_back(std::chrono::duration<double, std::micro>(sent - t0).count());
    }
    stop = true;
    pusher.join();
    drain(m_sim);
    return out;
  }

  desk::CqjDeskToolView* view() { return m_view.get(); }
  BarePort* bare() { return m_bare.get(); }

 private:
  TempDir m_dir;
  SystemClock m_clock;
  DeskContext m_ctx;
  StampingApi* m_api = nullptr;
  KIRVLEV1API::ZqmSimulator* m_sim = nullptr;
  std::unique_ptr<desk::CqjDeskToolView> m_view;
  std::unique_ptr<BarePort> m_bare;
  std::vector<std::string> m_messages;
};

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  wnd::install_key_chain();
  Bench bench;

  std::printf("deskui_bench: the order desk view on the offscreen platform, %d rounds\n", kRounds);
  std::vector<double> view_cost, bare_cost;
  for (int r = 0; r < kRounds; ++r) {
    view_cost.push_back(bench.flood_cost(bench.view()));
    bare_cost.push_back(bench.flood_cost(bench.bare()));
  }
  std::printf("GUI-thread CPU per quote, floods of %d, the view against a port that only copies the quote:\n",
              kFloodQuotes);
  report("  per quote", "ns", view_cost, bare_cost, "< 20000 ns (the GUI 80% free at 10000/s)");

  std::vector<double> lat_flood, lat_idle, lat_bare;
  std::vector<double> p99_flood, p99_idle, p99_bare;
  for (int r = 0; r < kRounds; ++r) {
    auto f = bench.key_latency(kSteadyRate, false);
    auto i = bench.key_latency(0, false);
    auto b = bench.key_latency(kSteadyRate, true);
    if (f.empty() || i.empty() || b.empty()) return 1;
    lat_flood.push_back(median(f));
    lat_idle.push_back(median(i));
    lat_bare.push_back(median(b));
    p99_flood.push_back(pct(f, 0.99));
    p99_idle.push_back(pct(i, 0.99));
    p99_bare.push_back(pct(b, 0.99));
  }
  std::printf("Enter to ReqInputOrder while 10000 quotes/s flood, against the same with no quotes:\n");
  report("  p50", "us", lat_flood, lat_idle, "ratio < 2");
  report("  p99", "us", p99_flood, p99_idle, "< 16000 us (one frame)");
  std::printf("the same against a bare posted event under the same flood (the GUI queue's own delay):\n");
  report("  p50", "us", lat_flood, lat_bare, "(what the desk adds)");
  report("  p99", "us", p99_flood, p99_bare, "(what the desk adds)");
  return 0;
}
