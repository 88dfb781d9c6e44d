/*
 * Wraps Linux UDP multicast sockets and lists the IPv4 interfaces. A receiver is opened with
 * open_udp_socket, bound with bind_udp, joined to groups with join_multicast and then read through
 * receive_from or receive_batch; a sender comes from open_udp_sender, is set up by
 * set_multicast_sender and writes with send_to. Address texts go through parse_ipv4, which yields
 * network order. System call errors travel in errno, so would_block and last_error_text must be
 * asked before another call changes it.
 */
#include "udp_multicast.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <sstream>

namespace platform {

namespace {

std::atomic<bool> g_multicast_all_refused{false};

// "what (the system's text)[: why]" for the call that failed last.
int fail(std::string* failure, int fd, const char* what, const char* why = nullptr) {
  // The text is built before the close below, which could overwrite errno.
  if (failure != nullptr) {
    *failure = std::string(what) + " (" + last_error_text() + ")";
    if (why != nullptr) *failure += std::string(": ") + why;
  }
  if (fd >= 0) ::close(fd);
  return -1;
}

}  // namespace

// Walks the list twice, because the link-layer entry and the IPv4 entry of an interface are
// separate: the first pass gathers type and hardware address by name, the second makes one record
// for each name with an IPv4 address and looks the link up.
bool list_interfaces(std::vector<InterfaceInfo>& out) {
  out.clear();
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  // The link-layer entries (one per interface) carry the hardware type and
  // address as the interface's own namespace sees it.
  struct Link {
    int type = 0;
    unsigned char mac[6] = {};
  };
  std::map<std::string, Link> links;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
    Link& link = links[it->ifa_name];
    link.type = ll->sll_hatype;
    // A hardware address of another length is skipped and mac stays zero.
    if (ll->sll_halen == sizeof link.mac) std::memcpy(link.mac, ll->sll_addr, sizeof link.mac);
  }
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    bool known = false;
    for (const InterfaceInfo& a : out) known = known || a.name == it->ifa_name;
    if (known) continue;  // the first IPv4 address of each adapter
    InterfaceInfo a;
    a.name = it->ifa_name;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr, text, sizeof text);
    a.ipv4 = text;
    a.up = (it->ifa_flags & IFF_UP) != 0;
    const auto link = links.find(a.name);
    // Without a link entry type stays 0, unknown.
    if (link != links.end()) {
      a.type = link->second.type;
      std::memcpy(a.mac, link->second.mac, sizeof a.mac);
    }
    out.push_back(a);
  }
  ::freeifaddrs(list);
  return true;
}

void set_multicast_all_refused(bool refused) { g_multicast_all_refused.store(refused); }

namespace {

int open_udp(std::string* failure, bool receiver) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(failure, -1, "a UDP socket cannot be made");
  const int one = 1, zero = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Otherwise Linux hands a socket bound to a port every group any socket of
  // the host joined, on any interface: joined on one interface, it would
  // hear the same group arriving on another too (an A and a B feed at once).
  // A sender hears nothing, so it does without.
  if (receiver) {
    int refused = 0;
    if (g_multicast_all_refused.load()) {
      // last_error_text reads errno, so the simulated refusal must set it as the kernel would.
      errno = ENOPROTOOPT;
      refused = -1;
    } else {
      refused = ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof zero);
    }
    if (refused != 0) {
      return fail(failure, fd, "IP_MULTICAST_ALL cannot be turned off",
                  "a socket with it on would also hear its groups arriving on other interfaces");
    }
  }
  int flags;
  do {
    flags = ::fcntl(fd, F_GETFL);
  } while (flags < 0 && errno == EINTR);
  // F_SETFL replaces the whole set of status flags, so those just read are kept and O_NONBLOCK
  // added.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return fail(failure, fd, "non-blocking mode cannot be set");
  }
  return fd;
}

}  // namespace

int open_udp_socket(std::string* failure) { return open_udp(failure, true); }

int open_udp_sender(std::string* failure) { return open_udp(failure, false); }

// The result of setting is not looked at, because the size read back tells what took effect: if
// 100000 is asked for and allowed, Linux reports 200000 and this returns 100000.
int set_receive_buffer(int fd, int bytes) {
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  int granted = 0;
  socklen_t len = sizeof granted;
  if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &len) != 0) return -1;
  // Linux reports twice the usable size (it counts its bookkeeping).
  return granted / 2;
}

bool bind_udp(int fd, const char* address, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  if (address != nullptr && address[0] != 0) {
    std::uint32_t a;
    if (!parse_ipv4(address, a)) return false;
    // Already in network order, so no htonl here.
    sa.sin_addr.s_addr = a;
  }
  return ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
}

bool join_multicast(int fd, const char* group, const char* interface_address) {
  ip_mreq req{};
  std::uint32_t g, i;
  if (!parse_ipv4(group, g) || !parse_ipv4(interface_address, i)) return false;
  req.imr_multiaddr.s_addr = g;
  req.imr_interface.s_addr = i;
  return ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &req, sizeof req) == 0;
}

