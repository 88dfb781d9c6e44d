// The trader API object passes the lifecycle suite both API libraries share.
#include <functional>
#include <string>

#include "api_lifecycle_suite.h"
#include "mini_front.h"
#include "trader_api.h"

namespace lifecycle_suite {
namespace {

struct TraderTraits {
  using Api = KIRVJQAPI::CKIRVQvexJQTraderApi;
  struct Front {
    std::string address() const { return mini.address(); }
    KirvTest::MiniFront mini;
  };
  struct Spi final : KIRVJQAPI::CKIRVQvexJQTraderSpi {
    void OnFrontConnected() override { hook(Via::kEvent); }
    void OnRspConnectionInfo(CKIRVQvexJQConnectionInfoField*, CKIRVQvexJQRspInfoField*, int) override {
      hook(Via::kFlow);
    }
    std::function<void(Via)> hook;
  };
  // No login is asked for: no flow file is made.
  static Api* create() { return Api::CreateQvexJQTraderApi(nullptr, false); }
  static int ask(Api* api) { return api->ReqConnectionInfo(7); }
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(TraderLifecycle, ApiLifecycle, TraderTraits);

}  // namespace lifecycle_suite
