// Public (framework-internal use). IPv4 TCP socket primitives.
//
// A descriptor is an int and -1 means "no socket": 0 is a valid descriptor.
// Sends never raise SIGPIPE, waits use poll() so any descriptor value works,
// and calls interrupted by a signal are resumed rather than reported.
// Failing calls leave errno set as the system left it.
//
// Thread contract: plain functions on descriptors the caller owns.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KirvBase::platform {

inline constexpr int no_socket = -1;

// socket(AF_INET, SOCK_STREAM, IPPROTO_TCP), close-on-exec; -1 on failure.
int tcp_socket() noexcept;
// Closes fd when it is not -1.
void close_socket(int fd) noexcept;
// Ends the sending half (the peer reads end of stream); reading goes on.
bool shutdown_send(int fd) noexcept;

bool set_int_option(int fd, int level, int name, int value) noexcept;
// TCP_NODELAY on: small packages leave at once.
bool set_no_delay(int fd) noexcept;
// SO_REUSEADDR on.
bool set_reuse_address(int fd) noexcept;
// The pending error (SO_ERROR); -1 when it cannot be read.
int pending_error(int fd) noexcept;
bool set_nonblocking(int fd, bool nonblocking) noexcept;

// Strict dotted-quad IPv4 text (at most 15 characters) to an address in
// network order; false for anything else, a null pointer included.
bool parse_ipv4(const char* text, std::uint32_t& address_be) noexcept;

// 0 on success, -1 with errno (EINPROGRESS on a non-blocking socket whose
// connection is under way). Bad address text fails with EINVAL.
int connect_ipv4(int fd, const char* ip, std::uint16_t port) noexcept;
int bind_ipv4(int fd, const char* ip, std::uint16_t port) noexcept;
int listen_socket(int fd, int backlog) noexcept;
// The accepted descriptor (close-on-exec), or -1.
int accept_socket(int fd) noexcept;

// send() without SIGPIPE; the byte count, or -1 (EINVAL for a null buffer
// or a negative length).
long send_bytes(int fd, const void* data, long length) noexcept;
// The seam for tests that need a send cut short: from now on descriptor fd
// takes at most `bytes` more through send_bytes (the send that reaches the
// limit goes out in part, later ones fail as would-block) until a negative
// value lifts the limit. One descriptor at a time.
void set_send_budget(int fd, long bytes) noexcept;
// recv(); the byte count, 0 at end of stream, or -1 (as for send_bytes).
long recv_bytes(int fd, void* buffer, long size) noexcept;
// True when the last failed call on this thread failed only because a
// non-blocking socket was not ready.
bool last_call_would_block() noexcept;

// Waits until fd is readable (or writable) for at most timeout_us (0 = just
// look). 1 ready, 0 timed out, -1 error. End of stream, a reset or a failed
// connect count as ready, as the caller learns the outcome from the next call.
int wait_socket(int fd, bool for_write, std::int64_t timeout_us) noexcept;
// The same for count descriptors at once, each for writing (a connect under
// way has ended, either way): ready[i] tells whether fds[i] is. The number
// ready, 0 timed out, -1 error.
int wait_writable(const int* fds, bool* ready, std::size_t count, std::int64_t timeout_us);

// One descriptor for wait_any: what to wait for, and whether it came.
struct WaitItem {
  int fd = no_socket;  // -1: the entry is skipped
  bool for_read = false;
  bool for_write = false;
  bool ready = false;  // set by wait_any
};
// Waits until any item is ready as asked, or at end of stream, reset or
// error (which count as ready, as for wait_socket). Works on any descriptor,
// a wake-up one too. With no usable item it just sleeps for the time-out.
// The number ready, 0 timed out, -1 error (EBADF for a closed descriptor).
int wait_any(WaitItem* items, std::size_t count, std::int64_t timeout_us);

// Dotted text (at most 15 characters and the NUL) and host-order port of the
// local or the remote end; false when the end is not known.
bool local_endpoint(int fd, char* text, std::size_t text_size, int& port) noexcept;
bool peer_endpoint(int fd, char* text, std::size_t text_size, int& port) noexcept;

}  // namespace KirvBase::platform
