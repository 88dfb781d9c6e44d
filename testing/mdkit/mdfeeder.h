// Test kit, public to tests, benchmarks and the mdfeeder program. A
// multicast feeder: quote datagrams (the 2-byte TID of QvexMarketDataField and
// a 408-byte record) and 2-byte heartbeats to a group on a local interface, at a
// configurable rate over a set of codes, plus datagrams of odd sizes and
// silence on request.
//
// Every quote datagram carries the feeder's running counter in the record's
// TradingCount (1, 2, 3 ...) and the send time (the framework's clock, in
// microseconds) in PERatio2, so a receiver can count losses and measure
// latency; the format itself has neither. With a run mark, PERatio1 carries
// it, so that a receiver can tell this feeder's quotes from another's.
//
// Port 0 asks for a port of the feeder's own: a TCP port on 127.0.0.1 that
// it holds while it lives (HeldPort), so that no other feeder or front on
// the machine gets the same number, and that no UDP socket holds either;
// the datagrams go to that UDP port. An empty group is made from the port
// (239.255.high.low), so two such feeders never share group or port.
//
// Thread contract: one owner thread calls everything but the observers,
// which any thread may read.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "heldport.h"
#include "quotebook.h"

namespace KirvTest {

class MulticastFeeder {
 public:
  struct Options {
    std::string group = "239.255.10.10";  // empty: made from the port
    std::uint16_t port = 30010;           // 0: one of the feeder's own
    std::string interface = "127.0.0.1";
    std::vector<Quote> book;   // empty: the repository's quote book
    int rate = 1000;           // quote datagrams per second in run(); 0: as fast as possible
    int heartbeat_every = 0;   // a heartbeat after every n quotes in run(); 0: none
    std::uint32_t mark = 0;    // the run mark every quote carries in PERatio1; 0: none
    std::uint64_t limit = 0;   // run() sends no quote once the counter has reached it; 0: none
  };

  // The group a port's own group is: 239.255.(port / 256).(port % 256).
  static std::string group_of_port(std::uint16_t port);

  explicit MulticastFeeder(Options options);
  ~MulticastFeeder();
  MulticastFeeder(const MulticastFeeder&) = delete;
  MulticastFeeder& operator=(const MulticastFeeder&) = delete;

  // False when no socket could be made, or no port of its own found;
  // failure() then says why (the system's text included).
  bool ok() const { return m_fd >= 0 && m_options.port != 0; }
  const std::string& failure() const { return m_failure; }
  // Where the datagrams go (the port and group chosen when asked for).
  const std::string& group() const { return m_options.group; }
  std::uint16_t port() const { return m_options.port; }
  // One quote datagram of the book's index-th code (round robin when -1).
  bool send_quote(int index = -1);
  bool send_heartbeat();
  // size bytes, the first two the quote TID when size allows: for odd sizes.
  bool send_raw(std::size_t size);
  // Quotes (and heartbeats) at the options' rate on a thread of its own
  // until stop() or the limit, after which nothing more is sent; run()
  // again goes on with the counter and the round where they were.
  // silent(true) pauses every send, heartbeats included.
  void run();
  void stop();
  // The counter has reached the options' limit: run() sends no more.
  bool done() const { return m_options.limit != 0 && m_counter.load() >= m_options.limit; }
  void set_silent(bool on) { m_silent.store(on); }
  // Sends count quotes as fast as the socket takes them, round robin.
  std::uint64_t burst(std::uint64_t count);

  std::uint64_t counter() const { return m_counter.load(); }
  std::uint64_t heartbeats() const { return m_heartbeats.load(); }
  const std::vector<Quote>& book() const { return m_options.book; }

 private:
  bool send_bytes(const char* data, std::size_t size);

  Options m_options;
  HeldPort m_claim;  // the port number held while the feeder lives, when it chose one
  int m_fd = -1;
  std::string m_failure;
  std::size_t m_next = 0;
  std::atomic<std::uint64_t> m_counter{0};
  std::atomic<std::uint64_t> m_heartbeats{0};
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_silent{false};
  std::thread m_thread;
};

}  // namespace KirvTest
