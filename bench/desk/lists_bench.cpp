// The order lists' row refresh with a long trade list, beside a baseline
// measured in the same run, in interleaved rounds (median and spread):
// ns per RefreshOrderRow of a partly traded order (its row in both lists,
// the average trade price computed again) with 10k and 100k trades listed,
// against the bare search the average needs when the trades are one list
// (a pass over every trade record comparing exchange and order number).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "desk_stores.h"
#include "desk_util.h"
#include "order_lists.h"

using namespace orv::desk;
using namespace orv::desk::ui;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 5;
constexpr int kCalls = 2000;
constexpr int kOrders = 1000;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void report(const char* what, std::vector<double> subject, std::vector<double> base, const char* goal) {
  auto [smin, smax] = std::minmax_element(subject.begin(), subject.end());
  auto [bmin, bmax] = std::minmax_element(base.begin(), base.end());
  std::printf("%-40s %10.1f ns [%.1f..%.1f]   baseline %10.1f ns [%.1f..%.1f]   ratio %.3f   goal %s\n", what,
              median(subject), *smin, *smax, median(base), *bmin, *bmax, median(subject) / median(base), goal);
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

Order order(int n, int traded) {
  Order o{};
  o.ExchangeID = n % 2 ? '1' : '2';
  set_field(o.OrderSysID, strf("000100%06d", n));
  set_field(o.SecurityID, "10005678");
  o.OrderStatus = '2';
  o.Direction = '0';
  o.VolumeTotalOriginal = 1000000;
  o.VolumeTraded = traded;
  o.Price = 0.1;
  return o;
}

void run(int trades_n) {
  std::vector<TradeRecord> trades;
  trades.reserve(trades_n);
  for (int i = 0; i < trades_n; ++i) {
    TradeRecord t{};
    int n = i % kOrders;
    t.ExchangeID = n % 2 ? '1' : '2';
    set_field(t.OrderSysID, strf("000100%06d", n));
    t.Price = 0.1 + (i % 7) * 0.001;
    t.Volume = 1;
    trades.push_back(t);
  }
  const int per_order = trades_n / kOrders;

  OrderStore orders;
  SecurityStore securities;
  NoPort port;
  COrderLists lists(orders, securities, port);
  lists.set_limits({10, 10});
  lists.set_trades(trades);
  // Ten live, partly traded orders with their rows.
  std::vector<Order> live;
  for (int n = 0; n < 10; ++n) {
    live.push_back(order(n, per_order));
    lists.RefreshOrderRow(orders.apply_report(live.back()), 1);
  }

  std::vector<double> subject, base;
  volatile double sink = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto t0 = Clock::now();
    for (int i = 0; i < kCalls; ++i) lists.RefreshOrderRow(live[i % live.size()], 1);
    subject.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kCalls);

    t0 = Clock::now();
    for (int i = 0; i < kCalls; ++i) {
      const Order& o = live[i % live.size()];
      double sum = 0;
      for (const TradeRecord& t : trades)
        if (t.ExchangeID == o.ExchangeID && std::strcmp(t.OrderSysID, o.OrderSysID) == 0) sum += t.Price * t.Volume;
      sink = sink + sum / o.VolumeTraded;
    }
    base.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kCalls);
  }
  (void)sink;
  report(strf("RefreshOrderRow, %dk trades", trades_n / 1000).c_str(), subject, base, "ratio < 1 (row work and average beat the bare search)");
}

}  // namespace

int main() {
  run(10000);
  run(100000);
  return 0;
}
