// The market-data API object passes the address suite both API libraries
// share.
#include <string>

#include "api_address_suite.h"
#include "md_api.h"
#include "md_log.h"

namespace address_suite {
namespace {

struct MdTraits {
  using Api = KIRVJQAPI::CKIRVQvexJQMdApi;
  using SpiBase = KIRVJQAPI::CKIRVQvexJQMdSpi;
  static Api* create() { return Api::CreateQvexJQMdApi('1'); }
  static void log_to(void (*sink)(const char* line)) {
    if (sink == nullptr) {
      KIRVJQAPI::set_md_log_sink(nullptr);
    } else {
      KIRVJQAPI::set_md_log_sink([sink](const std::string& line) { sink(line.c_str()); });
    }
  }
  static constexpr bool kRefusalsReachOnRspError = true;
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(MdAddresses, ApiAddresses, MdTraits);

}  // namespace address_suite
