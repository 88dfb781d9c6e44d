// The examples' one helper: the callback thread records what arrived under
// a lock, the main thread waits for it with a deadline and, when it does not
// come, says which step is missing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <mutex>

class Steps {
 public:
  // Runs change under the lock and wakes the waiting thread (call it from
  // the callbacks).
  template <class Change>
  void record(Change&& change) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      change();
    }
    m_changed.notify_all();
  }

  // Waits until came() holds (it is called under the lock). False, with a
  // line naming the step on standard error, when it does not within limit.
  bool wait(const char* step, const std::function<bool()>& came,
            std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_changed.wait_for(lock, limit, came)) {
      std::printf("ok   %s\n", step);
      return true;
    }
    std::fprintf(stderr, "FAIL %s did not come within %lld ms\n", step, static_cast<long long>(limit.count()));
    return false;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
};

// Copies text into a record's char[N] member: at most N - 1 characters and
// the NUL, as the libraries do with a text too long for its member.
template <std::size_t N>
void set_text(char (&member)[N], const char* text) {
  std::snprintf(member, N, "%.*s", static_cast<int>(N - 1), text);
}

// What a request operation's result means (the same in both libraries).
inline const char* request_result(int result) {
  switch (result) {
    case 0: return "accepted";
    case -1: return "not now: no connection yet, or not logged in";
    case -2: return "refused by the front's order rate";
    case -3: return "a null record";
    default: return "unknown";
  }
}
