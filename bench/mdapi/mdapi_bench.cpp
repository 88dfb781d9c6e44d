// Market-data API figures, each beside a baseline measured in the same run
// (median and spread over rounds; unpinned):
//  1. ns per merge (whole record; base + two parts) over 10k codes, and of
//     whole records of codes new to a full cache (each takes the place of
//     the code updated longest ago), against a hash-map lookup and 408-byte
//     copy keyed by a std::string (rounds interleaved);
//  2. a rate ladder (100k to 700k datagrams/s) of the test kit's quote
//     datagrams sent to a group by a feeder that batches its sends
//     (sendmmsg) and so keeps up with rates above the one asked: the rate
//     really sent, and per step what a multicast API object and a plain
//     blocking UDP receiver on the same group each received; the highest
//     rate each received without loss, at 1k and 10k codes;
//  3. latency from the feeder's send to OnRtnMarketData against the same
//     datagram's send to the return of the blocking receiver's recv, one
//     quote every 200 and every 2000 us, p50/p99;
//  4. CPU of an idle API object: connected and logged in over TCP (the
//     front in another process), and joined to a group that is silent.
// Both receivers get every datagram at the same moment (the loopback
// delivers one copy to each socket), each on threads of its own; each copies
// the record out and counts it. Goals: merge < 200 ns; p50 within 2x of the
// blocking receiver; 500k datagrams/s without loss where plain UDP loses
// none; an idle object under 3% of a core.
// "mdapi_bench SECTION" runs one of merge, throughput, latency, idle. A
// section that could not measure a figure it owes says so, and the program
// ends with 1: a run that measured nothing is no run that passed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "../common/compare.h"
#include "../common/load_average.h"
#include "kirv_clock.h"
#include "md_api_impl.h"
#include "quotebook.h"
#include "mdfront.h"
#include "md_log.h"
#include "md_packages.h"
#include "package_builder.h"
#include "udp_multicast.h"

using namespace KIRVJQAPI;
using Clock = std::chrono::steady_clock;
using orv::bench::Goal;
using orv::bench::print_alone;
using orv::bench::print_figure;

