// Internal, for tests of the wake rule. While it lives, a channel reactor
// sleeps an hour at a time instead of ChannelReactor::kIdleWaitUs (a timer
// due sooner still ends a sleep), so that a reactor without timers, once
// asleep, is woken by its signal alone however slowly the test runs: work
// handed to it that no signal announced stays undone, where the reactor's
// own time-out would have covered it up. On the way out it stops and joins
// the reactor, and wakes it through a descriptor of its own (polled with
// the others, so past ChannelReactor::kMaxWatched channels only in its turn)
// in case a fault left it asleep, so that such a test fails instead of
// hanging.
// Thread contract: made before the reactor starts, after the reactor and
// what it serves (so that it is destroyed first), on the owner's thread.
#pragma once

#include "channelreactor.h"
#include "wakeup.h"

namespace KirvBase {

class LongSleep {
 public:
  static constexpr std::uint64_t kSleepUs = 3'600'000'000;

  explicit LongSleep(ChannelReactor& reactor) : m_reactor(reactor), m_nudge(&reactor) {
    m_reactor.set_idle_wait_us(kSleepUs);
    m_reactor.add_channel(&m_nudge);
  }
  ~LongSleep() {
    m_reactor.stop();
    m_nudge.poke();
    m_reactor.join();
    m_reactor.remove_channel(&m_nudge);
  }
  LongSleep(const LongSleep&) = delete;
  LongSleep& operator=(const LongSleep&) = delete;

 private:
  class Nudge : public Channel {
   public:
    using Channel::Channel;
    void poke() { m_wake.signal(); }
    int read() override {
      m_wake.drain();
      return 0;
    }
    int write() override { return 0; }
    SOCKET get_socket() override { return m_wake.valid() ? m_wake.fd() : NO_SOCKET; }
    void get_fds(SOCKET& read_fd, SOCKET& write_fd) override {
      read_fd = get_socket();
      write_fd = NO_SOCKET;
    }

   private:
    platform::WakeupFd m_wake;
  };

  ChannelReactor& m_reactor;
  Nudge m_nudge;
};

}  // namespace KirvBase
