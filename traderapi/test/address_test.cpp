// The trader API object passes the address suite both API libraries share.
#include "api_address_suite.h"
#include "api_common.h"
#include "trader_api.h"

namespace address_suite {
namespace {

struct TraderTraits {
  using Api = KIRVJQAPI::CKIRVQvexJQTraderApi;
  using SpiBase = KIRVJQAPI::CKIRVQvexJQTraderSpi;
  // No login is asked for: no flow file is made.
  static Api* create() { return Api::CreateQvexJQTraderApi(nullptr, false); }
  static void log_to(void (*sink)(const char* line)) { KIRVJQAPI::set_api_log_sink(sink); }
  // The trader's void calls answer through the log.
  static constexpr bool kRefusalsReachOnRspError = false;
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(TraderAddresses, ApiAddresses, TraderTraits);

}  // namespace address_suite
