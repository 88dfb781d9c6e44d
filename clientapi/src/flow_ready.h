// Internal. The callback thread's wake-up for new packages in the flows an
// API object reads: the flows' readers inform it on every append (on the
// appending thread, lock-free), and the callback reactor runs the object's
// read pass on its own thread. A reactor spinning for an expected answer
// sees the mark without a system call; a sleeping one gets one signal per
// burst. So an idle object's callback thread sleeps instead of polling
// every millisecond, and an answer finds it awake.
//
// Thread contract: inform from any thread; on_ready on the callback
// reactor's thread (see KirvBase::ReadySource). The reader must outlive
// every on_ready, the object every inform.
#pragma once

#include "channelreactor.h"

namespace KIRVJQAPI {

template <typename Reader>
class FlowReady final : public KirvBase::ReadySource {
 public:
  // pass: Reader's member that reads up to its pass limit and returns true
  // when packages were left behind it.
  using Pass = bool (Reader::*)();
  FlowReady(Reader* reader, Pass pass) : m_reader(reader), m_pass(pass) {}
  // Left behind the pass limit: another turn comes after the reactor's events.
  bool on_ready() override { return (m_reader->*m_pass)(); }

 private:
  Reader* m_reader;
  Pass m_pass;
};

// Whether a reactor can be woken by a ready source (its wake-up descriptor
// was made); otherwise the object polls its readers every millisecond.
inline bool can_wake(const KirvBase::ChannelReactor& reactor) {
  return reactor.wakeup_channel().valid();
}

}  // namespace KIRVJQAPI
