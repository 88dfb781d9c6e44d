/*
 * Wraps the Linux socket calls as functions on plain descriptors that report failure through the
 * return value and errno. Accepting, sending and receiving retry after a signal and pass their
 * result through note_result, which keeps a per-thread flag for last_call_would_block to read. The
 * waits for one or many descriptors all end in poll_until, which works against a fixed deadline. A
 * process-wide send budget, consulted by send_bytes alone, can cut the sends on one descriptor
 * short.
 */
#include "os_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace KirvBase::platform {
namespace {

// On false the address is only partly filled and must not be used; with_address turns that into
// EINVAL without making the call.
bool make_address(const char* ip, std::uint16_t port, sockaddr_in& address) {
  std::memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  std::uint32_t ip_be = 0;
  if (!parse_ipv4(ip, ip_be)) return false;
  address.sin_addr.s_addr = ip_be;
  return true;
}

// Calls connect or bind with the address; bad address text fails with EINVAL.
int with_address(int fd, const char* ip, std::uint16_t port,
                 int (*call)(int, const sockaddr*, socklen_t)) {
  sockaddr_in address;
  if (!make_address(ip, port, address)) {
    errno = EINVAL;
    return -1;
  }
  return call(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
}

// Reads one end's address (getsockname or getpeername) as dotted text.
bool endpoint(int fd, char* text, std::size_t text_size, int& port,
              int (*query)(int, sockaddr*, socklen_t*)) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  // The family is checked because a socket of another family would have its address bytes misread
  // as a sockaddr_in.
  if (query(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      address.sin_family != AF_INET)
    return false;
  // INET_ADDRSTRLEN counts the NUL, so a buffer of 16 holds the longest dotted text. The port is
  // written last and stays untouched on every failure.
  if (text == nullptr || text_size < INET_ADDRSTRLEN) return false;
  if (inet_ntop(AF_INET, &address.sin_addr, text, static_cast<socklen_t>(text_size)) == nullptr)
    return false;
  port = ntohs(address.sin_port);
  return true;
}

// Counts on the monotonic clock, so setting the wall clock neither stretches nor cuts a wait.
std::int64_t monotonic_now_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

thread_local bool t_would_block = false;

// The test send budget (set_send_budget).
std::atomic<int> g_budget_fd{no_socket};
std::atomic<long> g_budget{0};

long invalid_argument() {
  errno = EINVAL;
  return -1;
}

// Must run straight after the call it judges, before anything else can change errno. A success
// clears the flag too, so an old would-block does not linger.
long note_result(long result) {
  t_would_block = result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  return result;
}

// ppoll until something is reported or timeout_us has passed, signals or
// not: the number of entries reported, 0 timed out, -1 error (EBADF when an
// entry is no open descriptor).
int poll_until(pollfd* entries, std::size_t count, std::int64_t timeout_us) noexcept {
  // A negative time-out means just look here, unlike PollSet::wait, where it means no limit.
  if (timeout_us < 0) timeout_us = 0;
  const std::int64_t deadline = monotonic_now_us() + timeout_us;
  for (;;) {
    // Worked out anew on each pass, so a wait cut short by signals resumes with what is left
    // instead of the full time-out.
    std::int64_t left = deadline - monotonic_now_us();
    if (left < 0) left = 0;
    // Splits microseconds into seconds and nanoseconds: 1500000 becomes 1 s and 500000000 ns.
    const timespec wait{static_cast<time_t>(left / 1000000), static_cast<long>(left % 1000000) * 1000};
    const int result = ::ppoll(entries, count, &wait, nullptr);
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) return result < 0 ? -1 : 0;
    for (std::size_t i = 0; i < count; ++i) {
      // The system counts a closed descriptor as a reported entry, not as a failure of the call;
      // without this check it would pass for a ready one.
      if (entries[i].revents & POLLNVAL) {
        errno = EBADF;
        return -1;
      }
    }
    return result;
  }
}

}  // namespace

int tcp_socket() noexcept { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP); }

void close_socket(int fd) noexcept {
  // Linux releases the descriptor even when close reports EINTR: no retry.
  if (fd >= 0) ::close(fd);
}

bool shutdown_send(int fd) noexcept { return ::shutdown(fd, SHUT_WR) == 0; }

bool set_int_option(int fd, int level, int name, int value) noexcept {
  return ::setsockopt(fd, level, name, &value, sizeof(value)) == 0;
}

bool set_no_delay(int fd) noexcept { return set_int_option(fd, IPPROTO_TCP, TCP_NODELAY, 1); }

bool set_reuse_address(int fd) noexcept { return set_int_option(fd, SOL_SOCKET, SO_REUSEADDR, 1); }

// Reading SO_ERROR also clears it, so a second call reports 0 unless a new error has come up; keep
// the first answer.
int pending_error(int fd) noexcept {
  int error = -1;
  socklen_t length = sizeof(error);
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return -1;
  return error;
}

bool set_nonblocking(int fd, bool nonblocking) noexcept {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  const int wanted = nonblocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  // The second system call is skipped when the flag already stands as wanted.
  return wanted == flags || ::fcntl(fd, F_SETFL, wanted) == 0;
}

