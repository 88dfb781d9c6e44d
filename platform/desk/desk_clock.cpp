/*
 * Supplies local time, a tick counter and sleeping, either from the system or from a clock moved
 * by hand. Both count in ticks of 100 ns, 10,000,000 to the second. The manual clock derives its
 * time from a start point plus the ticks elapsed since it was set.
 */
#include "desk_clock.h"

#include <time.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace orv::desk {

std::string LocalTime::ymd() const {
  char b[16];
  std::snprintf(b, sizeof b, "%04d%02d%02d", year, month, day);
  return b;
}
std::string LocalTime::hms() const {
  char b[16];
  std::snprintf(b, sizeof b, "%02d:%02d:%02d", hour, minute, second);
  return b;
}
std::string LocalTime::stamp() const { return ymd() + " " + hms(); }
std::string LocalTime::rotation() const {
  char b[16];
  std::snprintf(b, sizeof b, "_%02d_%02d_%02d", hour, minute, second);
  return ymd() + b;
}

LocalTime SystemClock::now() {
  time_t t = ::time(nullptr);
  struct tm tm {};
  ::localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::int64_t SystemClock::counter() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // For example, 2 s and 500 ns give 20,000,005 ticks.
  return static_cast<std::int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}

void SystemClock::sleep_ms(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

ManualClock::ManualClock(LocalTime start) : m_start(start) {}

// The start is converted as if it were UTC both ways, so the host's time zone and daylight saving
// cannot shift it. Carries come out right: 23:59:59 plus 1000 ms is 00:00:00 the next day. Part
// seconds are dropped.
LocalTime ManualClock::now() {
  std::lock_guard<std::mutex> lock(m_mutex);
  struct tm tm {};
  tm.tm_year = m_start.year - 1900;
  tm.tm_mon = m_start.month - 1;
  tm.tm_mday = m_start.day;
  tm.tm_hour = m_start.hour;
  tm.tm_min = m_start.minute;
  tm.tm_sec = m_start.second;
  time_t t = ::timegm(&tm) + (m_ticks.load() - m_base_ticks) / 10000000;
  struct tm out {};
  ::gmtime_r(&t, &out);
  return {out.tm_year + 1900, out.tm_mon + 1, out.tm_mday, out.tm_hour, out.tm_min, out.tm_sec};
}

void ManualClock::sleep_ms(int ms) {
  if (ms > 0) advance_ms(ms);
  // A short real pause lets other threads run while manual time jumps ahead.
  std::this_thread::sleep_for(std::chrono::microseconds(ms > 0 ? 200 : 50));
}

void ManualClock::set(LocalTime t) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_start = t;
  // Rebasing makes elapsed time start from zero at t without winding the tick count back.
  m_base_ticks = m_ticks.load();
}

void ManualClock::advance_ms(std::int64_t ms) { m_ticks.fetch_add(ms * 10000); }

}  // namespace orv::desk
