/*
 * Passes callbacks from the threads that produce them to one library thread, through a queue.
 * deliver appends an event; loop takes events in order and runs each against the registered spi
 * with the lock released, so a callback may itself call deliver. Release stops and joins that
 * thread, then frees the object.
 */
#include "zqm_engine.h"

#include <chrono>

namespace KIRVLEV1API {

void ZqmEngine::RegisterFront(char* address) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_front = address ? address : "";
}

void ZqmEngine::RegisterSpi(CKIRVQvexZqmSpi* spi) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_spi = spi;
}

std::string ZqmEngine::front_text() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_front;
}

void ZqmEngine::start_thread() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_thread.joinable() && !m_stopping) m_thread = std::thread([this] { loop(); });
}

void ZqmEngine::deliver(Event event) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopping) return;
    m_queue.push_back(std::move(event));
  }
  m_cv.notify_one();
}

bool ZqmEngine::wait_idle(int timeout_ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_idle_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                            [this] { return (m_queue.empty() || !m_thread.joinable()) && !m_busy; });
}

void ZqmEngine::loop() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_cv.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
    if (m_stopping) break;
    Event event = std::move(m_queue.front());
    m_queue.pop_front();
    // Read afresh for each event, so a new RegisterSpi applies from the next one; with no spi the
    // event is dropped.
    CKIRVQvexZqmSpi* spi = m_spi;
    m_busy = true;
    lock.unlock();
    if (spi) event(*spi);
    lock.lock();
    m_busy = false;
    if (m_queue.empty()) m_idle_cv.notify_all();
  }
  m_queue.clear();
  m_idle_cv.notify_all();
}

void ZqmEngine::Release() {
  shutdown();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
  }
  m_cv.notify_all();
  // Joined without the lock, which loop must retake to finish. Call Release from outside the
  // callbacks, since a thread cannot join itself.
  if (m_thread.joinable()) m_thread.join();
  delete this;
}

}  // namespace KIRVLEV1API
