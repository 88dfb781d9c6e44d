// The trader API object's limit of the environment, as the top README's
// table gives it: read as the object is made.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api_common.h"
#include "limit_cases.h"
#include "trader_api_impl.h"

namespace {

std::vector<std::string> g_lines;

TEST(TraderLimits, UnreadLimitAsTheReadmeGivesIt) {
  KIRVJQAPI::set_api_log_sink([](const char* line) { g_lines.emplace_back(line); });
  cltest::expect_limit_cases("JQTRADERAPI_UNREAD_LIMIT", std::uint64_t{64} << 20, std::uint64_t{64} << 10,
                             std::uint64_t{64} << 30, [] {
                               g_lines.clear();
                               // No login is asked for: no flow file is made.
                               auto* api = static_cast<KIRVJQAPI::CKIRVQvexJQTraderApiImpl*>(
                                   KIRVJQAPI::CKIRVQvexJQTraderApi::CreateQvexJQTraderApi(nullptr, false));
                               const std::uint64_t value = api->unread_limit();
                               api->Release();
                               return cltest::LimitRead{value, g_lines};
                             });
  KIRVJQAPI::set_api_log_sink(nullptr);
}

}  // namespace
