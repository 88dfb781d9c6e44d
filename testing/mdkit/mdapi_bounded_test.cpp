// The market-data API's memory under senders that push it: a multicast
// flood while the callback is stuck, a front whose quotes outrun the
// callback, and a sender of endless new codes. Memory is measured as the
// process's resident size (ctest runs every test in a process of its own).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "kirv_clock.h"
#include "loopback_group.h"
#include "md_records_compare.h"
#include "md_api_impl.h"
#include "md_log_lines.h"
#include "mdfeeder.h"
#include "mdfront.h"
#include "resident.h"

namespace {

using namespace std::chrono_literals;
using namespace KIRVJQAPI;
using KirvTest::eventually;
using KirvTest::LogLines;
using KirvTest::resident_bytes;

std::uint64_t grown_since(std::uint64_t base) {
  const std::uint64_t now = resident_bytes();
  return now > base ? now - base : 0;
}

// Holds the callback thread in the first quote until released; checks that
// the feeder's counters arrive in order.
class StuckSpi : public CKIRVQvexJQMdSpi {
 public:
  void OnFrontConnected() override { ++connected; }
  void OnFrontDisconnected(int) override { ++disconnects; }
  void OnRspUserLogin(CKIRVQvexJQRspUserLoginField*, CKIRVQvexJQRspInfoField* info, int) override {
    if (info->ErrorID == 0) ++logins;
  }
  void OnRspSubMarketData(CKIRVQvexJQSpecificSecurityField*, CKIRVQvexJQRspInfoField*, int, bool) override {
    ++sub_answers;
  }
  void OnRtnMarketData(CKIRVQvexJQMarketDataField* r) override {
    if (r->TradingCount <= last_counter) ++out_of_order;
    last_counter = r->TradingCount;
    if (records.fetch_add(1) == 0) {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return released; });
    }
  }
  void release() {
    std::lock_guard<std::mutex> lock(mu);
    released = true;
    cv.notify_all();
  }

  std::atomic<int> connected{0}, disconnects{0}, logins{0}, sub_answers{0}, records{0}, out_of_order{0};
  std::int64_t last_counter = 0;
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
};

// Lets a stuck callback go on every way out of a test, a failed assertion
// included; declared after the API object, it runs before the object's
// release, which waits for the callback thread.
struct ReleaseOnExit {
  StuckSpi& spi;
  ~ReleaseOnExit() { spi.release(); }
};

struct Api {
  explicit Api(char mode, MdApiOptions options = {}) : impl(new CKIRVQvexJQMdApiImpl(mode, std::move(options))) {}
  ~Api() { impl->Release(); }
  CKIRVQvexJQMdApiImpl* operator->() { return impl; }
  CKIRVQvexJQMdApiImpl* impl;
};

CKIRVQvexJQReqUserLoginField login_request() {
  CKIRVQvexJQReqUserLoginField req{};
  std::strcpy(req.LogInAccount, "acct01");
  std::strcpy(req.Password, "pw");
  return req;
}

// A multicast API object joined to the feeder's group, logged in and
// subscribed to every code of both exchanges.
struct JoinedMulticast {
  KirvTest::GroupAddress group;
  std::unique_ptr<KirvTest::MulticastFeeder> feeder;
  std::unique_ptr<Api> api;
  ReleaseOnExit release_on_exit;
  bool ok = false;

  JoinedMulticast(StuckSpi& spi, MdApiOptions options, std::vector<KirvTest::Quote> book = {})
      : release_on_exit{spi} {
    KirvTest::MulticastFeeder::Options feed;
    feed.group = group.group;
    feed.port = group.port;
    feed.rate = 0;
    feed.book = std::move(book);
    feeder = std::make_unique<KirvTest::MulticastFeeder>(feed);
    options.multicast.adapters = [](std::vector<std::string>&) { return true; };
    api = std::make_unique<Api>('2', std::move(options));
    (*api)->RegisterSpi(&spi);
    const std::string address = "udp://" + group.group + ":" + std::to_string(group.port);
    (*api)->RegisterMulticast(address.c_str(), "127.0.0.1", nullptr);
    (*api)->Init();
    ok = feeder->ok() && eventually([&] {
      feeder->send_heartbeat();
      std::this_thread::sleep_for(10ms);
      return spi.connected.load() == 1;
    });
    auto req = login_request();
    ok = ok && (*api)->ReqUserLogin(&req, 1) == 0 && eventually([&] { return spi.logins.load() == 1; });
    char empty[] = "";
    char* every[] = {empty};
    ok = ok && (*api)->SubscribeMarketData(every, 1, '0') == 0 && eventually([&] { return spi.sub_answers.load() == 1; });
  }
};

