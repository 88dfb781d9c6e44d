// Internal. Log lines about one front that could otherwise repeat every
// second for as long as the front stays away (a connect that fails, a
// connection that ends before its login is answered): at most one line per
// front and kind per interval, with the count of those held back.
//
// Thread contract: say() may be called from any thread (the first connect
// attempt runs on the caller's thread, later ones on an I/O thread).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "library_log.h"

namespace KIRVJQAPI {

class FrontLog {
 public:
  static constexpr std::uint64_t kIntervalUs = 60'000'000;
  // Fronts remembered at most; past it the memory starts afresh (a line
  // may then come early, never more often than once per front kept).
  static constexpr std::size_t kMaxFronts = 1024;

  explicit FrontLog(LibraryLog log, std::uint64_t interval_us = kIntervalUs) : m_log(log), m_interval_us(interval_us) {}

  // "front HOST:PORT: TEXT", unless a line of this kind about this front
  // went out less than the interval ago.
  void say(const char* kind, const char* host, int port, const char* text);

 private:
  struct Said {
    std::uint64_t at_us;
    unsigned held;  // lines not said since
  };
  const LibraryLog m_log;
  const std::uint64_t m_interval_us;
  std::mutex m_mutex;
  std::map<std::string, Said> m_said;
};

}  // namespace KIRVJQAPI
