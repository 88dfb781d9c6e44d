// Test kit, public to tests, benchmarks and the mdfeeder program. A
// multicast feeder: quote datagrams (the 2-byte TID of QvexMarketDataField and
// a 408-byte record) and 2-byte heartbeats to a group on a local interface, at a
// configurable rate over a set of codes, plus datagrams of odd sizes and
// silence on request.
//
// Every quote datagram carries the feeder's running counter in the record's
// TradingCount (1, 2, 3 ...) and the send time (the framework's clock, in
// microseconds) in PERatio2, so a receiver can count losses and measure
// latency; the format itself has neither.
//
// Thread contract: one owner thread calls everything but the observers,
// which any thread may read.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "quotebook.h"

namespace KirvTest {

class MulticastFeeder {
 public:
  struct Options {
    std::string group = "239.255.10.10";
    std::uint16_t port = 30010;
    std::string interface = "127.0.0.1";
    std::vector<Quote> book;   // empty: the repository's quote book
    int rate = 1000;           // quote datagrams per second in run(); 0: as fast as possible
    int heartbeat_every = 0;   // a heartbeat after every n quotes in run(); 0: none
  };

  explicit MulticastFeeder(Options options);
  ~MulticastFeeder();
  MulticastFeeder(const MulticastFeeder&) = delete;
  MulticastFeeder& operator=(const MulticastFeeder&) = delete;

  bool ok() const { return m_fd >= 0; }
  // One quote datagram of the book's index-th code (round robin when -1).
  bool send_quote(int index = -1);
  bool send_heartbeat();
  // size bytes, the first two the quote TID when size allows: for odd sizes.
  bool send_raw(std::size_t size);
  // Quotes (and heartbeats) at the options' rate on a thread of its own
  // until stop(), after which nothing more is sent; run() again goes on
  // with the counter and the round where they were. silent(true) pauses
  // every send, heartbeats included.
  void run();
  void stop();
  void set_silent(bool on) { m_silent.store(on); }
  // Sends count quotes as fast as the socket takes them, round robin.
  std::uint64_t burst(std::uint64_t count);

  std::uint64_t counter() const { return m_counter.load(); }
  std::uint64_t heartbeats() const { return m_heartbeats.load(); }
  const std::vector<Quote>& book() const { return m_options.book; }

 private:
  bool send_bytes(const char* data, std::size_t size);

  Options m_options;
  int m_fd = -1;
  std::size_t m_next = 0;
  std::atomic<std::uint64_t> m_counter{0};
  std::atomic<std::uint64_t> m_heartbeats{0};
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_silent{false};
  std::thread m_thread;
};

}  // namespace KirvTest