// Sums the first number of each drop line ("N records dropped (T in all)").
std::uint64_t dropped_in(const std::vector<std::string>& lines) {
  std::uint64_t sum = 0;
  for (const auto& l : lines) sum += std::strtoull(l.c_str() + l.find(": ") + 2, nullptr, 10);
  return sum;
}

// The datagrams keep coming while the callback is stuck: past the unread
// limit they are dropped (the sender cannot be made to wait), counted, and
// reported in rate-limited lines whose counts add up; what was taken in
// reaches the callback in order once it moves again.
TEST(MdApiBounded, AMulticastFloodIsDroppedPastTheLimitAndCounted) {
  KirvTest::GroupAddress probe;
  if (!KirvTest::loopback_multicast_works(probe)) {
    GTEST_SKIP() << "loopback does not accept a multicast membership here (needs root and a multicast-capable lo)";
  }
  constexpr std::uint64_t kLimit = 2 << 20;
  // About 170 MB of records once in the flow (fewer where sanitizers slow
  // everything down).
  constexpr int kDatagrams = KirvTest::kResidentMeasured ? 400'000 : 40'000;
  LogLines log;
  StuckSpi spi;
  MdApiOptions options;
  options.unread_limit = kLimit;
  options.multicast.drop_log_interval_us = 100'000;
  // Nothing but the flood is sent: the quiet catch-up after it is no silence
  // to end the session for, however slow the machine.
  options.multicast.silence_limit_us = 120'000'000;
  JoinedMulticast m(spi, options);
  ASSERT_TRUE(m.ok);
  MDMulticastSession* session = m.api->impl->multicast_session();
  const std::uint64_t base = resident_bytes();

  m.feeder->send_quote();
  ASSERT_TRUE(eventually([&] { return spi.records.load() == 1; }));  // stuck in it
  std::uint64_t peak = 0;
  // The socket's buffer loses what the session's reader falls behind on, as
  // it does on a busy machine: the flood goes on until the session has
  // dropped half as many as meant (or gives up).
  const std::uint64_t kDropped = kDatagrams / 2;
  const auto give_up = std::chrono::steady_clock::now() + 45s;
  for (int sent = 0;
       sent < kDatagrams || (session->dropped() <= kDropped && std::chrono::steady_clock::now() < give_up);
       sent += 1000) {
    m.feeder->burst(1000);
    peak = std::max(peak, grown_since(base));
    // Paced a little, so the socket's buffer keeps up and most of them
    // reach the session.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  std::this_thread::sleep_for(300ms);
  peak = std::max(peak, grown_since(base));
  const std::uint64_t accepted = session->accepted();
  const std::uint64_t dropped = session->dropped();
  // Taken in: the first record and what fits the limit, no more.
  const std::uint64_t package = 8 + 8 + 8 + sizeof(QvexMarketDataField);
  EXPECT_LE(accepted, 1 + kLimit / package + 1);
  EXPECT_GT(dropped, kDropped);
  EXPECT_LE(session->backlog().unread(), kLimit + package);
  // The limit and the first segment the records lie in (10 MB).
  if (KirvTest::kResidentMeasured) {
    EXPECT_LT(peak, std::uint64_t{24} << 20) << "accepted " << accepted << ", dropped " << dropped;
  }
  EXPECT_FALSE(log.with("records dropped").empty());

  spi.release();
  ASSERT_TRUE(eventually([&] { return static_cast<std::uint64_t>(spi.records.load()) == accepted; }, 45s));
  // A record after the catch-up reports the drops still unreported.
  std::this_thread::sleep_for(150ms);
  m.feeder->send_quote();
  ASSERT_TRUE(eventually([&] { return !log.with("caught up").empty(); }));
  EXPECT_EQ(dropped_in(log.with("records dropped")), session->dropped());
  EXPECT_EQ(spi.out_of_order.load(), 0);
  EXPECT_EQ(spi.disconnects.load(), 0);
}

// The drop lines are spaced out; the feed stops before the next is due. The
// final count still reaches the log, when the object is released.
TEST(MdApiBounded, TheFinalDropCountIsLoggedAtRelease) {
  KirvTest::GroupAddress probe;
  if (!KirvTest::loopback_multicast_works(probe)) {
    GTEST_SKIP() << "loopback does not accept a multicast membership here (needs root and a multicast-capable lo)";
  }
  LogLines log;
  StuckSpi spi;
  MdApiOptions options;
  options.unread_limit = 64 << 10;
  options.multicast.drop_log_interval_us = 3'600'000'000;
  JoinedMulticast m(spi, options);
  ASSERT_TRUE(m.ok);
  MDMulticastSession* session = m.api->impl->multicast_session();
  m.feeder->send_quote();
  ASSERT_TRUE(eventually([&] { return spi.records.load() == 1; }));  // stuck in it
  std::uint64_t sent = 1;
  for (int i = 0; i < 5; ++i) {
    sent += m.feeder->burst(200);
    std::this_thread::sleep_for(5ms);
  }
  // Every datagram read (taken in or dropped) before the callbacks go on: a
  // reader behind on a busy machine would take more in after `accepted`.
  ASSERT_TRUE(eventually([&] { return session->accepted() + session->dropped() == sent; }));
  ASSERT_GT(session->dropped(), 1u);
  spi.release();
  const std::uint64_t accepted = session->accepted();
  ASSERT_TRUE(eventually([&] { return static_cast<std::uint64_t>(spi.records.load()) == accepted; }));
  const std::uint64_t dropped = session->dropped();
  ASSERT_EQ(log.with("records dropped").size(), 1u);  // the first, at once
  m.api.reset();
  const auto last = log.with("at release");
  ASSERT_EQ(last.size(), 1u);
  EXPECT_NE(last[0].find(std::to_string(accepted) + " record(s) passed on, " + std::to_string(dropped) +
                         " dropped in all (" + std::to_string(dropped - 1) + " since the last line)"),
            std::string::npos)
      << last[0];
}

// A sender of ever new codes: the cache keeps no more than its cap (the
// codes updated last), says so at once and then at most once an interval
// with the count (not per record), still delivers every record, and takes a
// code back that returns.
TEST(MdApiBounded, ACacheFullOfCodesKeepsTheLatestAndSaysSo) {
  KirvTest::GroupAddress probe;
  if (!KirvTest::loopback_multicast_works(probe)) {
    GTEST_SKIP() << "loopback does not accept a multicast membership here (needs root and a multicast-capable lo)";
  }
  constexpr int kCap = 1000;
  // About 30 MB of cache entries were they kept (fewer where sanitizers
  // slow everything down and the memory is not measured).
  constexpr int kNewCodes = KirvTest::kResidentMeasured ? 50'000 : 5'000;
  constexpr int kWarmQuotes = KirvTest::kResidentMeasured ? 80'000 : kCap;
  LogLines log;
  StuckSpi spi;
  spi.release();
  MdApiOptions options;
  options.cache_codes = kCap;
  JoinedMulticast m(spi, options, KirvTest::generated_book(kCap + kNewCodes));
  ASSERT_TRUE(m.ok);
  int sent = 0;
  // Waits are hang bounds: a busy machine may take long over the records.
  constexpr auto kHang = 60s;
  auto send = [&](int index) {
    m.feeder->send_quote(index);
    // Paced so that the socket loses none of them.
    if (++sent % 200 == 0) return eventually([&] { return spi.records.load() >= sent; }, kHang);
    return true;
  };
  // The cache's own codes, until the session's flow has used every segment
  // it will: what grows after that is the cache's.
  for (int i = 0; i < kWarmQuotes; ++i) ASSERT_TRUE(send(i % kCap)) << i;
  ASSERT_TRUE(eventually([&] { return spi.records.load() == sent; }, kHang));
  const MdCache& cache = m.api->impl->cache();
  EXPECT_EQ(cache.size(), kCap);
  EXPECT_TRUE(log.with("cache full").empty());
  const std::uint64_t base = resident_bytes();

  const std::uint64_t drops_from_us = KirvBase::now_us();
  for (int i = kCap; i < kCap + kNewCodes; ++i) ASSERT_TRUE(send(i)) << i;
  ASSERT_TRUE(eventually([&] { return spi.records.load() == sent; }, kHang));
  const std::uint64_t drops_until_us = KirvBase::now_us();
  EXPECT_EQ(cache.size(), kCap);
  EXPECT_EQ(cache.dropped(), static_cast<std::uint64_t>(kNewCodes));
  if (KirvTest::kResidentMeasured) {
    EXPECT_LT(grown_since(base), std::uint64_t{8} << 20);
  }
  // The first drop is told at once; later ones are counted into a line at
  // most once an interval, however long the machine took over them.
  const auto lines = log.with("cache full");
  ASSERT_FALSE(lines.empty());
  EXPECT_LE(lines.size(), 1 + (drops_until_us - drops_from_us) / MdCache::kDropLogIntervalUs)
      << "in " << (drops_until_us - drops_from_us) / 1000 << " ms";
  EXPECT_NE(lines[0].find("(1000 codes): 1 code(s)"), std::string::npos) << lines[0];
  EXPECT_LE(dropped_in(lines), cache.dropped());

  const auto& first = m.feeder->book()[0];
  const auto& latest = m.feeder->book()[kCap + kNewCodes - 1];
  EXPECT_EQ(cache.find(first.exchange, first.code.c_str()), nullptr);
  EXPECT_NE(cache.find(latest.exchange, latest.code.c_str()), nullptr);
  // A code that comes back is kept again, up to date.
  ASSERT_TRUE(send(0));
  ASSERT_TRUE(eventually([&] { return spi.records.load() == sent; }, kHang));
  const QvexMarketDataField* held = cache.find(first.exchange, first.code.c_str());
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->TradingCount, sent);
  EXPECT_EQ(cache.size(), kCap);
}

