// Internal. What every mode of the library shares: the library thread that
// delivers callbacks one at a time from a queue, the registered spi and front,
// and Release's promise that no callback follows it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "zqmapi/ZqmApi.h"

namespace KIRVLEV1API {

class ZqmEngine : public CKIRVQvexZqmApi {
 public:
  using Event = std::function<void(CKIRVQvexZqmSpi&)>;

  void Release() override;
  void RegisterFront(char* address) override;
  void RegisterSpi(CKIRVQvexZqmSpi* spi) override;

 protected:
  ZqmEngine() = default;
  ~ZqmEngine() override = default;

  // Starts the library thread (once).
  void start_thread();
  // Queues a callback for the library thread; dropped after Release began.
  void deliver(Event event);
  // True once the queue is empty and no callback is running.
  bool wait_idle(int timeout_ms);
  std::string front_text() const;
  // Called by Release before the thread stops (the mode closes its links).
  virtual void shutdown() {}

 private:
  void loop();

  mutable std::mutex m_mutex;  // the queue, spi and front; never held during a callback
  std::condition_variable m_cv;
  std::condition_variable m_idle_cv;
  std::deque<Event> m_queue;
  bool m_busy = false;
  bool m_stopping = false;
  std::thread m_thread;
  CKIRVQvexZqmSpi* m_spi = nullptr;
  std::string m_front;
};

}  // namespace KIRVLEV1API
