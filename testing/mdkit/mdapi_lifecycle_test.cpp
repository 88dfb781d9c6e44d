// The market-data API object passes the lifecycle suite both API libraries
// share.
#include <cstring>
#include <functional>
#include <string>

#include "api_lifecycle_suite.h"
#include "md_api.h"
#include "mdfront.h"

namespace lifecycle_suite {
namespace {

// Adapts the market-data API to the typed lifecycle suite: a loopback front to connect to, a
// callback object that funnels connect and login-response callbacks into one hook, and the calls
// that create an API object and send it a request.
struct MdTraits {
  using Api = KIRVJQAPI::CKIRVQvexJQMdApi;
  struct Front {
    std::string address() const { return "tcp://127.0.0.1:" + std::to_string(md.port()); }
    KirvTest::MdFront md{KirvTest::MdFront::Options{}};
  };
  struct Spi final : KIRVJQAPI::CKIRVQvexJQMdSpi {
    void OnFrontConnected() override { hook(Via::kEvent); }
    void OnRspUserLogin(CKIRVQvexJQRspUserLoginField*, CKIRVQvexJQRspInfoField*, int) override { hook(Via::kFlow); }
    // Must be set before a callback can arrive: calling an empty std::function throws
    // std::bad_function_call.
    std::function<void(Via)> hook;
  };
  static Api* create() { return Api::CreateQvexJQMdApi('1'); }
  static int ask(Api* api) {
    // Value-initialised, so every field other than the account goes out zeroed.
    CKIRVQvexJQReqUserLoginField login{};
    std::strcpy(login.LogInAccount, "u1");
    return api->ReqUserLogin(&login, 7);
  }
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(MdLifecycle, ApiLifecycle, MdTraits);

}  // namespace lifecycle_suite
