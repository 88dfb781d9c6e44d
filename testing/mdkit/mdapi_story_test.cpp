// The market-data API object tells the connection story both API libraries
// share.
#include <cstring>

#include "connection_story_suite.h"
#include "md_api.h"

namespace story_suite {
namespace {

// Fits the market-data API to the typed suite: Spi passes each API event on to a Listener, and the
// static functions make the calls the suite needs.
struct MdTraits {
  using Api = KIRVJQAPI::CKIRVQvexJQMdApi;
  struct Spi : KIRVJQAPI::CKIRVQvexJQMdSpi {
    void OnFrontConnected() override { listener->connected(); }
    void OnFrontDisconnected(int reason) override { listener->disconnected(reason); }
    void OnRspUserLogin(CKIRVQvexJQRspUserLoginField*, CKIRVQvexJQRspInfoField* info, int request_id) override {
      listener->login_answer(info->ErrorID, request_id);
    }
    // Must point to a listener before the first callback, since each override uses it unchecked.
    Listener* listener = nullptr;
  };
  static Api* create() { return Api::CreateQvexJQMdApi('1'); }
  static int login(Api* api, int request_id) {
    // Zeroed first, so the fields not filled below go out as zeros.
    CKIRVQvexJQReqUserLoginField login{};
    std::strcpy(login.LogInAccount, "u1");
    std::strcpy(login.Password, "pw");
    return api->ReqUserLogin(&login, request_id);
  }
  static int gated(Api* api) {
    // A writable array, because the API takes the codes as char pointers.
    char code[] = "10000001";
    char* codes[] = {code};
    return api->SubscribeMarketData(codes, 1, '1');
  }
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(MdConnectionStory, ConnectionStory, MdTraits);

}  // namespace story_suite
