// Public. Time for the desk: local date and time (for every time stamp, date
// placeholder and rotation name), the high-resolution counter (latency and
// batch pacing) and sleeping, behind one seam so tests can drive all three.
// Thread contract: SystemClock and ManualClock may be used from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace orv::desk {

struct LocalTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;

  std::string ymd() const;         // "%Y%m%d"
  std::string hms() const;         // "%H:%M:%S"
  std::string stamp() const;       // "%Y%m%d %H:%M:%S"
  std::string rotation() const;    // "%Y%m%d_%H_%M_%S"
};

class DeskClock {
 public:
  virtual ~DeskClock() = default;
  virtual LocalTime now() = 0;
  // Counter ticks; the frequency is ticks per second.
  virtual std::int64_t counter() = 0;
  virtual double counter_frequency() = 0;
  virtual void sleep_ms(int ms) = 0;
};

// The real clock. The counter runs at 10 MHz (CLOCK_MONOTONIC in 100 ns
// units), the resolution desk files and peers have always seen.
class SystemClock : public DeskClock {
 public:
  LocalTime now() override;
  std::int64_t counter() override;
  double counter_frequency() override { return 1e7; }
  void sleep_ms(int ms) override;
};

// A clock a test sets and advances. sleep_ms advances the clock by the time
// asked and, so that polling loops do not spin, lets real time pass too (at
// most 1 ms per call).
class ManualClock : public DeskClock {
 public:
  explicit ManualClock(LocalTime start = {2023, 9, 8, 9, 15, 2});
  LocalTime now() override;
  std::int64_t counter() override { return m_ticks.load(); }
  double counter_frequency() override { return 1e7; }
  void sleep_ms(int ms) override;

  void set(LocalTime t);
  void advance_ms(std::int64_t ms);
  std::int64_t elapsed_ms() const { return m_ticks.load() / 10000; }

 private:
  std::mutex m_mutex;
  LocalTime m_start;
  std::atomic<std::int64_t> m_ticks{0};
  std::int64_t m_base_ticks = 0;  // ticks at m_start
};

}  // namespace orv::desk
