// Public (framework). UDP multicast reception: a socket that joins one IPv4
// group on one local interface, a channel that a ChannelReactor reads, and a
// handler whose timer joins the group, watches it for silence and rejoins.
//
// Linux facts this design follows: the socket binds the group address (a
// socket bound to the interface's unicast address receives nothing), and the
// interface goes only into the membership request. The kernel caps the
// receive buffer at net.core.rmem_max; what it granted is read back and
// logged. Datagrams longer than the 4096-byte buffer arrive cut to it.
//
// Thread contract: UMulticastRecvChannel and UMulticastRecvHandler run on
// their reactor's thread (read, is_alive, close, join, handle_timer), and so
// do the callback's calls. Construction, set_group and destruction belong to
// the owner's thread; start may be called while the reactor runs. The
// callback must not block: it copies what it needs and returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "channelreactor.h"
#include "kirv_channel.h"
#include "kirv_reactor.h"
#include "kirv_socket.h"
#include "udp_multicast.h"
#include "map.h"

namespace KirvBase {

// What stands in the way of hearing a group: a join that failed (each is
// tried again at the next tick), an interface named that cannot be used,
// or a join that heard nothing before the silence limit.
enum class JoinProblem {
  kSocketRefused,       // no socket: the system refused it or an option it needs (IP_MULTICAST_ALL off)
  kInterfaceNotUsable,  // the interface named is no local interface that is up: the adapters take turns
  kNoInterface,         // nothing named that can be used, and no Ethernet adapter
  kBindFailed,          // the group's port could not be bound
  kMembershipRefused,   // the interface refused the membership of the group
  kBadSource,           // the source text is no IPv4 address
  kSilent,              // joined, but nothing arrived on that interface within the silence limit
  kFilteredOut,         // joined, but every datagram came from another sender than the source named
};

class UMulticastCallBack {
 public:
  virtual ~UMulticastCallBack() = default;
  // Every datagram that is not a heartbeat; data is valid during the call.
  virtual void on_data(int length, const char* data) = 0;
  // The first datagram (heartbeats count) after a join.
  virtual void on_connected() = 0;
  // A group that had delivered data was left; kDisconnectGroupSilent (-1)
  // when it fell silent.
  virtual void on_disconnected(const int& reason) = 0;
  // A problem of the kind, once per handler for each line it wrote on
  // standard error (line: that text, naming group, interface and cause).
  virtual void on_join_problem(JoinProblem /*problem*/, const std::string& /*line*/) {}
};

// Fills the IPv4 addresses of the interfaces a join may rotate through;
// false when the list cannot be read. Injectable so that tests can name the
// loopback interface, which is not Ethernet.
using AdapterSource = std::function<bool(std::vector<std::string>& addresses)>;
// The system's Ethernet adapters (first IPv4 address of each).
AdapterSource ethernet_adapters();
// True when address is the IPv4 address of a local interface that is up
// (loopback included): such a text named explicitly is used as it stands.
bool is_local_interface(const char* address);

inline constexpr int kMulticastBufferSize = 4096;
inline constexpr int kMulticastHeartbeatLength = 2;
inline constexpr int kMulticastReceiveBuffer = 10'000'000;
inline constexpr int kMulticastTimerId = 10000;
inline constexpr int kMulticastTimerPeriodUs = 1'000'000;

class UMulticastSocket : public BaseSocket {
 public:
  // An adapter list that cannot be read is reported here ("GetAdaptersInfo
  // Failed"); a list without Ethernet adapters only when a join then has no
  // interface to use.
  explicit UMulticastSocket(AdapterSource adapters = ethernet_adapters());
  ~UMulticastSocket() override;

  // A non-blocking UDP socket that hears only the groups it joins itself;
  // on failure the handle stays NO_SOCKET and the next join_group notes the
  // cause (create_failure()). Nothing is written.
  void create() override;
  const std::string& create_failure() const { return m_create_failure; }
  // A socket that create() could not make fails with a note of its own.
  // Otherwise binds the group's port on the group
  // address and joins on the interface: the given text when it is an
  // adapter of the set or a local interface, otherwise the next adapter of
  // the set in turn. A source text switches on the sender filter. What stood
  // in the way is in join_notes(); the socket writes nothing itself.
  bool join_group(const char* group, const std::uint16_t& port, const char* source, const char* interface);
  // A datagram, cut to size; 0 for one from another sender than the filter's
  // (any port of the source address passes: a real sender sends from an
  // ephemeral port), counted in filtered(). -1 when none is ready or on
  // error.
  int recv(char* buffer, int size) override;
  // Up to count datagrams that are ready, in one call; as recv for each (a
  // length of 0 for another sender's). How many came, -1 when none.
  int recv_batch(::platform::Datagram* datagrams, int count);
  // To the source address and the group port.
  int send(const char* data, int length) override;

