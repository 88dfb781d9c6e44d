// Internal. The API object's reader of a DialogSession's response flow,
// which keeps each connection's packages between that connection's
// OnFrontConnected and OnFrontDisconnected.
//
// Every connection fills a flow of its own in the response flow's chain;
// the connected event names it (ConnectionNote). The reader hands over the
// packages of the connection the caller was told of (began) and stops in
// front of a package of a later connection, which waits until the caller
// has been told of that one. Before the disconnected callback the API object
// calls ended, which hands over everything the ended connection received:
// its answers all come before OnFrontDisconnected, none after it, and none
// of the next connection before its OnFrontConnected.
//
// Thread contract: the callback thread alone. The flow outlives the reader.
#pragma once

#include <cstdint>
#include <memory>

#include "cachedflow.h"
#include "dialog_session.h"
#include "qvexflow.h"

namespace KIRVJQAPI {

class DialogReader {
 public:
  // inform: woken by every package committed into the flow (may be null).
  DialogReader(KirvBase::CachedFlow* flow, KirvBase::Inform* inform) : m_reader(flow, inform, nullptr) {}
  ~DialogReader() { release(); }
  DialogReader(const DialogReader&) = delete;
  DialogReader& operator=(const DialogReader&) = delete;

  // The caller is told of the note's connection now: its packages may go.
  void began(ConnectionNote& note) {
    release();
    m_current = note.take_flow();
  }

  // Up to `max` packages of the connection the caller was told of, each to
  // dispatch(root) with flow() its flow; returns how many, and adds their
  // bytes to `bytes`.
  template <class Dispatch>
  int read(int max, Dispatch&& dispatch, std::uint64_t& bytes) {
    int taken = 0;
    while (taken < max) {
      if (m_waiting == nullptr) {
        m_waiting = KirvBase::next_package(m_reader);
        if (m_waiting == nullptr) break;
        m_waiting_length = m_reader.item().length;
      }
      // A later connection's: it waits for its own connected.
      if (m_current == nullptr || m_reader.flow() != m_current) break;
      KirvBase::QvexNode* root = m_waiting;
      m_waiting = nullptr;
      bytes += m_waiting_length;
      ++taken;
      dispatch(root);
    }
    return taken;
  }

  // The connection the caller was told of has ended: everything it
  // received goes now (it was all received before the disconnection was
  // posted), and nothing goes until the next began.
  template <class Dispatch>
  int ended(Dispatch&& dispatch, std::uint64_t& bytes) {
    int taken = 0;
    for (int got = 1; got > 0; taken += got) got = read(kDrainStep, dispatch, bytes);
    release();
    return taken;
  }

  // The flow of the package being dispatched.
  KirvBase::CachedFlow* flow() const { return m_reader.flow(); }

 private:
  static constexpr int kDrainStep = 1000;
  void release() {
    if (m_current != nullptr) m_current->remove_user();
    m_current = nullptr;
  }

  KirvBase::CachedFlow::Iterator m_reader;
  // The told connection's flow, held; null between connections.
  KirvBase::CachedFlow* m_current = nullptr;
  // Taken from the flow and not handed over yet: the first package of a
  // connection the caller has not been told of. It stays valid while the
  // reader takes nothing further.
  KirvBase::QvexNode* m_waiting = nullptr;
  std::uint16_t m_waiting_length = 0;
};

}  // namespace KIRVJQAPI
