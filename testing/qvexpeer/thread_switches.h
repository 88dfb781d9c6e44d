// Test helper: how often a thread of this process has given up its CPU, from
// /proc. A thread that sleeps until it is told wakes a few times a second;
// one that polls on a timer wakes on every turn of it.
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

}  // namespace KirvTest
