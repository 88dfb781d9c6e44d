#include "env_limit.h"

#include <cstdlib>

namespace KIRVJQAPI {

std::uint64_t env_limit(const char* name, std::uint64_t fallback, std::uint64_t low, std::uint64_t high,
                        LibraryLog log) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  const char* p = text;
  while (*p == ' ') ++p;
  // A negative number is a whole number below any range.
  const bool negative = *p == '-';
  if (negative) ++p;
  bool ok = *p >= '0' && *p <= '9';
  char* end = nullptr;
  // Too large to hold counts as above the range (strtoull gives its most).
  const unsigned long long number = ok ? std::strtoull(p, &end, 10) : 0;
  unsigned shift = 0;
  if (ok) {
    switch (*end) {
      case 'k': case 'K': shift = 10; ++end; break;
      case 'm': case 'M': shift = 20; ++end; break;
      case 'g': case 'G': shift = 30; ++end; break;
      default: break;
    }
    while (*end == ' ') ++end;
    ok = *end == '\0';
  }
  if (!ok) {
    log("%s=\"%.40s\" is not a whole number (K, M or G may follow); %llu is used", name, text,
        static_cast<unsigned long long>(fallback));
    return fallback;
  }
  // Too large to shift counts as above the range.
  const std::uint64_t value =
      number > (UINT64_MAX >> shift) ? UINT64_MAX : static_cast<std::uint64_t>(number) << shift;
  const bool below = value < low || (negative && value != 0);
  if (below || value > high) {
    const std::uint64_t bound = below ? low : high;
    log("%s=%.40s lies outside %llu..%llu; %llu is used", name, text, static_cast<unsigned long long>(low),
        static_cast<unsigned long long>(high), static_cast<unsigned long long>(bound));
    return bound;
  }
  return value;
}

}  // namespace KIRVJQAPI