namespace {

// ---- 1. merge ----

bool bench_merge() {
  constexpr int kCodes = 10000, kRounds = 7, kPasses = 20;
  auto book = KirvTest::generated_book(kCodes);
  std::vector<mdtest::PackageBuilder> whole, parts;
  whole.reserve(kCodes);
  parts.reserve(kCodes);
  for (int i = 0; i < kCodes; ++i) {
    QvexMarketDataField r = KirvTest::quote_record(book[i], 1);
    whole.emplace_back(pkg::kRtnMarketData);
    whole.back().leaf(QvexMarketDataField::kTid, r);
    QvexMarketDataBaseField b{};
    b.ExchangeID = r.ExchangeID;
    std::memcpy(b.SecurityID, r.SecurityID, sizeof b.SecurityID);
    parts.emplace_back(pkg::kRtnMarketData);
    parts.back()
        .leaf(QvexMarketDataBaseField::kTid, b)
        .leaf(QvexMarketDataBestPriceField::kTid, QvexMarketDataBestPriceField{r.BidPrice1, 1, r.AskPrice1, 2})
        .leaf(QvexMarketDataLastMatchField::kTid, QvexMarketDataLastMatchField{});
  }
  // Packages back to back, as a flow holds them (the builders keep a whole
  // 4 KB body each, which would measure cache misses instead).
  auto compact = [](std::vector<mdtest::PackageBuilder>& built, std::vector<char>& arena) {
    std::vector<std::size_t> offsets;
    for (auto& b : built) {
      const KirvBase::QvexNode* root = b.root();
      offsets.push_back(arena.size());
      arena.insert(arena.end(), reinterpret_cast<const char*>(root),
                   reinterpret_cast<const char*>(root) + 8 + root->mem_length);
    }
    std::vector<KirvBase::QvexNode*> roots;
    for (std::size_t o : offsets) roots.push_back(reinterpret_cast<KirvBase::QvexNode*>(arena.data() + o));
    return roots;
  };
  std::vector<char> whole_arena, parts_arena;
  whole_arena.reserve(std::size_t(kCodes) * 440);
  parts_arena.reserve(std::size_t(kCodes) * 440);
  const std::vector<KirvBase::QvexNode*> whole_roots = compact(whole, whole_arena);
  const std::vector<KirvBase::QvexNode*> parts_roots = compact(parts, parts_arena);
  MdCache cache;
  // Half the codes fit: passing over all of them, every record is of a code
  // the cache dropped.
  MdCache full(kCodes / 2);
  std::unordered_map<std::string, QvexMarketDataField> plain;
  std::vector<double> t_whole, t_parts, t_full, t_plain;
  volatile double sink = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto t0 = Clock::now();
    for (int p = 0; p < kPasses; ++p)
      for (int i = 0; i < kCodes; ++i) {
        sink = sink + cache.merge(whole_roots[i])->LastPrice;
      }
    auto t1 = Clock::now();
    for (int p = 0; p < kPasses; ++p)
      for (int i = 0; i < kCodes; ++i) {
        sink = sink + cache.merge(parts_roots[i])->LastPrice;
      }
    auto t2 = Clock::now();
    for (int p = 0; p < kPasses; ++p)
      for (int i = 0; i < kCodes; ++i) {
        const KirvBase::QvexNode* leaf = reinterpret_cast<const KirvBase::QvexNode*>(whole_roots[i]->payload());
        QvexMarketDataField r;
        std::memcpy(&r, leaf->payload(), sizeof r);
        std::string key(1, r.ExchangeID);
        key += r.SecurityID;
        plain[key] = r;
        sink = sink + r.LastPrice;
      }
    auto t3 = Clock::now();
    for (int p = 0; p < kPasses; ++p)
      for (int i = 0; i < kCodes; ++i) {
        sink = sink + full.merge(whole_roots[i])->LastPrice;
      }
    auto t4 = Clock::now();
    const double n = double(kCodes) * kPasses;
    t_whole.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / n);
    t_parts.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count() / n);
    t_plain.push_back(std::chrono::duration<double, std::nano>(t3 - t2).count() / n);
    t_full.push_back(std::chrono::duration<double, std::nano>(t4 - t3).count() / n);
  }
  std::printf("\nMerge, %d codes, %d interleaved rounds, ns per package; baseline: a std::string-keyed hash map\n"
              "lookup and a copy of the whole record\n",
              kCodes, kRounds);
  print_figure("merge, whole record", "ns", t_whole, t_plain, Goal::ours_at_most(200));
  print_figure("merge, base + 2 parts", "ns", t_parts, t_plain, Goal::ours_at_most(200));
  // Only a flood of new codes pays it: the drop and the insert, in bounded time.
  print_figure("merge, new code into a full cache", "ns", t_full, t_plain, Goal{});
  return true;
}

// ---- multicast helpers ----

struct Group {
  std::string address;
  std::uint16_t port;
  Group() {
    std::mt19937 rng(std::random_device{}() ^ unsigned(::getpid()));
    address = "239.254." + std::to_string(rng() % 250 + 1) + "." + std::to_string(rng() % 250 + 1);
    port = static_cast<std::uint16_t>(20000 + rng() % 30000);
  }
};

// Quote datagrams as the test kit's feeder makes them (the 2-byte TID and
// the record, the running counter in TradingCount and the send time in
// PERatio2), sent in batches of up to kBatch per sendmmsg.
class BatchFeeder {
 public:
  static constexpr int kBatch = 64;
  static constexpr std::uint16_t kQuoteTid = QvexMarketDataField::kTid;
  static constexpr std::size_t kDatagram = 2 + sizeof(QvexMarketDataField);

