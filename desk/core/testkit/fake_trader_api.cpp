/*
 * Plays the trader API for tests, with two directions of traffic that meet under one mutex.
 * Requests from the desk go through record, which refuses them with a code or stores a byte copy
 * for the test to read. Callbacks go the other way: deliver queues a function and loop runs it on
 * the fake's own thread against the registered spi. Stopping lets a running callback finish and
 * drops those still queued. The factory makes the fakes and keeps ownership.
 */
#include "fake_trader_api.h"

#include <chrono>

namespace orv::desk::testkit {

FakeTraderApi::FakeTraderApi() { m_thread = std::thread([this] { loop(); }); }

// Repeats the stop of Release for a fake that was never released; after a Release the thread is no
// longer joinable.
FakeTraderApi::~FakeTraderApi() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_cv.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void FakeTraderApi::deliver(std::function<void(CKIRVQvexJQTraderSpi&)> f) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stop) return;
    m_queue.push_back(std::move(f));
  }
  m_cv.notify_one();
}

bool FakeTraderApi::wait_idle(int timeout_ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Both conditions are needed, since a running callback has already left the queue.
  return m_idle.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return m_queue.empty() && !m_busy; });
}

void FakeTraderApi::loop() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_cv.wait(lock, [this] { return m_stop || !m_queue.empty(); });
    if (m_stop) break;
    auto f = std::move(m_queue.front());
    m_queue.pop_front();
    // Set under the same lock as the pop, so wait_idle cannot see an empty queue before the
    // callback has run.
    m_busy = true;
    CKIRVQvexJQTraderSpi* spi = m_spi.load();
    // The mutex is not recursive, and a callback may send requests or queue more callbacks, which
    // lock it.
    lock.unlock();
    if (spi) f(*spi);
    lock.lock();
    m_busy = false;
    if (m_queue.empty()) m_idle.notify_all();
  }
  m_idle.notify_all();
}

void FakeTraderApi::Release() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_cv.notify_all();
  if (m_thread.joinable()) m_thread.join();
  released = 1;
  // The factory keeps the object so tests can look at it after release.
}

void FakeTraderApi::Init() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_calls.push_back("Init");
}

void FakeTraderApi::RegisterFront(const char* address) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_front = address ? address : "";
  m_calls.push_back("RegisterFront");
}

void FakeTraderApi::SubscribePrivateFlow(ResumeType t) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_calls.push_back("SubscribePrivateFlow " + std::to_string(t));
}

void FakeTraderApi::SubscribePublicFlow(ResumeType t) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_calls.push_back("SubscribePublicFlow " + std::to_string(t));
}

int FakeTraderApi::ReqConnectionInfo(int id) { return record("ReqConnectionInfo", nullptr, 0, id, false, false); }

int FakeTraderApi::record(const char* name, const void* rec, std::size_t size, int id, bool rate_kind,
                          bool needs_login) {
  // Refused requests return before the push, so tests see accepted ones only.
  if (!connected) return -1;
  if (needs_login && !logged_in) return -1;
  if (size && !rec) return -1;
  if (rate_kind && rate_limited) return -2;
  FakeRequest r{name, id, {}};
  if (rec) r.bytes.assign(static_cast<const unsigned char*>(rec), static_cast<const unsigned char*>(rec) + size);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_requests.push_back(std::move(r));
  // A hook that calls requests or deliver would deadlock here.
  if (on_request) on_request(m_requests.back());
  return 0;
}

std::size_t FakeTraderApi::request_count() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests.size();
}

std::vector<FakeRequest> FakeTraderApi::requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

std::vector<FakeRequest> FakeTraderApi::requests(const std::string& name) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<FakeRequest> out;
  for (auto& r : m_requests)
    if (r.name == name) out.push_back(r);
  return out;
}

std::string FakeTraderApi::front() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_front;
}

std::vector<std::string> FakeTraderApi::calls() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_calls;
}

CKIRVQvexJQTraderApi* FakeTraderFactory::make(const char* flow_path, bool scramble) {
  made.push_back(std::make_unique<FakeTraderApi>());
  FakeTraderApi* api = made.back().get();
  api->flow_path = flow_path ? flow_path : "";
  api->scramble = scramble;
  return api;
}

}  // namespace orv::desk::testkit
