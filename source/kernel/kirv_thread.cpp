/*
 * Runs an OS thread through before_run(), run(), after_run() and finish_thread(), in that order,
 * with an atomic flag that ends the loop in run(). The owner calls start(), then stop() and
 * join(), before it destroys the object.
 */
#include "kirv_thread.h"

#include <cstdio>
#include <cstring>

#include "kirv_assert.h"

namespace KirvBase {

Thread::Thread(const char* name) {
  m_name[0] = '\0';
  if (name != nullptr) {
    std::strncpy(m_name, name, sizeof(m_name) - 1);
    m_name[sizeof(m_name) - 1] = '\0';
  }
}

Thread::~Thread() { KIRV_ASSERT(!started() || ended()); }

int Thread::run() {
  while (is_running()) run_once();
  return 0;
}

bool Thread::start() {
  if (started()) return false;
  // Set before the thread exists: a store made afterwards could undo an early stop(), or come too
  // late for the loop's first test.
  m_running.store(true, std::memory_order_relaxed);
  if (!m_os_thread.start([this] { thread_main(this); })) {
    m_running.store(false, std::memory_order_relaxed);
    return false;
  }
  return true;
}

void Thread::join() {
  KIRV_ASSERT(!in_own_thread());
  m_os_thread.join();
}

bool Thread::in_own_thread() const {
  return thread_id() == platform::current_thread_id();
}

void Thread::thread_main(Thread* thread) {
  if (thread->m_name[0] != '\0') {
    std::printf("thread [%s] [%d]\n", thread->m_name,
                static_cast<int>(platform::current_thread_id()));
    std::fflush(stdout);
  }
  thread->before_run();
  thread->run();
  thread->after_run();
  thread->finish_thread();
}

}  // namespace KirvBase