  BatchFeeder(const Group& g, int codes) : m_fd(::platform::open_udp_sender()) {
    if (m_fd >= 0 && !::platform::set_multicast_sender(m_fd, "127.0.0.1", 1)) {
      ::close(m_fd);
      m_fd = -1;
    }
    m_to.sin_family = AF_INET;
    m_to.sin_port = htons(g.port);
    ::inet_pton(AF_INET, g.address.c_str(), &m_to.sin_addr);
    for (const KirvTest::Quote& q : KirvTest::generated_book(codes)) m_records.push_back(KirvTest::quote_record(q, 1));
    for (int i = 0; i < kBatch; ++i) {
      m_iov[i] = {m_slots[i], kDatagram};
      m_msgs[i].msg_hdr.msg_name = &m_to;
      m_msgs[i].msg_hdr.msg_namelen = sizeof m_to;
      m_msgs[i].msg_hdr.msg_iov = &m_iov[i];
      m_msgs[i].msg_hdr.msg_iovlen = 1;
      std::memcpy(m_slots[i], &kQuoteTid, 2);
    }
  }
  ~BatchFeeder() {
    if (m_fd >= 0) ::close(m_fd);
  }
  bool ok() const { return m_fd >= 0; }

  bool heartbeat() { return ::platform::send_to(m_fd, "\0\0", 2, m_to_text().c_str(), ntohs(m_to.sin_port)) == 2; }

  // count datagrams at rate per second, each pass sending what is due by
  // then once 100 us worth (at most kBatch) has come due, so that a call
  // carries many datagrams at high rates; returns the seconds from the
  // first send to the last.
  double paced(std::uint64_t count, double rate) {
    const auto start = Clock::now();
    const std::uint64_t batch = std::clamp<std::uint64_t>(std::uint64_t(rate * 100e-6), 1, kBatch);
    std::uint64_t sent = 0;
    while (sent < count) {
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      const std::uint64_t due = std::min<std::uint64_t>(count, std::uint64_t(elapsed * rate) + 1);
      if (due >= sent + std::min(batch, count - sent)) {
        sent += send_batch(static_cast<int>(std::min<std::uint64_t>(kBatch, due - sent)));
      } else {
        sched_yield();
      }
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
  // One datagram now (stamped at the send).
  void one() { send_batch(1); }

 private:
  std::string m_to_text() const {
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &m_to.sin_addr, text, sizeof text);
    return text;
  }
  // Stamps and sends n datagrams, waiting out a full send buffer; returns n.
  int send_batch(int n) {
    const double now = double(KirvBase::now_us());
    for (int i = 0; i < n; ++i) {
      QvexMarketDataField r = m_records[m_next++ % m_records.size()];
      r.TradingCount = std::int64_t(++m_counter);
      r.PERatio2 = now;
      std::memcpy(m_slots[i] + 2, &r, sizeof r);
    }
    for (int done = 0; done < n;) {
      const int r = ::sendmmsg(m_fd, m_msgs + done, static_cast<unsigned>(n - done), 0);
      if (r > 0) {
        done += r;
      } else if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        std::perror("sendmmsg");
        std::exit(1);
      } else {
        sched_yield();
      }
    }
    return n;
  }

  int m_fd;
  sockaddr_in m_to{};
  std::vector<QvexMarketDataField> m_records;
  std::size_t m_next = 0;
  std::uint64_t m_counter = 0;
  char m_slots[kBatch][kDatagram];
  iovec m_iov[kBatch];
  mmsghdr m_msgs[kBatch]{};
};

// Feeders on threads of their own sharing a rate: one thread's sends (each
// datagram delivered to every socket on the group within the send) cap
// what one feeder reaches on a loopback.
class FeederPool {
 public:
  FeederPool(const Group& g, int codes, int threads) {
    for (int i = 0; i < threads; ++i) m_feeders.push_back(std::make_unique<BatchFeeder>(g, codes));
  }
  bool ok() const { return m_feeders.front()->ok(); }
  BatchFeeder& first() { return *m_feeders.front(); }
  // count datagrams at rate per second over all threads; returns the
  // seconds from the first send to the last.
  double paced(std::uint64_t count, double rate) {
    const std::size_t n = m_feeders.size();
    std::vector<double> took(n);
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t share = count / n + (i < count % n ? 1 : 0);
      threads.emplace_back([&, i, share] { took[i] = m_feeders[i]->paced(share, rate / double(n)); });
    }
    for (auto& t : threads) t.join();
    (void)took;
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

 private:
  std::vector<std::unique_ptr<BatchFeeder>> m_feeders;
};