bool parse_ipv4(const char* text, std::uint32_t& address_be) noexcept {
  if (text == nullptr) return false;
  // inet_pton takes exactly four decimal parts, unlike inet_aton's shorthand.
  in_addr address{};
  // inet_pton gives 0 for malformed text, so only 1 counts as success; address_be is left alone
  // otherwise.
  if (::inet_pton(AF_INET, text, &address) != 1) return false;
  address_be = address.s_addr;
  return true;
}

int connect_ipv4(int fd, const char* ip, std::uint16_t port) noexcept {
  // A signal during a blocking connect leaves it running in the background;
  // the caller then waits for writability like after EINPROGRESS.
  return with_address(fd, ip, port, ::connect);
}

int bind_ipv4(int fd, const char* ip, std::uint16_t port) noexcept {
  return with_address(fd, ip, port, ::bind);
}

int listen_socket(int fd, int backlog) noexcept { return ::listen(fd, backlog); }

int accept_socket(int fd) noexcept {
  int accepted;
  do {
    // On Linux the accepted socket does not inherit O_NONBLOCK from the listener, so it starts out
    // blocking.
    accepted = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  } while (accepted < 0 && errno == EINTR);
  note_result(accepted);
  return accepted;
}

void set_send_budget(int fd, long bytes) noexcept {
  // Disarmed first, so the new amount is not stored while the old descriptor is still published.
  g_budget_fd.store(no_socket, std::memory_order_relaxed);
  if (bytes < 0 || fd < 0) return;
  g_budget.store(bytes, std::memory_order_relaxed);
  // Published last with release order: a sender whose acquire load sees this descriptor also sees
  // the amount stored before it.
  g_budget_fd.store(fd, std::memory_order_release);
}

long send_bytes(int fd, const void* data, long length) noexcept {
  if (data == nullptr || length < 0) return note_result(invalid_argument());
  if (fd >= 0 && g_budget_fd.load(std::memory_order_acquire) == fd) {
    long left = g_budget.load(std::memory_order_relaxed);
    long take = 0;
    // A failed exchange reloads left and the share is worked out again, so concurrent senders
    // cannot spend the same bytes twice. With a budget of 10 and sends of 8, the first takes 8,
    // the second 2, and the third fails with EAGAIN.
    do {
      take = std::min(length, left);
    } while (take > 0 && !g_budget.compare_exchange_weak(left, left - take, std::memory_order_relaxed));
    // A send of length 0 also takes 0 but is no refusal, so it goes on to the system.
    if (take == 0 && length > 0) {
      errno = EAGAIN;
      return note_result(-1);
    }
    length = take;
  }
  long sent;
  do {
    // Repeating after EINTR sends nothing twice: once some bytes are taken, send returns their
    // count instead.
    sent = ::send(fd, data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return note_result(sent);
}

long recv_bytes(int fd, void* buffer, long size) noexcept {
  if (buffer == nullptr || size < 0) return note_result(invalid_argument());
  long received;
  do {
    received = ::recv(fd, buffer, static_cast<std::size_t>(size), 0);
  } while (received < 0 && errno == EINTR);
  return note_result(received);
}

// Reflects accept_socket, send_bytes and recv_bytes only; connecting and waiting leave the flag as
// it was.
bool last_call_would_block() noexcept { return t_would_block; }

int wait_socket(int fd, bool for_write, std::int64_t timeout_us) noexcept {
  // ppoll ignores negative descriptors and would sleep out the time-out, so a missing socket is
  // refused here; wait_any relies on that skipping instead.
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  pollfd entry{fd, static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
  return poll_until(&entry, 1, timeout_us);
}

// Not noexcept, like wait_any, because the vectors may fail to allocate.
int wait_writable(const int* fds, bool* ready, std::size_t count, std::int64_t timeout_us) {
  std::vector<WaitItem> items(count);
  for (std::size_t i = 0; i < count; ++i) items[i].fd = fds[i], items[i].for_write = true;
  const int found = wait_any(items.data(), count, timeout_us);
  for (std::size_t i = 0; i < count; ++i) ready[i] = items[i].ready;
  return found;
}

int wait_any(WaitItem* items, std::size_t count, std::int64_t timeout_us) {
  std::vector<pollfd> entries(count);
  for (std::size_t i = 0; i < count; ++i) {
    const short events = static_cast<short>((items[i].for_read ? POLLIN : 0) | (items[i].for_write ? POLLOUT : 0));
    entries[i] = pollfd{items[i].fd, events, 0};
    // Cleared before the wait, so a time-out or an error leaves no item marked ready, even if
    // others had something to report when one was closed.
    items[i].ready = false;
  }
  const int found = poll_until(entries.data(), count, timeout_us);
  if (found <= 0) return found;
  // Any reported event counts, since errors and hang-ups arrive without being asked for.
  for (std::size_t i = 0; i < count; ++i) items[i].ready = entries[i].revents != 0;
  return found;
}

bool local_endpoint(int fd, char* text, std::size_t text_size, int& port) noexcept {
  return endpoint(fd, text, text_size, port, ::getsockname);
}

bool peer_endpoint(int fd, char* text, std::size_t text_size, int& port) noexcept {
  return endpoint(fd, text, text_size, port, ::getpeername);
}

}  // namespace KirvBase::platform
