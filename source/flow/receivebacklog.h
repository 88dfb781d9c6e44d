// Public (framework). The bytes a receiver has put into flows that their
// readers have not taken yet, held against a limit. A TCP channel stops
// reading its socket once the backlog reaches the limit (the peer's sends
// then wait in TCP: nothing is lost) and reads again once the readers have
// brought it down to half; a receiver that cannot make its sender wait
// (multicast) drops what comes while the backlog is full instead.
//
// Whoever drops packages unread (a flow given up) takes their bytes all the
// same, or the receiver would stay held for ever.
//
// Thread contract: received, hold and holding on the receiving thread (one
// thread at a time); taken on the reading thread(s); full, unread, limit,
// set_limit and set_wake on any thread. taken informs the wake on the
// reading thread, holding no lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "kirv_inform.h"

namespace KirvBase {

class ReceiveBacklog {
 public:
  static constexpr std::uint64_t kNoLimit = 0;

  explicit ReceiveBacklog(std::uint64_t limit_bytes = kNoLimit) : m_limit(limit_bytes) {}
  ReceiveBacklog(const ReceiveBacklog&) = delete;
  ReceiveBacklog& operator=(const ReceiveBacklog&) = delete;

  void set_limit(std::uint64_t bytes) { m_limit.store(bytes, std::memory_order_relaxed); }
  std::uint64_t limit() const { return m_limit.load(std::memory_order_relaxed); }
  // Told (inform(true)) when a held receiver may go on; it must outlive the
  // backlog's use. Without one the receiver finds out at its next turn.
  void set_wake(Inform* wake) { m_wake.store(wake, std::memory_order_release); }

  void received(std::uint64_t bytes) { m_received.fetch_add(bytes, std::memory_order_relaxed); }
  void taken(std::uint64_t bytes) {
    if (bytes == 0) return;
    // Against hold's store of m_waiting and its read of m_taken: either the
    // receiver sees this or this sees the receiver waiting.
    m_taken.fetch_add(bytes, std::memory_order_seq_cst);
    if (!m_waiting.load(std::memory_order_seq_cst) || !below_resume()) return;
    if (!m_waiting.exchange(false, std::memory_order_acq_rel)) return;
    if (Inform* wake = m_wake.load(std::memory_order_acquire)) wake->inform(true);
  }

  // A package counted by received may be taken before the count lands: the
  // backlog never goes below 0.
  std::uint64_t unread() const {
    const std::uint64_t taken_bytes = m_taken.load(std::memory_order_seq_cst);
    const std::uint64_t received_bytes = m_received.load(std::memory_order_relaxed);
    return received_bytes > taken_bytes ? received_bytes - taken_bytes : 0;
  }
  bool full() const {
    const std::uint64_t cap = limit();
    return cap != kNoLimit && unread() >= cap;
  }

  // Receiving thread: whether to receive nothing now. Once full, it holds
  // until the readers have taken the backlog down to half the limit.
  bool hold() {
    if (!m_holding) {
      if (!full()) return false;
      m_holding = true;
    }
    if (limit() == kNoLimit) {
      m_holding = false;
      return false;
    }
    m_waiting.store(true, std::memory_order_seq_cst);
    if (!below_resume()) return true;
    m_waiting.store(false, std::memory_order_relaxed);
    m_holding = false;
    return false;
  }
  // Receiving thread: hold's last answer.
  bool holding() const { return m_holding; }

 private:
  bool below_resume() const { return unread() <= limit() / 2; }

  std::atomic<std::uint64_t> m_limit;
  std::atomic<Inform*> m_wake{nullptr};
  alignas(64) std::atomic<std::uint64_t> m_received{0};
  alignas(64) std::atomic<std::uint64_t> m_taken{0};
  std::atomic<bool> m_waiting{false};
  bool m_holding = false;
};

}  // namespace KirvBase