// What each receiver does with a record: count it and, while sampling, the
// time since its send.
struct Counter {
  std::atomic<bool> sample{false};
  std::atomic<std::uint64_t> records{0};
  std::mutex mu;
  std::vector<double> latencies;
  char copy[1024];
  void take(const void* record, std::size_t size, double sent_us) {
    std::memcpy(copy, record, std::min(size, sizeof copy));
    if (sample.load(std::memory_order_relaxed)) {
      const double us = double(KirvBase::now_us()) - sent_us;
      std::lock_guard<std::mutex> lock(mu);
      latencies.push_back(us);
    }
    records.fetch_add(1, std::memory_order_release);
  }
  std::vector<double> take_latencies() {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<double> out;
    out.swap(latencies);
    return out;
  }
};

class CountingSpi : public CKIRVQvexJQMdSpi {
 public:
  void OnFrontConnected() override { connected = true; }
  void OnRspUserLogin(CKIRVQvexJQRspUserLoginField*, CKIRVQvexJQRspInfoField*, int) override { logged_in = true; }
  void OnRtnMarketData(CKIRVQvexJQMarketDataField* r) override { counter.take(r, sizeof *r, r->PERatio2); }
  std::atomic<bool> connected{false}, logged_in{false};
  Counter counter;
};

// A multicast API object subscribed to everything, ready to receive.
struct MulticastClient {
  explicit MulticastClient(const Group& g) : api(new CKIRVQvexJQMdApiImpl('2', options())) {
    api->RegisterSpi(&spi);
    const std::string url = "udp://" + g.address + ":" + std::to_string(g.port);
    api->RegisterMulticast(url.c_str(), "127.0.0.1", nullptr);
    api->Init();
  }
  static MdApiOptions options() {
    MdApiOptions o;
    o.multicast.period_us = 50'000;
    o.multicast.adapters = [](std::vector<std::string>&) { return true; };
    return o;
  }
  bool ready(BatchFeeder& feeder) {
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (!spi.connected && Clock::now() < until) {
      feeder.heartbeat();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    CKIRVQvexJQReqUserLoginField req{};
    if (api->ReqUserLogin(&req, 1) != 0) return false;
    while (!spi.logged_in && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return spi.logged_in && api->SubscribeMarketData(nullptr, 0, '0') == 0;
  }
  ~MulticastClient() { api->Release(); }
  CountingSpi spi;
  CKIRVQvexJQMdApiImpl* api;
};

// The baseline: one thread sleeping on a blocking socket joined to the
// group, with the receive buffer the API asks for, taking what is ready up to
// 32 datagrams a call (as the API does) and returning with the first.
struct PlainReceiver {
  explicit PlainReceiver(const Group& g) : fd(::socket(AF_INET, SOCK_DGRAM, 0)) {
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int zero = 0;  // the groups it joins alone, as the API's socket
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof zero);
    int buffer = 10'000'000;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    timeval tick{0, 100'000};  // to see the end
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(g.port);
    ::inet_pton(AF_INET, g.address.c_str(), &addr.sin_addr);
    ip_mreq join{};
    join.imr_multiaddr = addr.sin_addr;
    ::inet_pton(AF_INET, "127.0.0.1", &join.imr_interface);
    ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
         ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) == 0;
    thread = std::thread([this] {
      constexpr int kBatch = 32;
      std::vector<std::array<char, 4096>> bufs(kBatch);
      iovec parts[kBatch];
      mmsghdr messages[kBatch];
      while (running.load(std::memory_order_relaxed)) {
        for (int i = 0; i < kBatch; ++i) {
          parts[i] = iovec{bufs[i].data(), bufs[i].size()};
          messages[i] = mmsghdr{};
          messages[i].msg_hdr.msg_iov = &parts[i];
          messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int got = ::recvmmsg(fd, messages, kBatch, MSG_WAITFORONE, nullptr);
        for (int i = 0; i < got; ++i) {
          if (messages[i].msg_len < BatchFeeder::kDatagram) continue;
          QvexMarketDataField r;
          std::memcpy(&r, bufs[i].data() + 2, sizeof r);
          counter.take(&r, sizeof r, r.PERatio2);
        }
      }
    });
  }
  ~PlainReceiver() {
    running = false;
    thread.join();
    ::close(fd);
  }
  int fd;
  bool ok = false;
  std::atomic<bool> running{true};
  Counter counter;
  std::thread thread;
};

// ---- 2. throughput ----

struct StepResult {
  double sent_rate;
  std::uint64_t sent, ours, plain;
  long kernel_drops;
};

// Sends for `seconds` at rate, then waits until both receivers have all or
// neither has gained anything for 200 ms.
StepResult step(FeederPool& feeder, Counter& ours, Counter& plain, const Group& g, double rate, double seconds) {
  const std::uint64_t count = std::uint64_t(rate * seconds);
  const long drops0 = ::platform::udp_drops_on_port(g.port);
  const std::uint64_t o0 = ours.records.load(), p0 = plain.records.load();
  const double took = feeder.paced(count, rate);
  auto quiet_since = Clock::now();
  std::uint64_t last = 0;
  while (Clock::now() - quiet_since < std::chrono::milliseconds(200)) {
    const std::uint64_t o = ours.records.load() - o0, p = plain.records.load() - p0;
    if (o >= count && p >= count) break;
    if (o + p != last) {
      last = o + p;
      quiet_since = Clock::now();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return {double(count) / took, count, ours.records.load() - o0, plain.records.load() - p0,
          ::platform::udp_drops_on_port(g.port) - drops0};
}

bool bench_throughput() {
  const double kRates[] = {100e3, 200e3, 300e3, 400e3, 500e3, 700e3};
  constexpr std::size_t kSteps = std::size(kRates);
  constexpr std::size_t kGoalStep = 4;  // 500k/s
  constexpr int kRounds = 3;
  constexpr double kSeconds = 0.4;
  constexpr int kFeeders = 3;
  std::printf("\nMulticast rate ladder, %.1f s a step, %d rounds; the feeder batches its sends; baseline: a blocking\n"
              "UDP receiver on the same group\n",
              kSeconds, kRounds);
  for (int codes : {1000, 10000}) {
    Group g;
    FeederPool feeder(g, codes, kFeeders);
    MulticastClient client(g);
    if (!feeder.ok() || !client.ready(feeder.first())) {
      std::printf("  %d codes: multicast on loopback not available here\n", codes);
      return false;
    }
    PlainReceiver plain(g);
    if (!plain.ok) {
      std::printf("  %d codes: the plain receiver cannot join the group\n", codes);
      return false;
    }
    {
      // The feeders' ceiling here, both receivers listening.
      const StepResult r = step(feeder, client.spi.counter, plain.counter, g, 1e9, 0.0003);
      std::printf(" %d codes; %d feeder threads send at most %.0f datagrams/s here\n", codes, kFeeders, r.sent_rate);
    }
    // [step] over rounds
    std::vector<std::vector<double>> sent_rate(kSteps), ours_rate(kSteps), plain_rate(kSteps), ours_lost(kSteps),
        plain_lost(kSteps);
    std::vector<double> ours_best, plain_best;
    std::vector<bool> met;
    bool reached = true;
    long drops = 0;
    for (int round = 0; round < kRounds; ++round) {
      double o_best = 0, p_best = 0;
      bool o_clean = true, p_clean = true, round_met = true;
      for (std::size_t s = 0; s < kSteps; ++s) {
        const StepResult r = step(feeder, client.spi.counter, plain.counter, g, kRates[s], kSeconds);
        drops += r.kernel_drops;
        sent_rate[s].push_back(r.sent_rate);
        ours_rate[s].push_back(r.sent_rate * double(std::min(r.sent, r.ours)) / double(r.sent));
        plain_rate[s].push_back(r.sent_rate * double(std::min(r.sent, r.plain)) / double(r.sent));
        const double o_lost = 100.0 * double(r.sent - std::min(r.sent, r.ours)) / double(r.sent);
        const double p_lost = 100.0 * double(r.sent - std::min(r.sent, r.plain)) / double(r.sent);
        ours_lost[s].push_back(o_lost);
        plain_lost[s].push_back(p_lost);
        o_clean = o_clean && o_lost == 0;
        p_clean = p_clean && p_lost == 0;
        if (o_clean) o_best = r.sent_rate;
        if (p_clean) p_best = r.sent_rate;
        // Where plain UDP lost nothing, up to 500k/s, ours must not.
        if (s <= kGoalStep && p_lost == 0 && o_lost > 0) round_met = false;
        if (s == kGoalStep && r.sent_rate < 0.95 * kRates[s]) reached = false;
      }
      ours_best.push_back(o_best);
      plain_best.push_back(p_best);
      met.push_back(round_met);
    }
    // Per step: rates as medians over the rounds (received: what came per
    // second of sending), losses round by round.
    std::printf("   %-8s %-8s %-10s %-20s %-10s %s\n", "asked/s", "sent/s", "API rcvd/s", "API lost % a round",
                "UDP rcvd/s", "plain UDP lost % a round");
    auto losses = [&](const std::vector<double>& v) {
      std::string text;
      for (double x : v) {
        char t[16];
        std::snprintf(t, sizeof t, "%s%.2f", text.empty() ? "" : " ", x);
        text += t;
      }
      return text;
    };
    for (std::size_t s = 0; s < kSteps; ++s) {
      std::printf("   %-8.0f %-8.0f %-10.0f %-20s %-10.0f %s\n", kRates[s], orv::bench::spread(sent_rate[s]).median,
                  orv::bench::spread(ours_rate[s]).median, losses(ours_lost[s]).c_str(),
                  orv::bench::spread(plain_rate[s]).median, losses(plain_lost[s]).c_str());
    }
    print_figure("highest rate without loss", "/s", ours_best, plain_best, Goal{});
    const int rounds_met = int(std::count(met.begin(), met.end(), true));
    std::printf("  %-34s %d of %d rounds; kernel receive drops on the port, both sockets: %ld\n",
                "500k/s lossless where plain is", rounds_met, kRounds, drops);
    std::printf("  goal: none lost up to 500k/s wherever plain UDP loses none  %s\n",
                !reached ? "missed (the feeder did not reach 500k/s here)"
                         : rounds_met * 2 > kRounds ? "met" : "missed");
  }
  return true;
}

// ---- 3. latency ----

bool bench_latency() {
  Group g;
  BatchFeeder feeder(g, 1000);
  MulticastClient client(g);
  if (!feeder.ok() || !client.ready(feeder)) {
    std::printf("latency: multicast on loopback not available here\n");
    return false;
  }
  PlainReceiver plain(g);
  if (!plain.ok) {
    std::printf("latency: the plain receiver cannot join the group\n");
    return false;
  }
  bool measured = true;
  constexpr int kRounds = 5;
  struct Spacing {
    int us, quotes;
  };
  const Spacing spacings[] = {{200, 1000}, {2000, 300}};
  std::printf("\nFeeder send -> OnRtnMarketData against feeder send -> recv return of a blocking UDP receiver, the\n"
              "same datagrams, %d rounds, us\n",
              kRounds);
  for (const Spacing& sp : spacings) {
    std::vector<double> o50, o99, p50, p99;
    for (int round = 0; round < kRounds; ++round) {
      client.spi.counter.take_latencies();
      plain.counter.take_latencies();
      client.spi.counter.sample = true;
      plain.counter.sample = true;
      orv::bench::Pacer pacer(sp.us);
      for (int i = 0; i < sp.quotes; ++i) {
        pacer.wait();
        feeder.one();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      client.spi.counter.sample = false;
      plain.counter.sample = false;
      const std::vector<double> a = client.spi.counter.take_latencies(), b = plain.counter.take_latencies();
      if (a.empty() || b.empty()) continue;
      o50.push_back(orv::bench::quantile(a, 0.5));
      o99.push_back(orv::bench::quantile(a, 0.99));
      p50.push_back(orv::bench::quantile(b, 0.5));
      p99.push_back(orv::bench::quantile(b, 0.99));
    }
    std::printf(" one quote every %d us, %d a round\n", sp.us, sp.quotes);
    if (o50.empty()) {
      std::printf("  no round where both receivers got a quote\n");
      measured = false;
      continue;
    }
    print_figure("send -> callback p50", "us", o50, p50, Goal::ratio_at_most(2));
    print_figure("send -> callback p99", "us", o99, p99, Goal{});
  }
  return measured;
}

// ---- 4. idle CPU ----

// The market-data front for the idle figure, in a process of its own so
// that its CPU is not counted: prints its port, then waits to be killed.
[[noreturn]] void md_front_process() {
  KirvTest::MdFront front(KirvTest::MdFront::Options{});
  std::printf("%u\n", front.port());
  std::fflush(stdout);
  for (;;) ::pause();
}

double idle_percent(double seconds) {
  const double c0 = orv::bench::process_cpu_us();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  return 100.0 * (orv::bench::process_cpu_us() - c0) / std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

bool bench_idle() {
  int out[2];
  if (::pipe(out) != 0) {
    std::printf("\nIdle CPU: no pipe to the front's process\n");
    return false;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::execl("/proc/self/exe", "mdapi_bench", "--md-front", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  char line[32] = {};
  for (std::size_t i = 0; i + 1 < sizeof line && ::read(out[0], line + i, 1) == 1 && line[i] != '\n'; ++i) {
  }
  const int port = std::atoi(line);
  std::vector<double> tcp, multicast, nothing;
  if (port > 0) {
    for (int round = 0; round < 3; ++round) {
      nothing.push_back(idle_percent(1));
      {
        CountingSpi spi;
        auto* api = new CKIRVQvexJQMdApiImpl('1');
        api->RegisterSpi(&spi);
        const std::string address = "tcp://127.0.0.1:" + std::to_string(port);
        api->RegisterFront(address.c_str());
        api->Init();
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (!spi.connected && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        CKIRVQvexJQReqUserLoginField req{};
        api->ReqUserLogin(&req, 1);
        while (!spi.logged_in && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        tcp.push_back(idle_percent(1));
        api->Release();
      }
      {
        Group g;
        BatchFeeder feeder(g, 10);
        MulticastClient client(g);
        if (feeder.ok() && client.ready(feeder)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          multicast.push_back(idle_percent(1));
        }
      }
    }
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(out[0]);
  std::printf("\nIdle CPU of this process, %% of a core over 1 s, 3 rounds (the front in another process)\n");
  if (port <= 0) {
    std::printf("  the market-data front did not start\n");
    return false;
  }
  print_alone("nothing open (the floor)", "%", nothing, Goal{});
  print_alone("TCP object connected, logged in", "%", tcp, Goal::ours_at_most(3));
  if (multicast.empty()) {
    std::printf("  multicast object joined, silent: multicast on loopback not available here\n");
    return false;
  }
  print_alone("multicast object joined, silent", "%", multicast, Goal::ours_at_most(3));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc > 1 && std::strcmp(argv[1], "--md-front") == 0) md_front_process();
  setvbuf(stdout, nullptr, _IOLBF, 0);
  set_md_log_sink([](const std::string&) {});
  const std::string only = argc > 1 ? argv[1] : "";
  const struct {
    const char* name;
    bool (*run)();
  } sections[] = {{"merge", bench_merge}, {"throughput", bench_throughput}, {"latency", bench_latency},
                  {"idle", bench_idle}};
  if (!only.empty() && std::none_of(std::begin(sections), std::end(sections),
                                    [&](const auto& s) { return only == s.name; })) {
    std::fprintf(stderr, "usage: mdapi_bench [merge|throughput|latency|idle]\n");
    return 2;
  }
  std::printf("mdapi_bench: figures are median [min-max] over rounds; ratio = ours / baseline per round\n");
  orv::bench::print_load("at start");
  std::string unmeasured;
  for (const auto& section : sections) {
    if (!only.empty() && only != section.name) continue;
    if (!section.run()) unmeasured += std::string(unmeasured.empty() ? "" : ", ") + section.name;
  }
  orv::bench::print_load("at end");
  if (!unmeasured.empty()) {
    std::printf("mdapi_bench: not measured here: %s (see above)\n", unmeasured.c_str());
    return 1;
  }
  return 0;
}
