/*
 * Serves front addresses over a loopback peer in hand-built packages. The constructor hooks
 * on_request to the peer; each request is recorded, the entries and faults are copied under m_mu,
 * answer() lays out the bytes and send_raw sends them. A set_faults call changes what later
 * requests get.
 */
#include "nameserver.h"

#include <cstring>

#include "os_socket.h"
#include "qvexpackage.h"

namespace KirvTest {

LoopbackNameServer::LoopbackNameServer(std::vector<NameServerEntry> entries, NameServerLayout layout)
    : m_entries(std::move(entries)), m_layout(layout) {
  // m_peer is the last member, so it is destroyed before the mutex and strings this handler uses.
  m_peer.set_request_handler([this](QvexPeer& peer, const ReceivedPackage& r) { on_request(peer, r); });
}

void LoopbackNameServer::set_faults(const NameServerFaults& faults, std::vector<NameServerEntry> second) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_faults = faults;
  m_second = std::move(second);
}

std::string LoopbackNameServer::last_login() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_last_login;
}

std::string LoopbackNameServer::answer(const std::vector<NameServerEntry>& entries, std::uint32_t sequence,
                                       bool pointer_root, bool root_past_body, NameServerLayout layout) {
  std::string payload;
  const bool md = layout == NameServerLayout::market_data;
  // The byte pair is left out for an empty list, so an empty answer has a payload of zero bytes.
  if (md && !entries.empty()) payload.append({static_cast<char>(entries.front().protocol), 0});
  for (const NameServerEntry& e : entries) {
    unsigned char entry[8] = {e.protocol, 0, 0, 0, 0, 0, static_cast<unsigned char>(e.port >> 8),
                              static_cast<unsigned char>(e.port & 0xff)};
    std::uint32_t address_be = 0;
    KirvBase::platform::parse_ipv4(e.ipv4.c_str(), address_be);
    const auto* octets = reinterpret_cast<const unsigned char*>(&address_be);
    for (int i = 0; i < 4; ++i) entry[5 - i] = octets[i];  // first octet at byte 5
    // The market-data layout leaves out the two leading bytes of each entry.
    payload.append(reinterpret_cast<const char*>(entry) + (md ? 2 : 0), md ? 6 : 8);
  }
  const auto length = static_cast<std::uint16_t>(payload.size());
  KirvBase::QvexNodeHeader root{pointer_root ? std::uint8_t{0x80} : std::uint8_t{0}, 0, 0,
                                static_cast<std::uint16_t>(root_past_body ? length + 64 : length),
                                static_cast<std::uint16_t>(root_past_body ? length + 64 : length)};
  // The body length stays true even when the root claims 64 bytes more, so only the root header is
  // wrong.
  const std::uint16_t body = static_cast<std::uint16_t>(sizeof root + payload.size());
  std::string out(8, '\0');
  const std::uint16_t flow = 1;
  std::memcpy(out.data(), &body, 2);
  std::memcpy(out.data() + 2, &flow, 2);
  std::memcpy(out.data() + 4, &sequence, 4);
  out.append(reinterpret_cast<const char*>(&root), sizeof root);
  out += payload;
  return out;
}

void LoopbackNameServer::on_request(QvexPeer& peer, const ReceivedPackage& request) {
  NameServerFaults f;
  std::vector<NameServerEntry> entries, second;
  {
    std::lock_guard<std::mutex> lock(m_mu);
    m_last_login = request.bytes;
    f = m_faults;
    entries = m_entries;
    second = m_second;
  }
  // Counted after the bytes are stored, so whoever sees the count rise can already read that
  // login.
  ++m_logins;
  if (f.no_answer) return;
  if (f.empty_answer) entries.clear();
  std::vector<std::string> packages = {
      answer(entries, f.sequence_two ? 2 : 1, f.pointer_root, f.root_past_body, m_layout)};
  if (f.two_answers) packages.push_back(answer(second, 1, false, false, m_layout));
  peer.send_raw(packages);
}

}  // namespace KirvTest
