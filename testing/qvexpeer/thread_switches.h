// Test helper: how often a thread of this process has left its CPU, from
// /proc. A thread that sleeps until it is told wakes a few times a second;
// one that polls on a timer wakes on every turn of it.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "os_thread.h"

namespace KirvTest {

// Voluntary and involuntary context switches of thread tid so far; 0 when
// they cannot be read.
inline std::uint64_t thread_switches(KirvBase::platform::ThreadId tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  std::uint64_t total = 0;
  std::string line;
  while (std::getline(status, line)) {
    if (line.find("ctxt_switches:") == std::string::npos) continue;
    total += std::stoull(line.substr(line.find(':') + 1));
  }
  return total;
}

}  // namespace KirvTest
