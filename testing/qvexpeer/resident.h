// Test kit, public to tests. The resident memory of a process, read from
// /proc: tests that bound a library's memory under a flood measure it.
// Thread contract: plain functions.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "sanitizers.h"

namespace KirvTest {

// Sanitizers keep freed memory in quarantine and map shadow memory: there
// a process's resident size says nothing of what a library holds.
#if defined(KIRV_TEST_ASAN) || defined(KIRV_TEST_TSAN)
inline constexpr bool kResidentMeasured = false;
#else
inline constexpr bool kResidentMeasured = true;
#endif

// VmRSS of process pid (0: this one) in bytes; 0 when it cannot be read.
inline std::uint64_t resident_bytes(int pid = 0) {
  std::ifstream in(pid == 0 ? std::string("/proc/self/status") : "/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

}  // namespace KirvTest
