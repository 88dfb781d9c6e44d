// Test helper: how often a thread of this process has given up its CPU, and
// how long it has run or waited to, from /proc. A thread that sleeps until it
// is told wakes a few times a second and uses next to no CPU; one that polls
// on a timer wakes on every turn of it; one that spins wants a CPU all the
// time.
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

#include "os_thread.h"

namespace KirvTest {

// The times thread tid went to sleep or waited so far (its voluntary context
// switches); nothing when /proc does not say. A new thread may not have slept
// yet. The switches forced on it are left out: they count how busy the
// machine is, not how often the thread waits.
inline std::optional<std::uint64_t> thread_sleeps(KirvBase::platform::ThreadId tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stoull(line.substr(line.find(':') + 1));
  }
  return std::nullopt;
}

// How long thread tid has run so far, and how long it has waited, ready to
// run, for a CPU (the scheduler's own counts, in nanoseconds, not sampled at
// ticks); nothing when /proc does not say. A thread that spins is always
// doing one or the other, however busy the machine and whether or not it
// yields; one that sleeps does either only around its wakes.
struct ThreadTimes {
  std::uint64_t running_ns;
  std::uint64_t waiting_ns;
};
inline std::optional<ThreadTimes> thread_times(KirvBase::platform::ThreadId tid) {
  std::ifstream schedstat("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  ThreadTimes times{};
  if (!(schedstat >> times.running_ns >> times.waiting_ns)) return std::nullopt;
  return times;
}

}  // namespace KirvTest
