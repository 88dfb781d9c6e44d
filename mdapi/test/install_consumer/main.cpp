// Built against the public header and the shared library alone.
#include <cstdio>
#include <cstring>

#include <jqmdapi/md_api.h>  // the form the README teaches

int main() {
  using KIRVJQAPI::CKIRVQvexJQMdApi;
  if (std::strcmp(CKIRVQvexJQMdApi::GetApiVersion(), "1.3.3_20220908.17:00:00") != 0) return 1;
  CKIRVQvexJQMdApi* api = CKIRVQvexJQMdApi::CreateQvexJQMdApi('1');
  if (api == nullptr) return 2;
  if (KIRVJQAPI::RegisterDovrUserInfo(api, "10001", '1') != 0) return 5;
  if (KIRVJQAPI::RegisterDovrUserInfo(nullptr, "10001", '1') != -3) return 6;
  api->RegisterFront("");
  api->Init();  // nothing registered: no thread
  if (api->Join() != 0) return 3;
  CKIRVQvexJQReqUserLoginField login{};
  if (api->ReqUserLogin(&login, 1) != -1) return 4;  // no session
  if (api->ReqUserLogin(nullptr, 1) != -3) return 7;  // no record
  api->Release();
  std::puts("ok");
  return 0;
}
