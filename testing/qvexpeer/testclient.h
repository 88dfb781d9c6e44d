// Test kit, public to tests and benchmarks. A client session on its own
// channel reactor with the flows an API session keeps (request flow
// published; response, private and public flows subscribed), and an owner
// that records every connection event. Beside it, run_on and run_timers_at
// for a test that acts on a reactor's thread or steps its timers.
//
// Thread contract: write_request and the accessors may be called from any
// one test thread; the recorder is written on the client's reactor thread.
// run_timers_at: any thread but the reactor's.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "channelreactor.h"
#include "kirv_fake_clock.h"
#include "qvexflow.h"
#include "tcpqvexsession.h"

namespace KirvTest {

// Runs fn on the reactor's thread and waits for it (at once when called
// there). Dropped when the reactor's thread has ended.
void run_on(KirvBase::Reactor& reactor, const std::function<void()>& fn);

// Sets the framework clock to now_us and waits (a minute at most) until the
// reactor has served its timers at that reading: a timer of the caller's
// own, due at once, is linked after every timer added before it and so
// served after them. False when the reactor served none in that time.
bool run_timers_at(KirvBase::FakeClock& clock, KirvBase::Reactor& reactor, std::uint64_t now_us);

class EventRecorder : public KirvBase::QvexClientSession {
 public:
  EventRecorder() : QvexClientSession(nullptr, nullptr) {}

  void on_notify(const int& code, void* arg) override;
  void on_connected() override;
  void on_disconnected(const int& reason) override;
  void on_connect_failed() override;
  KirvBase::TcpQvexClientChannel* get_channel() override { return nullptr; }

  int connected() const { return m_connected.load(); }
  int connect_failed() const { return m_failed.load(); }
  std::vector<int> disconnects() const;
  std::vector<KirvBase::DroppedPackages> dropped() const;

 private:
  mutable std::mutex m_mu;
  std::atomic<int> m_connected{0};
  std::atomic<int> m_failed{0};
  std::vector<int> m_disconnects;
  std::vector<KirvBase::DroppedPackages> m_dropped;
};

class TestClient {
 public:
  static constexpr int kSegment = 1 << 20;

  // segment_size: of every flow (small ones make a writer recycle and grow
  // segments quickly).
  explicit TestClient(int segment_size = kSegment);
  ~TestClient();

  // Starts the reactor on first use.
  bool connect(std::uint16_t port) { return connect("127.0.0.1", port); }
  bool connect(const char* host, std::uint16_t port);
  // Destroys the session (the flows and the reactor stay).
  void destroy_session() { m_session.reset(); }
  // One package on the request flow with one leaf of `payload` bytes.
  int write_request(std::uint16_t payload, char fill = 'r');

  KirvBase::TcpQvexClientSession& session() { return *m_session; }
  KirvBase::TcpQvexClientChannel& channel() { return *m_session->get_channel(); }
  KirvBase::ChannelReactor& reactor() { return m_reactor; }
  EventRecorder& events() { return m_events; }
  KirvBase::QvexFlow& requests() { return m_requests; }
  KirvBase::QvexFlow& responses() { return m_responses; }
  KirvBase::QvexFlow& private_flow() { return m_private; }
  KirvBase::QvexFlow& public_flow() { return m_public; }

  // Every package of a flow (its chain, newest last), header included.
  static std::vector<std::string> packages(KirvBase::QvexFlow& flow);

 private:
  KirvBase::ChannelReactor m_reactor;
  EventRecorder m_events;
  KirvBase::QvexFlow m_requests;
  KirvBase::QvexFlow m_responses;
  KirvBase::QvexFlow m_private;
  KirvBase::QvexFlow m_public;
  std::unique_ptr<KirvBase::TcpQvexClientSession> m_session;
  KirvBase::QvexFlowWriter m_writer;
};

}  // namespace KirvTest
