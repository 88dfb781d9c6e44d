// Public. A named OS thread whose body is a set of virtual steps.
// Thread contract: start() and stop() belong to the owner; join() may be
// called from any thread but the thread itself, any number of times;
// is_running() and thread_id() from any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "os_thread.h"

namespace KirvBase {

class Thread {
 public:
  // A null name gives an empty one; longer names keep their first 127 chars.
  explicit Thread(const char* name = nullptr);
  // REQUIRES: the thread never started, or has been joined. Its derived parts
  // are gone by now, so a thread still running here would run on freed state.
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Calls run_once() while the running flag is set, then returns 0.
  virtual int run();
  virtual void run_once() {}
  virtual void before_run() {}
  virtual void after_run() {}
  // Right after stop() cleared the flag, on the stopping thread: a loop that
  // sleeps is woken here so that it sees the flag. Must not block.
  virtual void on_stop() {}

  // Sets the running flag and starts the thread. Once only; false when the
  // thread could not be made (or was started before).
  bool start();
  // Clears the running flag; the loop ends at its next test. Returns at once.
  void stop() {
    m_running.store(false, std::memory_order_relaxed);
    on_stop();
  }
  // Waits until the thread has ended; at once when it never started.
  void join();

  bool is_running() const { return m_running.load(std::memory_order_relaxed); }
  // 0 until start() has returned true.
  std::uint32_t thread_id() const { return m_os_thread.id(); }
  const char* name() const { return m_name; }
  // True on this object's own thread.
  bool in_own_thread() const;

 protected:
  bool started() const { return m_os_thread.started(); }
  bool ended() const { return m_os_thread.finished(); }

 private:
  static void thread_main(Thread* thread);
  // Runs on the thread after after_run(); the reactor settles its queue here.
  virtual void finish_thread() {}

  std::atomic<bool> m_running{false};
  char m_name[128];
  platform::OsThread m_os_thread;
};

}  // namespace KirvBase