// Quotes from a TCP front outrun a stuck callback: the session stops
// reading at the limit (the front waits), and once the callback moves
// every quote arrives, once and in order for each code.
TEST(MdApiBounded, ATcpFrontWaitsWhileTheCallbackIsBehind) {
  constexpr int kCodes = 200;
  // 80,000 quotes, about 35 MB (fewer where sanitizers slow everything).
  constexpr int kRounds = KirvTest::kResidentMeasured ? 400 : 100;
  // In a process of its own: the quotes it holds are not counted here.
  KirvTest::ChildProcess front({MDFRONT_PROGRAM, "--codes", std::to_string(kCodes), "--shape", "whole", "--rate",
                                "0", "--burst", std::to_string(kRounds)});
  std::string line;
  ASSERT_TRUE(front.read_line(line)) << "mdfront did not start";
  const int port = std::atoi(line.c_str() + line.find("127.0.0.1:") + 10);
  ASSERT_GT(port, 0) << line;
  const std::vector<KirvTest::Quote> book = KirvTest::generated_book(kCodes);

  class TickSpi : public StuckSpi {
   public:
    void OnRtnMarketData(CKIRVQvexJQMarketDataField* r) override {
      std::int64_t& tick = ticks[std::string(1, r->ExchangeID) + r->SecurityID];
      if (r->TradingCount != tick + 1) ++gaps;
      tick = r->TradingCount;
      StuckSpi::OnRtnMarketData(r);
    }
    std::map<std::string, std::int64_t> ticks;
    std::atomic<int> gaps{0};
  } spi;
  MdApiOptions options;
  options.unread_limit = 1 << 20;
  Api api('1', options);
  ReleaseOnExit release_on_exit{spi};
  api->RegisterSpi(&spi);
  api->RegisterFront(("tcp://127.0.0.1:" + std::to_string(port)).c_str());
  api->Init();
  ASSERT_TRUE(eventually([&] { return spi.connected.load() == 1; }));
  auto req = login_request();
  ASSERT_EQ(api->ReqUserLogin(&req, 1), 0);
  ASSERT_TRUE(eventually([&] { return spi.logins.load() == 1; }));
  const std::uint64_t base = resident_bytes();
  std::vector<std::string> ids[2];
  std::vector<char*> ptrs[2];
  for (const auto& q : book) ids[q.exchange == '1' ? 0 : 1].push_back(q.code);
  for (int e = 0; e < 2; ++e) {
    for (auto& code : ids[e]) ptrs[e].push_back(code.data());
    ASSERT_EQ(api->SubscribeMarketData(ptrs[e].data(), int(ptrs[e].size()), e == 0 ? '1' : '2'), 0);
  }
  // The front builds and queues the whole burst first: slow on a busy machine.
  ASSERT_TRUE(front.read_line(line, 60s));
  const long quotes = kRounds * kCodes;
  ASSERT_EQ(line, "mdfront: burst of " + std::to_string(quotes) + " quotes sent");
  // Until this process stops growing (a second without 1 MB more), and at
  // least two seconds.
  std::uint64_t peak = grown_since(base);
  const auto begin = std::chrono::steady_clock::now();
  std::uint64_t mark = peak;
  for (auto quiet = begin;
       std::chrono::steady_clock::now() - quiet < 1s || std::chrono::steady_clock::now() - begin < 2s;) {
    std::this_thread::sleep_for(50ms);
    const std::uint64_t now = grown_since(base);
    if (now > mark + (1 << 20)) {
      quiet = std::chrono::steady_clock::now();
      mark = now;
    }
    peak = std::max(peak, now);
  }
  // The limit and room for the rest; all of it (about 35 MB) when nothing
  // holds the connection back.
  if (KirvTest::kResidentMeasured) {
    EXPECT_LT(peak, std::uint64_t{12} << 20);
  }
  EXPECT_LE(api->tcp_session()->backlog().unread(),
            (1 << 20) + KirvBase::TcpQvexClientChannel::kPasses * KirvBase::wire::kMaxPackage);

  spi.release();
  ASSERT_TRUE(eventually([&] { return spi.records.load() == quotes; }, 45s));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(spi.records.load(), quotes);
  EXPECT_EQ(spi.gaps.load(), 0);
  EXPECT_EQ(spi.ticks.size(), book.size());
  EXPECT_EQ(spi.disconnects.load(), 0);
}

}  // namespace
