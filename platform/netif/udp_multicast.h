// Public (platform). The interface list (with hardware type and up state) and
// the UDP multicast calls the framework's multicast socket needs.
//
// Thread contract: stateless functions; any thread. The test seam
// (set_multicast_all_refused) is process-wide.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Hardware type numbers as the adapter list reports them.
inline constexpr int kInterfaceEthernet = 1;
inline constexpr int kInterfaceLoopback = 772;

struct InterfaceInfo {
  std::string name;          // e.g. "eth0"
  std::string ipv4;          // first IPv4 address, dotted
  int type = 0;              // kInterfaceEthernet, kInterfaceLoopback, ... (0: unknown)
  bool up = false;
  unsigned char mac[6] = {};
};

// Every interface with an IPv4 address, in the system's order; false when
// the list cannot be read. Type and hardware address come from the
// interface itself (its link-layer address), not from /sys, which may show
// another network namespace's interfaces.
bool list_interfaces(std::vector<InterfaceInfo>& out);

// A non-blocking UDP socket with SO_REUSEADDR, or -1. It hears only the
// groups it joined itself, on the interfaces it joined them on
// (IP_MULTICAST_ALL off), never those other sockets of the host joined: a
// system that refuses the option gets no socket. On failure, failure (when
// given) says which step failed and the system's text.
int open_udp_socket(std::string* failure = nullptr);
// The same for a socket that only sends (or only binds to see whether a
// port is free): it hears nothing, so it does not ask for IP_MULTICAST_ALL
// off, and a system that refuses the option still gives it.
int open_udp_sender(std::string* failure = nullptr);
// The seam for tests that need a system which refuses IP_MULTICAST_ALL:
// while on, open_udp_socket fails at that option as such a kernel does
// (ENOPROTOOPT); open_udp_sender does not ask for it.
void set_multicast_all_refused(bool refused);
// Asks for bytes of receive buffer and returns what the kernel granted
// (capped by net.core.rmem_max), or -1.
int set_receive_buffer(int fd, int bytes);
// Binds the port on address (dotted IPv4; null or "" for any).
bool bind_udp(int fd, const char* address, std::uint16_t port);
// IP_ADD_MEMBERSHIP of group on the interface with that IPv4 address.
bool join_multicast(int fd, const char* group, const char* interface_address);
// recvfrom; the sender's address in network order. -1 also when nothing is
// ready (would_block() tells which).
int receive_from(int fd, char* buffer, int size, std::uint32_t& sender_address, std::uint16_t& sender_port);
// One datagram of a batch: where it goes, and what came (a datagram longer
// than size is cut to it).
struct Datagram {
  char* buffer = nullptr;
  int size = 0;
  int length = 0;
  std::uint32_t sender_address = 0;  // network order
  std::uint16_t sender_port = 0;
};
// Up to count (at most kMaxBatch) datagrams that are ready, in one system
// call: how many came, or -1 when none was ready or on error (would_block()
// tells which). A receiver that falls behind drains its queue for a fraction
// of the per-datagram cost.
inline constexpr int kMaxBatch = 64;
int receive_batch(int fd, Datagram* datagrams, int count);
bool would_block();
// Sending side: the interface for outgoing multicast, the TTL and loopback.
// On failure, failure (when given) says which and the system's text.
bool set_multicast_sender(int fd, const char* interface_address, int ttl, std::string* failure = nullptr);
int send_to(int fd, const char* data, int length, const char* address, std::uint16_t port);
// The system's text for the error of the call that failed last on this
// thread (read it before any other call).
std::string last_error_text();
// Dotted IPv4 to network order; false for anything else.
bool parse_ipv4(const char* text, std::uint32_t& address);
// Datagrams the kernel dropped on UDP sockets bound to port (from
// /proc/net/udp), or -1 when it cannot be read.
long udp_drops_on_port(std::uint16_t port);

}  // namespace platform
