// Public (framework-internal use). TCP options for bounded dead-peer detection.
//
// A front that vanishes without a FIN or RST (host down, cable pulled, a
// middlebox dropping state) would otherwise leave a connection that looks
// open for many minutes. Keepalive probes cover the quiet receive side, the
// user time-out covers data that is sent and never acknowledged. Neither
// changes a byte of what the application sends.
//
// Thread contract: plain functions on a descriptor the caller owns.
#pragma once

namespace KirvBase::platform {

struct DeadPeerLimits {
  int idle_s = 5;        // quiet time before the first keepalive probe
  int interval_s = 2;    // between probes
  int probes = 3;        // unanswered probes before the connection fails
  int user_timeout_ms = 11000;  // sent data unacknowledged this long fails it
};

// Worst-case seconds until a silent dead peer is reported.
constexpr int dead_peer_bound_s(const DeadPeerLimits& l) {
  const int keepalive = l.idle_s + l.interval_s * l.probes;
  const int user = (l.user_timeout_ms + 999) / 1000;
  return keepalive > user ? keepalive : user;
}

// Sets SO_KEEPALIVE, TCP_KEEPIDLE, TCP_KEEPINTVL, TCP_KEEPCNT and
// TCP_USER_TIMEOUT. Returns false when any of them was refused.
bool set_dead_peer_detection(int fd, const DeadPeerLimits& limits = {}) noexcept;

// Sets SO_SNDBUF (tests pile requests up behind a small one). Returns false
// when it was refused.
bool set_send_buffer(int fd, int bytes) noexcept;

}  // namespace KirvBase::platform
