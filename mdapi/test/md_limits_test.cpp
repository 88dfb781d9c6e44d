// The market-data API object's limits of the environment, as the top
// README's table gives them: read as the object is made.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "limit_cases.h"
#include "md_api_impl.h"
#include "md_log.h"

namespace KIRVJQAPI {
namespace {

// Both limits run through one table, so a row supplies just the variable's name, its default, its
// range and how to read the value back.
TEST(MdLimits, UnreadLimitAndCacheCodesAsTheReadmeGivesThem) {
  std::vector<std::string> lines;
  set_md_log_sink([&](const std::string& line) { lines.push_back(line); });
  const struct {
    const char* name;
    // The table's 64-bit operands matter: 64 << 30 is 68,719,476,736, which would overflow a
    // 32-bit int.
    std::uint64_t fallback, low, high;
    std::function<std::uint64_t(const CKIRVQvexJQMdApiImpl&)> read;
  } limits[] = {
      {"JQMDAPI_UNREAD_LIMIT", std::uint64_t{64} << 20, std::uint64_t{64} << 10, std::uint64_t{64} << 30,
       [](const CKIRVQvexJQMdApiImpl& api) { return api.unread_limit(); }},
      {"JQMDAPI_CACHE_CODES", 100'000, 1, 10'000'000,
       [](const CKIRVQvexJQMdApiImpl& api) { return static_cast<std::uint64_t>(api.cache().max_codes()); }},
  };
  for (const auto& l : limits) {
    cltest::expect_limit_cases(l.name, l.fallback, l.low, l.high, [&] {
      // Each read starts with an empty list and a new object, so the lines returned with a value
      // come from that object's lifetime alone.
      lines.clear();
      auto* api = new CKIRVQvexJQMdApiImpl('1');
      const std::uint64_t value = l.read(*api);
      api->Release();
      return cltest::LimitRead{value, lines};
    });
  }
  // The sink holds a reference to the local vector, so it is removed before that vector goes out
  // of scope.
  set_md_log_sink(nullptr);
}

}  // namespace
}  // namespace KIRVJQAPI
