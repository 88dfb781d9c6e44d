// Test kit, public to tests and benchmarks. A loopback name server on
// 127.0.0.1 (QvexPeer underneath): it subscribes to the client's flow 1 on
// accept, takes the 46-byte login (TraderNameServerLogin or MdNameServerLogin
// with one QvexDovrUserInfoField) and answers with
// one data package {flow 1, sequence 1} whose root payload holds an 8-byte
// entry per front: protocol byte (0 udp, 1 ssl, 2 tcp), a spare byte, the
// IPv4 address with its first octet last, the port big-endian. Fault
// switches make the answer missing, empty, of sequence 2, a pointer node, a
// root longer than its package, or doubled.
//
// The market-data layout instead puts one protocol byte (0 udp, 2 ssl, other
// tcp) and a spare byte first, then 6 bytes per front: the address as above
// and the port big-endian; the protocol of the first entry stands for all.
//
// Thread contract: every public operation may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "qvexpeer.h"

namespace KirvTest {

struct NameServerEntry {
  std::uint8_t protocol = 2;  // 0 udp, 1 ssl, anything else tcp
  std::string ipv4 = "127.0.0.1";
  std::uint16_t port = 0;
};

struct NameServerFaults {
  bool no_answer = false;
  bool empty_answer = false;
  bool sequence_two = false;
  bool pointer_root = false;
  bool root_past_body = false;
  bool two_answers = false;  // a second answer naming `second`
};

enum class NameServerLayout { trader, market_data };

class LoopbackNameServer {
 public:
  explicit LoopbackNameServer(std::vector<NameServerEntry> entries,
                              NameServerLayout layout = NameServerLayout::trader);
  std::uint16_t port() const { return m_peer.port(); }
  void set_faults(const NameServerFaults& faults, std::vector<NameServerEntry> second = {});
  int logins() const { return m_logins.load(); }
  std::string last_login() const;
  QvexPeer& peer() { return m_peer; }

  // The answer package for these entries (sequence and faults applied).
  static std::string answer(const std::vector<NameServerEntry>& entries, std::uint32_t sequence, bool pointer_root,
                            bool root_past_body, NameServerLayout layout = NameServerLayout::trader);

 private:
  void on_request(QvexPeer& peer, const ReceivedPackage& request);

  mutable std::mutex m_mu;
  std::vector<NameServerEntry> m_entries;
  const NameServerLayout m_layout;
  std::vector<NameServerEntry> m_second;
  NameServerFaults m_faults;
  std::string m_last_login;
  std::atomic<int> m_logins{0};
  QvexPeer m_peer;
};

}  // namespace KirvTest
