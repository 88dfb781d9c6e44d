/*
 * Ends an API object once and lets threads wait for that end. The first release leads to finish,
 * on the caller's thread or a started one, and finish opens the latch join waits on.
 */
#include "api_lifecycle.h"

#include <system_error>
#include <utility>

namespace KIRVJQAPI {

int ApiLifecycle::join() {
  if (on_callback_thread()) {
    m_log("Join called from a callback returns -1 at once");
    return -1;
  }
  if (!m_started.load()) return 0;
  // This copy keeps the latch alive when the teardown destroys the object during the wait.
  const std::shared_ptr<Latch> ended = m_ended;
  std::unique_lock<std::mutex> lock(ended->mutex);
  ended->opened.wait(lock, [&] { return ended->open; });
  return 0;
}

void ApiLifecycle::start_detached(std::function<void()> run) { std::thread(std::move(run)).detach(); }

void ApiLifecycle::release(const std::function<void()>& silence, std::function<void()> teardown) {
  if (m_releasing.exchange(true)) return;
  if (!on_callback_thread()) {
    finish(teardown);
    return;
  }
  // This thread cannot wait for itself to end.
  silence();
  try {
    m_start([this, teardown = std::move(teardown)] { finish(teardown); });
  } catch (const std::system_error& e) {
    m_log("Release from a callback found no thread to end the object on (%s): it stays, without callbacks; Join "
          "returns",
          e.what());
    // m_releasing stays true, so a later release returns without trying again.
    open_latch(m_ended);
  }
}

void ApiLifecycle::finish(const std::function<void()>& teardown) {
  // Copied first, because the teardown destroys m_ended with the object.
  const std::shared_ptr<Latch> ended = m_ended;
  { std::lock_guard<std::mutex> init_done(m_init_mutex); }
  teardown();
  // The object, and this with it, is gone: only the latch is left.
  open_latch(ended);
}

void ApiLifecycle::open_latch(const std::shared_ptr<Latch>& ended) {
  // Under the mutex, open cannot change between a joiner's check and its sleep, which would lose
  // the wakeup.
  std::lock_guard<std::mutex> lock(ended->mutex);
  ended->open = true;
  ended->opened.notify_all();
}

}  // namespace KIRVJQAPI
