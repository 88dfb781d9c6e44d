// Uses the installed headers and library: the factory, the version, the
// name-server account and a request refused before Init.
#include <cstdio>
#include <cstring>

#include <jqtraderapi/trader_api.h>  // the form the README teaches

int main() {
  using KIRVJQAPI::CKIRVQvexJQTraderApi;
  CKIRVQvexJQTraderApi* api = CKIRVQvexJQTraderApi::CreateQvexJQTraderApi("", false);
  CKIRVQvexJQInputOrderField order{};
  const int refused = api->ReqInputOrder(&order, 1);
  if (KIRVJQAPI::RegisterDovrUserInfo(api, "10001", '1') != 0) return 2;
  api->Release();
  std::printf("%s %d\n", CKIRVQvexJQTraderApi::GetApiVersion(), refused);
  return std::strcmp(CKIRVQvexJQTraderApi::GetApiVersion(), "1.3.3_20220908.17:00:00") == 0 && refused == -1 ? 0 : 1;
}
