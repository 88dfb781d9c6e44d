// The trader API object tells the connection story both API libraries share.
#include <cstring>

#include "connection_story_suite.h"
#include "trader_api.h"

namespace story_suite {
namespace {

struct TraderTraits {
  using Api = KIRVJQAPI::CKIRVQvexJQTraderApi;
  struct Spi : KIRVJQAPI::CKIRVQvexJQTraderSpi {
    void OnFrontConnected() override { listener->connected(); }
    void OnFrontDisconnected(int reason) override { listener->disconnected(reason); }
    void OnRspUserLogin(CKIRVQvexJQRspUserLoginField*, CKIRVQvexJQRspInfoField* info, int request_id) override {
      listener->login_answer(info->ErrorID, request_id);
    }
    Listener* listener = nullptr;
  };
  // No flow is subscribed: no flow file is made.
  static Api* create() { return Api::CreateQvexJQTraderApi(nullptr, false); }
  static int login(Api* api, int request_id) {
    CKIRVQvexJQReqUserLoginField login{};
    std::strcpy(login.LogInAccount, "u1");
    std::strcpy(login.Password, "pw");
    return api->ReqUserLogin(&login, request_id);
  }
  static int gated(Api* api) {
    CKIRVQvexJQInputOrderField order{};
    return api->ReqInputOrder(&order, 99);
  }
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(TraderConnectionStory, ConnectionStory, TraderTraits);

}  // namespace story_suite
