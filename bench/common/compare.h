// What every comparing benchmark prints: a figure of ours beside its
// baseline measured in the same rounds, the ratio taken within each round,
// medians with their spread over the rounds, the goal and whether the
// median met it. Also the CPU time of this or another process, and a pacer
// for requests spaced in time.
//
// Thread contract: free functions and small values; a Pacer belongs to the
// thread that waits on it.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace orv::bench {

struct Spread {
  double median = 0, low = 0, high = 0;
};

inline Spread spread(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

// The q-quantile (0..1) of the samples, nearest rank.
inline double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// A goal on the ratio ours/baseline (or on ours alone when absolute).
struct Goal {
  enum Kind { none, at_most, at_least };
  Kind kind = none;
  double value = 0;
  bool absolute = false;  // the goal bounds ours, not the ratio
  static Goal ratio_at_most(double v) { return {at_most, v, false}; }
  static Goal ratio_at_least(double v) { return {at_least, v, false}; }
  static Goal ours_at_most(double v) { return {at_most, v, true}; }
  static Goal ours_at_least(double v) { return {at_least, v, true}; }
  bool met(double ratio, double ours) const {
    const double x = absolute ? ours : ratio;
    return kind == at_most ? x <= value : kind == at_least ? x >= value : true;
  }
};

// The verdict column: "goal <= 2x  met", "goal < 3  missed", or "no goal".
inline void print_goal(const Goal& goal, double ratio, double ours) {
  if (goal.kind == Goal::none) {
    std::printf("  no goal\n");
    return;
  }
  std::printf("  goal %s %.3g%s  %s\n", goal.kind == Goal::at_most ? "<=" : ">=", goal.value,
              goal.absolute ? "" : "x", goal.met(ratio, ours) ? "met" : "missed");
}

// One line: name, ours and baseline (median [min-max] over rounds), the
// ratio ours/baseline (median [min-max] of the per-round ratios) and the
// verdict on the median. A round with no baseline value gives no ratio.
inline void print_figure(const char* name, const char* unit, const std::vector<double>& ours,
                         const std::vector<double>& base, const Goal& goal) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < ours.size() && i < base.size(); ++i)
    if (base[i] > 0) ratios.push_back(ours[i] / base[i]);
  const Spread o = spread(ours), b = spread(base), r = spread(ratios);
  std::printf("  %-34s ours %9.1f %-4s [%.1f-%.1f]  base %9.1f [%.1f-%.1f]  ratio %5.2f [%.2f-%.2f]", name, o.median,
              unit, o.low, o.high, b.median, b.low, b.high, r.median, r.low, r.high);
  print_goal(goal, r.median, o.median);
}

// A figure with no baseline of its own (an absolute goal, or none).
inline void print_alone(const char* name, const char* unit, const std::vector<double>& ours, const Goal& goal) {
  const Spread o = spread(ours);
  std::printf("  %-34s ours %9.4g %-4s [%.4g-%.4g]", name, o.median, unit, o.low, o.high);
  print_goal(goal, 0, o.median);
}

// CPU time of a whole process (all its threads, ended ones included), in
// microseconds; pid 0 is this process. -1 when it cannot be read.
inline double process_cpu_us(pid_t pid = 0) {
  clockid_t clock = CLOCK_PROCESS_CPUTIME_ID;
  if (pid != 0 && ::clock_getcpuclockid(pid, &clock) != 0) return -1;
  timespec ts{};
  if (::clock_gettime(clock, &ts) != 0) return -1;
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// CPU of this process and one other, summed, in microseconds.
inline double both_cpu_us(pid_t other) { return process_cpu_us() + process_cpu_us(other); }

// One request every spacing_us (none when 0), on a fixed schedule; a caller
// that fell more than 10 ms behind starts afresh rather than bursting.
class Pacer {
 public:
  explicit Pacer(int spacing_us) : m_spacing(spacing_us), m_next(std::chrono::steady_clock::now()) {}
  void wait() {
    if (m_spacing == 0) return;
    m_next += std::chrono::microseconds(m_spacing);
    std::this_thread::sleep_until(m_next);
    const auto now = std::chrono::steady_clock::now();
    if (now > m_next + std::chrono::milliseconds(10)) m_next = now;
  }

 private:
  int m_spacing;
  std::chrono::steady_clock::time_point m_next;
};

}  // namespace orv::bench
