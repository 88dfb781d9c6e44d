// The machine's load average, printed beside a benchmark's figures: on a
// shared machine they mean little without it.
#pragma once

#include <cstdio>
#include <thread>

namespace orv::bench {

inline void print_load(const char* when) {
  double one = 0, five = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf %lf", &one, &five) != 2) one = five = -1;
    std::fclose(f);
  }
  std::printf("load average %s: %.2f (1 min) %.2f (5 min) on %u CPUs\n", when, one, five,
              std::thread::hardware_concurrency());
}

}  // namespace orv::bench