  // What the last join attempt ran into (also when it succeeded on another
  // interface than the one named), each with its line for the log.
  struct Note {
    JoinProblem problem;
    std::string line;
  };
  const std::vector<Note>& join_notes() const { return m_notes; }
  // After a join that succeeded: the line for the log naming the group, the
  // interface and why that one, and the receive buffer granted.
  const std::string& joined_line() const { return m_joined_line; }
  // The interface of the last join attempt, and the receive buffer granted.
  const std::string& last_interface() const { return m_last_interface; }
  int granted_receive_buffer() const { return m_granted_buffer; }
  int adapter_count() const { return m_adapters.count(); }
  // Datagrams the source filter dropped since the socket was made (each
  // join makes it afresh), and the sender of the last of them, dotted.
  std::uint64_t filtered() const { return m_filtered; }
  std::string last_filtered_sender() const;

 private:
  // False only when the list cannot be read (none found is no failure).
  bool load_adapter_addresses(const AdapterSource& source);
  // Records a note "multicast: <what> <group>:<port>...": false, for a
  // failed join to return.
  bool note(JoinProblem problem, const std::string& line);
  void count_filtered(std::uint32_t sender);

  bool m_filter = false;
  std::uint32_t m_source_address = 0;  // network order
  std::uint64_t m_filtered = 0;
  std::uint32_t m_last_filtered_sender = 0;  // network order
  std::uint16_t m_port = 0;
  Map m_adapters;
  Map::Iterator m_adapter_it;
  std::string m_last_interface;
  std::string m_create_failure;
  std::vector<Note> m_notes;
  std::string m_joined_line;
  int m_granted_buffer = 0;
  bool m_listing_failed = false;
  bool m_no_adapter_reported = false;
};

class UMulticastRecvChannel : public Channel {
 public:
  // Datagrams read per readiness pass at most, so that timers still run
  // under a flood; far above what a pass finds ready in practice.
  static constexpr int kMaxReadsPerPass = 4096;
  // Datagrams taken per system call.
  static constexpr int kBatch = 32;

  UMulticastRecvChannel(ChannelReactor* reactor, UMulticastCallBack* callback, const int& silence_limit_us,
                        AdapterSource adapters = ethernet_adapters());
  ~UMulticastRecvChannel() override;

  // Creates the socket, joins and adds the channel to the reactor.
  bool join(const char* group, const std::uint16_t& port, const char* source, const char* interface);
  // Drains every datagram that is ready. Returns 0.
  int read() override;
  int write() override { return -2; }
  SOCKET get_socket() override { return m_socket.handle(); }
  void get_fds(SOCKET& read_fd, SOCKET& write_fd) override;
  bool is_alive() const;
  // Leaves the group; on_disconnected(reason) when data had arrived and
  // reason is not 0. Returns reason.
  int close(const int& reason);

  bool connected() const { return m_connected; }
  const UMulticastSocket& socket() const { return m_socket; }
  // Datagrams handed over, heartbeats included; reactor thread.
  std::uint64_t datagrams() const { return m_datagrams; }

 private:
  ChannelReactor* m_reactor;
  int m_silence_limit_us;
  bool m_connected = false;
  bool m_attached = false;
  std::uint64_t m_last_receive_us = 0;
  std::uint64_t m_datagrams = 0;
  std::unique_ptr<char[]> m_buffer;  // kBatch buffers of kMulticastBufferSize
  ::platform::Datagram m_batch[kBatch];
  UMulticastCallBack* m_callback;
  UMulticastSocket m_socket;
};

// Writes on standard error each join it made (joined_line) and, once each,
// the problems of its joins (join notes, and a join that heard nothing
// within the silence limit: nothing at all, or only datagrams the source
// filter dropped, with their count), which also go to the callback.
class UMulticastRecvHandler : public Handler {
 public:
  // period_us: the join/silence tick (1 s; shorter in tests).
  UMulticastRecvHandler(ChannelReactor* reactor, UMulticastCallBack* callback, const int& silence_limit_us,
                        AdapterSource adapters = ethernet_adapters(),
                        const int& period_us = kMulticastTimerPeriodUs);
  ~UMulticastRecvHandler() override;

  void set_group(const char* group, const int& port, const char* source, const char* interface);
  // The first join follows one period after construction.
  void start();
  bool handle_timer(Timer* timer) override;

  // Reactor thread (or after stop).
  bool joined() const { return m_joined; }
  // Any thread.
  int join_attempts() const { return m_join_attempts.load(); }
  UMulticastRecvChannel& channel() { return *m_channel; }

 private:
  // Writes each note not written before (by its key: the line unless
  // given) and hands it to the callback.
  void report(const UMulticastSocket::Note& note, const std::string& key = {});

  bool m_joined = false;
  std::atomic<int> m_join_attempts{0};
  int m_silence_limit_us;
  UMulticastCallBack* m_callback;
  std::vector<std::string> m_reported;  // bounded: adapters x problems
  char m_source[256] = {};
  char m_group[256] = {};
  char m_interface[256] = {};
  int m_port = 0;
  // What the standing join was made with: set_group may change the above
  // before the silence that reports it.
  std::string m_joined_group, m_joined_source;
  ChannelReactor* m_reactor;
  Timer* m_timer;
  std::unique_ptr<UMulticastRecvChannel> m_channel;
};

}  // namespace KirvBase
