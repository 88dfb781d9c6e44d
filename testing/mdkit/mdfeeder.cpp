/*
 * Sends quote datagrams, heartbeats and raw test datagrams to one multicast group. The constructor
 * settles book, port, group and socket in that order. Whatever is sent passes through
 * send_bytes(), either from the owner's direct calls or from the thread that run() starts and
 * stop() joins. The atomic counter numbers the quotes and also decides when the thread has reached
 * its limit.
 */
#include "mdfeeder.h"

#include <chrono>
#include <cstring>

#include "kirv_clock.h"
#include "os_socket.h"
#include "udp_multicast.h"

namespace KirvTest {

namespace {
constexpr std::uint16_t kQuoteTid = QvexMarketDataField::kTid;

// Whether a receiver can bind the UDP port: nothing holds it exclusively.
bool udp_port_free(std::uint16_t port) {
  const int fd = ::platform::open_udp_sender();
  if (fd < 0) return false;
  const bool free = ::platform::bind_udp(fd, nullptr, port);
  KirvBase::platform::close_socket(fd);
  return free;
}
}  // namespace

std::string MulticastFeeder::group_of_port(std::uint16_t port) {
  return "239.255." + std::to_string(port / 256) + "." + std::to_string(port % 256);
}

MulticastFeeder::MulticastFeeder(Options options) : m_options(std::move(options)) {
  if (m_options.book.empty()) {
    std::string error;
    load_quote_book(default_quote_book(), m_options.book, error);
  }
  // A port of its own: the held TCP port keeps the number ours; a UDP
  // socket already bound to it would keep receivers out, so such a number
  // is passed over.
  for (int tries = 0; m_options.port == 0 && tries < 32; ++tries) {
    // A claim that fails the check is dropped at the end of its turn; only the accepted one moves
    // into m_claim. After 32 failed turns the port stays 0 and ok() is false.
    HeldPort claim;
    if (claim.held() && udp_port_free(claim.port())) {
      m_options.port = claim.port();
      m_claim = std::move(claim);
    }
  }
  if (m_options.group.empty() && m_options.port != 0) m_options.group = group_of_port(m_options.port);
  m_fd = ::platform::open_udp_sender(&m_failure);
  if (m_fd >= 0 && !::platform::set_multicast_sender(m_fd, m_options.interface.c_str(), 1, &m_failure)) {
    // With m_fd back at -1, ok() is false and send_bytes() refuses.
    KirvBase::platform::close_socket(m_fd);
    m_fd = -1;
  }
  if (m_fd >= 0 && m_options.port == 0) m_failure = "no free port of its own found";
}

MulticastFeeder::~MulticastFeeder() {
  // The thread sends through m_fd, so it is joined before the socket closes.
  stop();
  KirvBase::platform::close_socket(m_fd);
}

bool MulticastFeeder::send_bytes(const char* data, std::size_t size) {
  if (m_fd < 0) return false;
  // The socket is non-blocking: wait out a full send buffer.
  for (int tries = 0; tries < 1000; ++tries) {
    const int n = ::platform::send_to(m_fd, data, int(size), m_options.group.c_str(), m_options.port);
    if (n == int(size)) return true;
    if (n < 0 && !::platform::would_block()) return false;
    std::this_thread::yield();
  }
  return false;
}

bool MulticastFeeder::send_quote(int index) {
  if (m_options.book.empty()) return false;
  const std::size_t i = index >= 0 ? std::size_t(index) % m_options.book.size() : m_next++ % m_options.book.size();
  // The counter is stored only after a successful send, so a failed one leaves no gap in
  // TradingCount: the next try carries the same number.
  const std::uint64_t count = m_counter.load() + 1;
  QvexMarketDataField r = quote_record(m_options.book[i], count);
  r.TradingCount = std::int64_t(count);
  r.PERatio2 = double(KirvBase::now_us());
  if (m_options.mark != 0) r.PERatio1 = double(m_options.mark);
  char datagram[2 + sizeof r];
  std::memcpy(datagram, &kQuoteTid, 2);
  std::memcpy(datagram + 2, &r, sizeof r);
  if (!send_bytes(datagram, sizeof datagram)) return false;
  m_counter.store(count);
  return true;
}

bool MulticastFeeder::send_heartbeat() {
  const char beat[2] = {0, 0};
  if (!send_bytes(beat, 2)) return false;
  m_heartbeats.fetch_add(1);
  return true;
}

bool MulticastFeeder::send_raw(std::size_t size) {
  std::vector<char> bytes(size, 'z');
  if (size >= 2) std::memcpy(bytes.data(), &kQuoteTid, 2);
  return send_bytes(bytes.data(), size);
}

std::uint64_t MulticastFeeder::burst(std::uint64_t count) {
  std::uint64_t sent = 0;
  for (; sent < count; ++sent) {
    if (!send_quote()) break;
  }
  return sent;
}

void MulticastFeeder::run() {
  // A thread that ended at the limit leaves m_running set, so stop() must join it before run() can
  // start another.
  if (m_running.exchange(true)) return;
  m_thread = std::thread([this] {
    const auto gap = std::chrono::nanoseconds(m_options.rate > 0 ? 1'000'000'000 / m_options.rate : 0);
    auto next = std::chrono::steady_clock::now();
    std::uint64_t quotes = 0;
    while (m_running.load() && !done()) {
      if (!m_silent.load()) {
        send_quote();
        if (m_options.heartbeat_every > 0 && ++quotes % std::uint64_t(m_options.heartbeat_every) == 0) {
          send_heartbeat();
        }
      }
      if (m_options.rate > 0) {
        // The deadline moves in fixed steps, 1,000,000 ns at rate 1000, so a late wake-up is made
        // good by shorter sleeps. It moves on during silence too, so no backlog bursts out
        // afterwards.
        next += gap;
        std::this_thread::sleep_until(next);
      } else if (m_silent.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  });
}

void MulticastFeeder::stop() {
  if (!m_running.exchange(false)) return;
  m_thread.join();
}

}  // namespace KirvTest
