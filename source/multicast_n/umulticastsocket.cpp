/*
 * Receives a UDP multicast group on a reactor and joins it again when it falls silent. Control
 * starts at the handler's timer: a tick without a join has the channel open a socket, pick an
 * interface and enter the reactor, and later ticks test how long ago the last datagram came. Data
 * runs from the socket's batch through the optional source filter to the callback. A join collects
 * its problems as notes, which the handler prints once per distinct text. Call set_group() before
 * start().
 */
#include "umulticastsocket.h"

#include <cstdio>
#include <cstring>

#include "kirv_clock.h"
#include "qvex_disconnect_reasons.h"
#include "udp_multicast.h"

namespace KirvBase {

namespace {

constexpr const char* kSourcePath = "source/multicast_n/umulticastsocket";

// line is the caller's __LINE__, so moving the calling code changes the printed text.
void runtime_error(const char* text, int line) {
  std::fprintf(stderr, "RuntimeError:%s in line %d of file %s\n", text, line, kSourcePath);
  std::fflush(stderr);
}

// Null becomes an empty text and longer text is cut to 255 characters. Taking the array by
// reference lets sizeof see all 256 bytes.
void copy_text(char (&dst)[256], const char* src) {
  std::snprintf(dst, sizeof dst, "%s", src != nullptr ? src : "");
}

}  // namespace

// The returned function gives false when the list cannot be read. True with nothing added means
// that there is no Ethernet adapter.
AdapterSource ethernet_adapters() {
  return [](std::vector<std::string>& out) {
    std::vector<::platform::InterfaceInfo> adapters;
    if (!::platform::list_interfaces(adapters)) return false;
    for (const ::platform::InterfaceInfo& a : adapters) {
      if (a.type == ::platform::kInterfaceEthernet) out.push_back(a.ipv4);
    }
    return true;
  };
}

// Accepts an interface of any type, loopback included, but it must be up. The text is compared
// exactly, so the address must be written as the platform lists it.
bool is_local_interface(const char* address) {
  if (address == nullptr || address[0] == 0) return false;
  std::vector<::platform::InterfaceInfo> adapters;
  if (!::platform::list_interfaces(adapters)) return false;
  for (const ::platform::InterfaceInfo& a : adapters) {
    if (a.up && a.ipv4 == address) return true;
  }
  return false;
}

UMulticastSocket::UMulticastSocket(AdapterSource adapters)
    : m_adapters(std::int32_t(12), 128, 64, 128, 1, nullptr), m_adapter_it(&m_adapters, nullptr, false) {
  // A list that cannot be read is reported at once. One that holds no
  // Ethernet adapter (only loopback up) is fine as long as the join names a
  // local interface; the join reports it otherwise.
  m_listing_failed = !load_adapter_addresses(adapters);
  if (m_listing_failed) runtime_error("GetAdaptersInfo Failed", __LINE__);
  // The iterator was made while the map was still empty, so it is set to the start again after the
  // load.
  m_adapter_it.reset();
}

UMulticastSocket::~UMulticastSocket() { close(); }

bool UMulticastSocket::load_adapter_addresses(const AdapterSource& source) {
  std::vector<std::string> addresses;
  if (!source || !source(addresses)) return false;
  for (const std::string& address : addresses) {
    // Zero-filled to its end, like the buffer join_group() looks up, so the two match whether text
    // or all 64 bytes are compared.
    char key[64] = {};
    std::snprintf(key, sizeof key, "%s", address.c_str());
    m_adapters.insert(reinterpret_cast<Map::Key>(key), nullptr);
  }
  return true;
}

void UMulticastSocket::create() {
  // Drops the socket of an earlier try; the filter and its count start afresh too, so the figures
  // belong to one join.
  close();
  m_filter = false;
  m_filtered = 0;
  m_create_failure.clear();
  // The join that follows reports a failure, naming its group: said here,
  // it would be said again at every tick.
  const int fd = ::platform::open_udp_socket(&m_create_failure);
  if (fd < 0) return;
  m_handle = fd;
}

// Returns false so that a failing join can note its reason and leave in one statement. A caller
// that ignores the result carries on with the join.
bool UMulticastSocket::note(JoinProblem problem, const std::string& line) {
  m_notes.push_back({problem, "multicast: " + line});
  return false;
}

bool UMulticastSocket::join_group(const char* group, const std::uint16_t& port, const char* source,
                                  const char* interface) {
  m_notes.clear();
  m_joined_line.clear();
  if (group == nullptr) return false;
  const std::string where = std::string(group) + ":" + std::to_string(port);
  if (m_handle == NO_SOCKET) {
    // No failure text means that create() was not tried, or that its socket has been closed since:
    // there is no reason to report.
    if (m_create_failure.empty()) return false;
    return note(JoinProblem::kSocketRefused, "no socket to join " + where + " with: " + m_create_failure);
  }
  if (source != nullptr && source[0] != 0 && !::platform::parse_ipv4(source, m_source_address)) {
    return note(JoinProblem::kBadSource, "the source " + std::string(source) + " of " + where +
                                             " is no IPv4 address: the group is not joined");
  }
  // The system may grant less than was asked for, so the granted size is kept for the joined line.
  m_granted_buffer = ::platform::set_receive_buffer(m_handle, kMulticastReceiveBuffer);

  char wanted[64] = {};
  if (interface != nullptr) std::snprintf(wanted, sizeof wanted, "%s", interface);
  const char* chosen = nullptr;
  // An adapter from the list read at construction is accepted at once. Any other address, such as
  // loopback, is looked up in a fresh listing and must be up.
  const bool named = wanted[0] != 0 && (m_adapters.find(wanted) != nullptr || is_local_interface(wanted));
  if (named) {
    chosen = interface;
  } else {
    if (wanted[0] != 0) {
      note(JoinProblem::kInterfaceNotUsable, "the interface " + std::string(wanted) + " named for " + where +
                                                 " is no local interface that is up: joining on the Ethernet "
                                                 "adapters in turn instead");
    }
    // The iterator keeps its place between joins, so each join without a usable named interface
    // tries the next adapter. At the end it starts over: with two adapters, the third join is on
    // the first again. Still null after the reset means an empty list.
    chosen = static_cast<const char*>(m_adapter_it.next());
    if (chosen == nullptr) {
      m_adapter_it.reset();
      chosen = static_cast<const char*>(m_adapter_it.next());
    }
  }
  if (chosen == nullptr) {
    // Nothing named that can be used and no Ethernet adapter to turn to:
    // every join of this socket fails alike, so it is said once, in the
    // listing's words. A failed listing has been reported already.
    if (!m_listing_failed && !m_no_adapter_reported) {
      runtime_error("GetAdaptersInfo Failed", __LINE__);
      m_no_adapter_reported = true;
    }
    return note(JoinProblem::kNoInterface, "no interface to join " + where +
                                               " on: name the address of a local interface that is up");
  }
  // Kept before the bind, so it also names the interface of a join that fails below.
  m_last_interface = chosen;

  if (!::platform::bind_udp(m_handle, group, port)) {
    return note(JoinProblem::kBindFailed, "cannot bind " + where + ": " + ::platform::last_error_text());
  }
  if (!::platform::join_multicast(m_handle, group, chosen)) {
    return note(JoinProblem::kMembershipRefused, "the interface " + std::string(chosen) +
                                                     " refused the membership of " + where + ": " +
                                                     ::platform::last_error_text());
  }
  m_port = port;
  // Set only once the membership stands. From here on the receive calls compare each sender with
  // m_source_address.
  m_filter = source != nullptr && source[0] != 0;
  // Which interface, and why that one: datagrams that arrive on another
  // interface never reach this socket.
  m_joined_line = "multicast: joined " + where + " on " + chosen + " (" +
                  (named            ? "the interface named"
                   : wanted[0] != 0 ? "an Ethernet adapter in turn: the interface named is not usable"
                                    : "an Ethernet adapter in turn: no interface named") +
                  "), receive buffer " + std::to_string(m_granted_buffer) + " of " +
                  std::to_string(kMulticastReceiveBuffer) + " bytes granted";
  return true;
}

void UMulticastSocket::count_filtered(std::uint32_t sender) {
  ++m_filtered;
  m_last_filtered_sender = sender;
}

std::string UMulticastSocket::last_filtered_sender() const {
  // Read byte by byte in memory order, which is the dotted order for an address in network byte
  // order.
  const auto* a = reinterpret_cast<const unsigned char*>(&m_last_filtered_sender);
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

int UMulticastSocket::recv(char* buffer, int size) {
  std::uint32_t sender = 0;
  std::uint16_t sender_port = 0;
  const int n = ::platform::receive_from(m_handle, buffer, size, sender, sender_port);
  if (n > 0 && m_filter && sender != m_source_address) {
    count_filtered(sender);
    // The datagram has been taken from the socket, but the caller sees a length of 0 and not the
    // foreign bytes.
    return 0;
  }
  return n;
}

int UMulticastSocket::recv_batch(::platform::Datagram* datagrams, int count) {
  const int n = ::platform::receive_batch(m_handle, datagrams, count);
  if (m_filter) {
    for (int i = 0; i < n; ++i) {
      if (datagrams[i].sender_address == m_source_address) continue;
      count_filtered(datagrams[i].sender_address);
      // Length 0 marks the entry as dropped, while n stays as received: with 5 taken and 2
      // filtered it is still 5, so the caller can tell a full batch from a short one. After an
      // error n is negative and the loop does not run.
      datagrams[i].length = 0;
    }
  }
  return n;
}

// Goes to the source address and port of the last join, so it needs a join that named a source.
int UMulticastSocket::send(const char* data, int length) {
  // The longest address has 15 characters, and the terminator fills the 16th byte.
  char text[16];
  const unsigned char* a = reinterpret_cast<const unsigned char*>(&m_source_address);
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
  return ::platform::send_to(m_handle, data, length, text, m_port);
}

UMulticastRecvChannel::UMulticastRecvChannel(ChannelReactor* reactor, UMulticastCallBack* callback,
                                             const int& silence_limit_us, AdapterSource adapters)
    : Channel(reactor),
      m_reactor(reactor),
      m_silence_limit_us(silence_limit_us),
      m_buffer(new char[std::size_t(kBatch) * kMulticastBufferSize]),
      m_callback(callback),
      m_socket(std::move(adapters)) {
  for (int i = 0; i < kBatch; ++i) {
    // One allocation is cut into kBatch slots, set up once and filled again by each recv_batch().
    // A pointer passed to on_data() is therefore good only during that call.
    m_batch[i].buffer = m_buffer.get() + std::size_t(i) * kMulticastBufferSize;
    m_batch[i].size = kMulticastBufferSize;
  }
}

UMulticastRecvChannel::~UMulticastRecvChannel() {
  // Leaves the reactor before the socket closes, so a closed handle is not polled. Unlike close(),
  // this does not tell the callback.
  if (m_attached) m_reactor->remove_channel(this);
  m_socket.close();
  m_connected = false;
}

// Needs a channel that is not attached, since each successful join adds it to the reactor.
bool UMulticastRecvChannel::join(const char* group, const std::uint16_t& port, const char* source,
                                 const char* interface) {
  m_socket.create();
  if (!m_socket.join_group(group, port, source, interface)) {
    m_socket.close();
    return false;
  }
  // The silence limit runs from the join, even if no datagram comes. Set before the channel is
  // added, so a time from an earlier join does not count.
  m_last_receive_us = now_us();
  m_reactor->add_channel(this);
  m_attached = true;
  return true;
}

int UMulticastRecvChannel::read() {
  // The bound keeps a busy group from holding the reactor for good. It is tested between batches,
  // so a pass can exceed it by up to kBatch - 1 datagrams. The handle is tested again, here and
  // per datagram, because a callback may close the channel.
  for (int reads = 0; reads < kMaxReadsPerPass && m_socket.handle() != NO_SOCKET;) {
    const int got = m_socket.recv_batch(m_batch, kBatch);
    if (got <= 0) break;  // drained (or an error, which the next pass meets again)
    reads += got;
    bool any = false;
    for (int i = 0; i < got && m_socket.handle() != NO_SOCKET; ++i) {
      const int n = m_batch[i].length;
      if (n == 0) continue;  // another sender's datagram: dropped unseen
      ++m_datagrams;
      any = true;
      if (!m_connected) {
        // Connected means that a datagram has passed the filter, not merely that the join
        // succeeded.
        m_connected = true;
        if (m_callback != nullptr) m_callback->on_connected();
      }
      // A datagram of the heartbeat length counts as heard but is not passed on.
      if (n != kMulticastHeartbeatLength && m_callback != nullptr) m_callback->on_data(n, m_batch[i].buffer);
    }
    // Dropped datagrams do not count: a group that brings only foreign senders still falls silent
    // and is joined again.
    if (any) m_last_receive_us = now_us();
    // A short batch took all that was ready: the next pass polls first
    // rather than pay a call that finds nothing.
    if (got < kBatch) break;
  }
  return 0;
}

void UMulticastRecvChannel::get_fds(SOCKET& read_fd, SOCKET& write_fd) {
  read_fd = m_socket.handle();
  write_fd = NO_SOCKET;
}

bool UMulticastRecvChannel::is_alive() const {
  // Reaching the limit is already silence: with a limit of 1000 us, 999 is alive and 1000 is not.
  return now_us() - m_last_receive_us < std::uint64_t(m_silence_limit_us);
}

int UMulticastRecvChannel::close(const int& reason) {
  // A second close has no effect, so the channel is not removed twice and the callback is not told
  // twice.
  if (m_socket.handle() == NO_SOCKET) return reason;
  if (m_attached) m_reactor->remove_channel(this);
  m_attached = false;
  m_socket.close();
  if (m_connected) {
    m_connected = false;
    // Told only if the group had been heard, and not for reason 0, which closes quietly.
    if (m_callback != nullptr && reason != 0) m_callback->on_disconnected(reason);
  }
  return reason;
}

UMulticastRecvHandler::UMulticastRecvHandler(ChannelReactor* reactor, UMulticastCallBack* callback,
                                             const int& silence_limit_us, AdapterSource adapters,
                                             const int& period_us)
    : m_silence_limit_us(silence_limit_us),
      m_callback(callback),
      m_reactor(reactor),
      m_channel(std::make_unique<UMulticastRecvChannel>(reactor, callback, silence_limit_us, std::move(adapters))) {
  m_timer = m_reactor->add_timer(kMulticastTimerId, period_us, false, this);
}

UMulticastRecvHandler::~UMulticastRecvHandler() {
  // The timer goes first, so no tick can reach the channel while it is being freed.
  m_reactor->remove_timer(m_timer);
  m_channel.reset();  // leaves the reactor (waiting for it) before it is freed
}

void UMulticastRecvHandler::set_group(const char* group, const int& port, const char* source,
                                      const char* interface) {
  copy_text(m_group, group);
  copy_text(m_source, source);
  copy_text(m_interface, interface);
  // Stored as given; the range is tested at each attempt to join.
  m_port = port;
}

void UMulticastRecvHandler::start() { m_timer->set_active(true); }

void UMulticastRecvHandler::report(const UMulticastSocket::Note& note, const std::string& key) {
  // The key stands in for lines whose numbers change: without it, a new count of dropped datagrams
  // would make the same problem look new.
  const std::string& kept = key.empty() ? note.line : key;
  for (const std::string& line : m_reported) {
    if (line == kept) return;
  }
  m_reported.push_back(kept);
  std::fprintf(stderr, "%s\n", note.line.c_str());
  std::fflush(stderr);
  if (m_callback != nullptr) m_callback->on_join_problem(note.problem, note.line);
}

bool UMulticastRecvHandler::handle_timer(Timer* timer) {
  if (timer->id() != kMulticastTimerId) return true;
  if (m_joined) {
    // A reactor that fell behind meets its timer before datagrams already
    // waiting on the socket: they are read first, and count as heard.
    if (!m_channel->is_alive()) m_channel->read();
    if (!m_channel->is_alive()) {
      // These values are copied before close(), which clears connected().
      const bool heard = m_channel->connected();
      const UMulticastSocket& socket = m_channel->socket();
      const std::string interface = socket.last_interface();
      const std::uint64_t filtered = socket.filtered();
      const std::string dropped_from = socket.last_filtered_sender();
      m_channel->close(kDisconnectGroupSilent);
      // This tick ends without a join; the next one tries again, on the next adapter when no
      // usable interface is named.
      m_joined = false;
      const std::string where = m_joined_group + " on the interface " +
                                interface + " within " + std::to_string(m_silence_limit_us / 1000) + " ms";
      if (!heard && filtered > 0) {
        // The group does arrive: the source named is not its sender. Said
        // once for the source (the count is that of the first silence).
        report({JoinProblem::kFilteredOut, "multicast: nothing from the source " + m_joined_source +
                                               " arrived from " + where + ", but " + std::to_string(filtered) +
                                               " datagram(s) from other senders (the last from " + dropped_from +
                                               ") were dropped by the source filter: left and joined again. Is " +
                                               m_joined_source + " the group's sender?"},
               "filtered out: " + m_joined_source);
      } else if (!heard) {
        // The likeliest cause of a join that never hears a datagram is an
        // interface the group does not arrive on.
        report({JoinProblem::kSilent, "multicast: nothing arrived from " + where +
                                          ": left and joined again. Does the group arrive on that interface?"});
      }
    }
    return true;
  }
  ++m_join_attempts;
  // The range is tested before the value is narrowed to 16 bits, where 70000 would turn into 4464.
  // A port out of range leaves the handler unjoined, and each tick tests it again.
  m_joined = m_port > 0 && m_port <= 65535 &&
             m_channel->join(m_group, static_cast<std::uint16_t>(m_port), m_source, m_interface);
  // Read after a successful join as well: it may have noted that the interface named was not
  // usable and another was taken.
  for (const UMulticastSocket::Note& note : m_channel->socket().join_notes()) report(note);
  if (m_joined) {
    // Copies of what was joined, so a later set_group() does not change what a report of silence
    // names.
    m_joined_group = std::string(m_group) + ":" + std::to_string(m_port);
    m_joined_source = m_source;
    std::fprintf(stderr, "%s\n", m_channel->socket().joined_line().c_str());
    std::fflush(stderr);
  }
  return true;
}

}  // namespace KirvBase
