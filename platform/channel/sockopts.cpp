/*
 * Applies socket options through one setsockopt wrapper that turns the result into a bool.
 */
#include "sockopts.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace KirvBase::platform {

namespace {
bool set_int(int fd, int level, int name, int value) noexcept {
  return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}
}  // namespace

bool set_dead_peer_detection(int fd, const DeadPeerLimits& l) noexcept {
  bool ok = set_int(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
  // The call stands left of && so that it runs even after an earlier refusal; with ok first, one
  // failure would skip the remaining options.
  ok = set_int(fd, IPPROTO_TCP, TCP_KEEPIDLE, l.idle_s) && ok;
  ok = set_int(fd, IPPROTO_TCP, TCP_KEEPINTVL, l.interval_s) && ok;
  ok = set_int(fd, IPPROTO_TCP, TCP_KEEPCNT, l.probes) && ok;
  ok = set_int(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, l.user_timeout_ms) && ok;
  return ok;
}

bool set_send_buffer(int fd, int bytes) noexcept { return set_int(fd, SOL_SOCKET, SO_SNDBUF, bytes); }

}  // namespace KirvBase::platform
