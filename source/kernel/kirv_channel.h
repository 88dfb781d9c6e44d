// Public. Channel: a socket endpoint that a channel reactor drives from its
// readiness pass.
//
// Thread contract: read, write, get_fds and on_attached run on the driving
// reactor's thread; they must not block (their sockets are non-blocking).
// The owner may use the channel before it joins the reactor.
#pragma once

#include <atomic>

#include "kirv_socket.h"

namespace KirvBase {

class ChannelReactor;

class Channel {
 public:
  explicit Channel(ChannelReactor* reactor = nullptr) : m_reactor(reactor) {}
  virtual ~Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Called when the read socket is readable. Negative exactly when the
  // channel closed itself (or left its reactor) during the call.
  virtual int read() = 0;
  // Called when the write socket is writable.
  virtual int write() = 0;
  // NO_SOCKET when the channel is closed.
  virtual SOCKET get_socket() = 0;
  // Names the sockets to watch in the next pass; sets both on every call
  // (NO_SOCKET for none).
  virtual void get_fds(SOCKET& read_fd, SOCKET& write_fd) = 0;
  // While set, the bodies of the packages the channel sends are scrambled.
  // Any thread; a lone flag that orders nothing else.
  virtual void set_scramble(const bool& on) { m_scramble.store(on, std::memory_order_relaxed); }
  virtual bool scramble() const { return m_scramble.load(std::memory_order_relaxed); }
  // Right after the reactor linked the channel, on the reactor's thread.
  virtual void on_attached() {}
  // Any thread but the reactor's, from a wake-up for new output: sends what
  // the socket takes at once, without waiting for the reactor. True when
  // nothing is left to send; false leaves the rest (and any failure) to the
  // reactor. Never blocks.
  virtual bool send_now() { return false; }

  ChannelReactor* reactor() const { return m_reactor; }

 private:
  friend class ChannelReactor;
  friend struct IntrusiveList;
  Channel* m_prev = nullptr;
  Channel* m_next = nullptr;
  std::atomic<bool> m_scramble{false};
  ChannelReactor* m_reactor;
};

}  // namespace KirvBase
