/*
 * Runs a client session for tests and gathers what comes of it. A request goes from the writer
 * into the request flow, which the session publishes; what comes back lands in the three
 * subscribed flows, where packages() reads it, while connection events go to the recorder. The
 * session works on the reactor's thread, so the recorder guards its lists with a mutex and keeps
 * its counts in atomics for the test's thread to read.
 */
#include "testclient.h"

#include <cstring>
#include <thread>

namespace KirvTest {

using namespace KirvBase;

void run_on(Reactor& reactor, const std::function<void()>& fn) {
  // Posting and waiting from the reactor's own thread would block the one thread that can serve
  // the event.
  if (reactor.in_own_thread()) {
    fn();
    return;
  }
  class Call : public Handler {
   public:
    explicit Call(const std::function<void()>& fn) : m_fn(fn) {}
    int handle_event(const int&, void*) override {
      m_fn();
      return 0;
    }

   private:
    const std::function<void()>& m_fn;
  } call(fn);
  // The event only borrows the handler, fn and the semaphore, so this frame must outlive it: the
  // wait holds it until done is signalled.
  Semaphore done(0);
  reactor.post_event(EVENT_USER_BASE, nullptr, &done, &call);
  done.wait();
}

bool run_timers_at(FakeClock& clock, Reactor& reactor, std::uint64_t now_us) {
  struct Last : Handler {
    bool handle_timer(Timer*) override {
      served.store(true);
      return false;  // once
    }
    std::atomic<bool> served{false};
  };
  auto last = std::make_unique<Last>();
  clock.set(now_us);
  reactor.add_timer(0, 0, true, last.get());
  // Real time bounds the wait, as the fake clock moves only when set.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!last->served.load()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      last.release();  // the timer may still call it
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void EventRecorder::on_notify(const int& code, void* arg) {
  if (code != kNotifyPackagesDropped) return;
  std::lock_guard<std::mutex> lock(m_mu);
  m_dropped.push_back(*static_cast<const DroppedPackages*>(arg));
}

void EventRecorder::on_connected() { ++m_connected; }

void EventRecorder::on_disconnected(const int& reason) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_disconnects.push_back(reason);
}

void EventRecorder::on_connect_failed() { ++m_failed; }

std::vector<int> EventRecorder::disconnects() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_disconnects;
}

std::vector<DroppedPackages> EventRecorder::dropped() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_dropped;
}

TestClient::TestClient(int segment_size)
    : m_reactor(nullptr, 150),
      m_requests(kQvexDialogFlow, segment_size, segment_size, nullptr, nullptr, 0, true, nullptr),
      m_responses(kQvexDialogFlow, segment_size, segment_size, nullptr, nullptr, 0, true, nullptr),
      m_private(kQvexPrivateFlow, segment_size, segment_size, nullptr, nullptr, 0, true, nullptr),
      m_public(kQvexPublicFlow, segment_size, segment_size, nullptr, nullptr, 0, true, nullptr),
      m_session(std::make_unique<TcpQvexClientSession>(&m_reactor, &m_events)),
      m_writer(&m_requests, false) {
  m_session->publish(&m_requests, nullptr);
  m_session->subscribe(&m_responses);
  m_session->subscribe(&m_private);
  m_session->subscribe(&m_public);
}

TestClient::~TestClient() {
  // The session goes first, as it points at the reactor and the flows; stop comes before join,
  // which would otherwise wait for a loop still running.
  m_session.reset();
  m_reactor.stop();
  m_reactor.join();
}

bool TestClient::connect(const char* host, std::uint16_t port) {
  const bool ok = m_session->connect(host, port);
  // The reactor starts whatever connect returned, and a second connect finds it running.
  if (!m_reactor.is_running()) m_reactor.start();
  return ok;
}

int TestClient::write_request(std::uint16_t payload, char fill) {
  QvexNodeWriter* root = m_writer.begin_package(0x4000);
  char* leaf = root->add_node(0x1234, payload);
  std::memset(leaf, fill, payload);
  return m_writer.end_package();
}

std::vector<std::string> TestClient::packages(QvexFlow& flow) {
  std::vector<std::string> out;
  CachedFlow::Iterator it(&flow, nullptr, nullptr);
  while (FlowItem* item = it.next()) out.emplace_back(item->data, item->length);
  return out;
}

}  // namespace KirvTest
