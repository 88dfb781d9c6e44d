// Uses the installed headers and library: the factory, the version, the
// name-server account and a request refused before Init.
#include <cstdio>
#include <cstring>

#include <jqtraderapi/trader_api.h>  // the form the README teaches

namespace {

int fail(int code, const char* what) {
  std::fprintf(stderr, "consumer: %s\n", what);
  return code;
}

}  // namespace

int main() {
  using KIRVJQAPI::CKIRVQvexJQTraderApi;
  CKIRVQvexJQTraderApi* api = CKIRVQvexJQTraderApi::CreateQvexJQTraderApi("", false);
  if (api == nullptr) return fail(3, "no API object");
  CKIRVQvexJQInputOrderField order{};
  const int refused = api->ReqInputOrder(&order, 1);
  if (KIRVJQAPI::RegisterDovrUserInfo(api, "10001", '1') != 0) return fail(2, "account refused");
  api->Release();
  std::printf("%s %d\n", CKIRVQvexJQTraderApi::GetApiVersion(), refused);
  if (std::strcmp(CKIRVQvexJQTraderApi::GetApiVersion(), "1.3.3_20220908.17:00:00") != 0) return fail(1, "version");
  if (refused != -1) return fail(1, "an order before Init is not refused with -1");
  return 0;
}