int receive_from(int fd, char* buffer, int size, std::uint32_t& sender_address, std::uint16_t& sender_port) {
  sockaddr_in from{};
  socklen_t len = sizeof from;
  ssize_t n;
  do {
    n = ::recvfrom(fd, buffer, std::size_t(size), 0, reinterpret_cast<sockaddr*>(&from), &len);
  } while (n < 0 && errno == EINTR);
  sender_address = from.sin_addr.s_addr;
  // The port is turned to host order, while the address stays in network order.
  sender_port = ntohs(from.sin_port);
  return static_cast<int>(n);
}

int receive_batch(int fd, Datagram* datagrams, int count) {
  // The arrays below hold kMaxBatch entries, so a larger count is cut: 100 becomes 64 and the rest
  // waits for another call.
  if (count > kMaxBatch) count = kMaxBatch;
  if (count <= 0) return 0;
  mmsghdr messages[kMaxBatch];
  iovec parts[kMaxBatch];
  sockaddr_in from[kMaxBatch];
  for (int i = 0; i < count; ++i) {
    parts[i] = iovec{datagrams[i].buffer, std::size_t(datagrams[i].size)};
    from[i] = sockaddr_in{};
    messages[i] = mmsghdr{};
    // The headers only point at from and parts, so slot i of each array must stay in place until
    // recvmmsg returns.
    messages[i].msg_hdr.msg_name = &from[i];
    messages[i].msg_hdr.msg_namelen = sizeof from[i];
    messages[i].msg_hdr.msg_iov = &parts[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  int n;
  do {
    // MSG_DONTWAIT returns what is queued without waiting, whatever mode the socket is in.
    n = ::recvmmsg(fd, messages, unsigned(count), MSG_DONTWAIT, nullptr);
  } while (n < 0 && errno == EINTR);
  // With n at -1 the loop does not run and the datagrams keep their old length and sender.
  for (int i = 0; i < n; ++i) {
    datagrams[i].length = static_cast<int>(messages[i].msg_len);
    datagrams[i].sender_address = from[i].sin_addr.s_addr;
    datagrams[i].sender_port = ntohs(from[i].sin_port);
  }
  return n;
}

bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK; }

std::string last_error_text() {
  // Saved first, before anything else here can change errno.
  const int error = errno;
  char buffer[128] = {};
  // The GNU strerror_r (g++ defines _GNU_SOURCE): the text may not be in the buffer.
  return ::strerror_r(error, buffer, sizeof buffer);
}

bool set_multicast_sender(int fd, const char* interface_address, int ttl, std::string* failure) {
  in_addr i{};
  std::uint32_t a;
  if (!parse_ipv4(interface_address, a)) {
    if (failure != nullptr) *failure = std::string(interface_address ? interface_address : "") + " is no IPv4 address";
    return false;
  }
  i.s_addr = a;
  // Loopback on lets receivers on this same host hear what is sent.
  const unsigned char t = static_cast<unsigned char>(ttl), loop = 1;
  // The chain stops at the first option refused, so errno still belongs to the option named in
  // refused; options set before it stay set.
  const char* refused = ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &i, sizeof i) != 0     ? "IP_MULTICAST_IF"
                        : ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &t, sizeof t) != 0  ? "IP_MULTICAST_TTL"
                        : ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0 ? "IP_MULTICAST_LOOP"
                                                                                                  : nullptr;
  if (refused == nullptr) return true;
  if (failure != nullptr) *failure = std::string(refused) + " " + interface_address + " refused (" + last_error_text() + ")";
  return false;
}

int send_to(int fd, const char* data, int length, const char* address, std::uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  std::uint32_t a;
  if (!parse_ipv4(address, a)) return -1;
  to.sin_addr.s_addr = a;
  return static_cast<int>(
      ::sendto(fd, data, std::size_t(length), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to));
}

// inet_pton gives 1 only for a full four-part address, so "10.1" is refused. On failure address is
// left as it was.
bool parse_ipv4(const char* text, std::uint32_t& address) {
  if (text == nullptr) return false;
  in_addr a{};
  if (::inet_pton(AF_INET, text, &a) != 1) return false;
  address = a.s_addr;
  return true;
}

long udp_drops_on_port(std::uint16_t port) {
  std::ifstream in("/proc/net/udp");
  if (!in) return -1;
  std::string line;
  std::getline(in, line);
  long drops = 0;
  while (std::getline(in, line)) {
    // sl local_address rem_address st tx:rx tr:tm retrnsmt uid timeout inode ref pointer drops
    std::istringstream row(line);
    std::string sl, local, field;
    row >> sl >> local;
    const auto colon = local.find(':');
    if (colon == std::string::npos) continue;
    // local is hex address, colon, hex port: 0100007F:1F90 gives 1F90, which is 8080.
    if (std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
    // drops is the last column, so the loop keeps overwriting last until the row ends.
    std::string last;
    while (row >> field) last = field;
    // Several sockets may share the port through SO_REUSEADDR, so their counts are summed.
    drops += std::stol(last);
  }
  return drops;
}

}  // namespace platform
