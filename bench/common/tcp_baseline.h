// The plain loopback TCP baselines an order path is measured against, the
// way a competent engineer would write them for the same traffic: a
// request of the order's size answered by messages of the answer's and the
// reports' sizes.
// - Busy-poll: both ends poll their socket without waiting and give the CPU
//   away (sched_yield) between empty polls, as the library's reactors do in
//   their busy window.
// - Blocking: both ends sleep in recv.
// - Pipelined: the client's writer sends each request with a call of its
//   own while its reader takes whatever has come; the server reads whatever
//   has come and sends the replies of every whole request in it with one
//   call, as a batching server does.
//
// Thread contract: a connection belongs to the thread that made it; the
// servers run threads of their own, one per connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "compare.h"

namespace orv::bench {

// One request and the messages that answer it, in order.
struct Exchange {
  std::size_t request = 0;
  std::vector<std::size_t> replies;
  std::size_t reply_bytes() const { return std::accumulate(replies.begin(), replies.end(), std::size_t{0}); }
};

inline double now_us() {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline void no_delay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Room for the connections of many clients made at once: a full accept
// queue drops a handshake's last step, and a client that took itself for
// connected waits for a retransmission (200 ms) with its first request.
inline int listen_loopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
    std::perror("baseline listen");
    std::exit(1);
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

inline int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  no_delay(fd);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("baseline connect");
    std::exit(1);
  }
  return fd;
}

// Some bytes (at most n), waiting busy or blocked; <= 0 at the end.
inline ssize_t recv_some(int fd, char* buf, std::size_t n, bool busy) {
  for (;;) {
    const ssize_t r = ::recv(fd, buf, n, busy ? MSG_DONTWAIT : 0);
    if (r >= 0) return r;
    if (errno == EINTR) continue;
    if (busy && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      sched_yield();
      continue;
    }
    return r;
  }
}

inline bool recv_exact(int fd, char* buf, std::size_t n, bool busy) {
  for (std::size_t done = 0; done < n;) {
    const ssize_t r = recv_some(fd, buf + done, n - done, busy);
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

inline bool send_all(int fd, const char* buf, std::size_t n) {
  for (std::size_t done = 0; done < n;) {
    const ssize_t r = ::send(fd, buf + done, n - done, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

// One connection of a server: whatever has come is read (busy or blocked),
// and the replies of every whole request in it go out with one send.
inline void serve_exchanges(int fd, const Exchange& ex, bool busy) {
  std::vector<char> in(256 * 1024), out;
  const std::vector<char> replies(ex.reply_bytes(), 'a');
  std::size_t have = 0;
  for (;;) {
    const ssize_t r = recv_some(fd, in.data() + have, in.size() - have, busy);
    if (r <= 0) break;
    have += static_cast<std::size_t>(r);
    const std::size_t whole = have / ex.request;
    out.clear();
    for (std::size_t i = 0; i < whole; ++i) out.insert(out.end(), replies.begin(), replies.end());
    std::memmove(in.data(), in.data() + whole * ex.request, have - whole * ex.request);
    have -= whole * ex.request;
    if (!out.empty() && !send_all(fd, out.data(), out.size())) break;
  }
  ::close(fd);
}

struct BaselinePorts {
  std::uint16_t busy = 0, blocking = 0;
};

// Listeners for the busy-poll and the blocking server; every connection is
// served on a thread of its own until the client closes it.
inline BaselinePorts start_baseline_servers(const Exchange& ex) {
  BaselinePorts ports;
  for (bool busy : {true, false}) {
    const int listener = listen_loopback(busy ? ports.busy : ports.blocking);
    std::thread([listener, ex, busy] {
      for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        no_delay(fd);
        std::thread(serve_exchanges, fd, ex, busy).detach();
      }
    }).detach();
  }
  return ports;
}

// Ping-pong on a fresh connection (so that a busy server spins only while
// it is measured): per request, the time to its first reply and to its
// last, as the caller sees them.
inline void ping_pong(std::uint16_t port, const Exchange& ex, bool busy, int spacing_us, int n,
                      std::vector<double>& first_us, std::vector<double>& all_us) {
  const int fd = connect_loopback(port);
  std::vector<char> request(ex.request, 'q'), replies(ex.reply_bytes());
  const std::size_t first = ex.replies.front();
  Pacer pacer(spacing_us);
  for (int i = 0; i < n; ++i) {
    pacer.wait();
    const double t0 = now_us();
    if (!send_all(fd, request.data(), request.size()) || !recv_exact(fd, replies.data(), first, busy)) std::abort();
    const double t1 = now_us();
    if (!recv_exact(fd, replies.data() + first, replies.size() - first, busy)) std::abort();
    const double t2 = now_us();
    first_us.push_back(t1 - t0);
    all_us.push_back(t2 - t0);
  }
  ::close(fd);
}

struct PipelinedRun {
  double completed_per_s = 0;  // requests whose every reply came, per second from the first send
  double sent_per_s = 0;       // requests written, per second of writing
  long requests = 0, messages = 0;
};

// n requests pipelined on a fresh connection; the reader copies every
// message out, as a dispatch hands a record to its callback.
inline PipelinedRun pipelined(std::uint16_t port, const Exchange& ex, int n) {
  const int fd = connect_loopback(port);
  PipelinedRun run;
  const double t0 = now_us();
  double sent_at = t0;
  std::thread writer([&] {
    const std::vector<char> request(ex.request, 'q');
    for (int i = 0; i < n; ++i) {
      if (!send_all(fd, request.data(), request.size())) return;
      ++run.requests;
    }
    sent_at = now_us();
  });
  std::vector<char> in(256 * 1024);
  static char record[4096];
  std::size_t have = 0, next = 0;
  double last = t0;
  const long wanted = static_cast<long>(n) * static_cast<long>(ex.replies.size());
  while (run.messages < wanted) {
    const ssize_t r = recv_some(fd, in.data() + have, in.size() - have, false);
    if (r <= 0) break;
    have += static_cast<std::size_t>(r);
    std::size_t at = 0;
    while (have - at >= ex.replies[next]) {
      std::memcpy(record, in.data() + at, ex.replies[next]);
      asm volatile("" : : "r"(record) : "memory");
      at += ex.replies[next];
      next = (next + 1) % ex.replies.size();
      ++run.messages;
    }
    std::memmove(in.data(), in.data() + at, have - at);
    have -= at;
    last = now_us();
  }
  writer.join();
  ::close(fd);
  run.completed_per_s = static_cast<double>(run.messages / static_cast<long>(ex.replies.size())) / ((last - t0) / 1e6);
  run.sent_per_s = static_cast<double>(run.requests) / ((sent_at - t0) / 1e6);
  return run;
}

}  // namespace orv::bench
