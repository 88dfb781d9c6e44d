// Built against the public header and the shared library alone.
#include <cstdio>
#include <cstring>

#include <jqmdapi/md_api.h>  // the form the README teaches

namespace {

// Hands the code back for main to return: each check has its own number, so the exit status alone
// tells which one failed.
int fail(int code, const char* what) {
  std::fprintf(stderr, "consumer: %s\n", what);
  return code;
}

}  // namespace

int main() {
  using KIRVJQAPI::CKIRVQvexJQMdApi;
  if (std::strcmp(CKIRVQvexJQMdApi::GetApiVersion(), "1.3.3_20220908.17:00:00") != 0) return fail(1, "version");
  CKIRVQvexJQMdApi* api = CKIRVQvexJQMdApi::CreateQvexJQMdApi('1');
  if (api == nullptr) return fail(2, "no API object");
  if (KIRVJQAPI::RegisterDovrUserInfo(api, "10001", '1') != 0) return fail(5, "account refused");
  if (KIRVJQAPI::RegisterDovrUserInfo(nullptr, "10001", '1') != -3) return fail(6, "account taken with no API");
  // An empty text adds no front, so Init has nothing to connect to and the Join below returns 0
  // instead of waiting.
  api->RegisterFront("");
  api->Init();  // nothing registered: no thread
  if (api->Join() != 0) return fail(3, "Join with no thread");
  CKIRVQvexJQReqUserLoginField login{};
  if (api->ReqUserLogin(&login, 1) != -1) return fail(4, "a login with no session is not refused with -1");
  // There is still no session here, yet the null record decides the answer: -3, not -1.
  if (api->ReqUserLogin(nullptr, 1) != -3) return fail(7, "a login with no record is not refused with -3");
  api->Release();
  std::puts("ok");
  return 0;
}
