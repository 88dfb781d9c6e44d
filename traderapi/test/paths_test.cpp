/*
 * Exercises the trader API object without any front: how the flow path given at creation is
 * normalised, what calls return before a session exists, and how user info passed to a free
 * function lands in the object. Objects come from the public factory and are downcast where a test
 * reads implementation state; each must end in Release.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "trader_api_impl.h"

namespace {

using KIRVJQAPI::CKIRVQvexJQTraderApi;
using KIRVJQAPI::CKIRVQvexJQTraderApiImpl;

// Releases the object at the end of the scope.
struct ApiHolder {
  explicit ApiHolder(const char* path) : api(static_cast<CKIRVQvexJQTraderApiImpl*>(
                                             CKIRVQvexJQTraderApi::CreateQvexJQTraderApi(path, false))) {}
  ~ApiHolder() { api->Release(); }
  CKIRVQvexJQTraderApiImpl* api;
};

TEST(TraderApi, FlowPathIsNormalised) {
  const std::string p254(254, 'd');
  // One past the longest path kept: 254 characters and the slash make 255, while 255 characters
  // fall back to "./" whole instead of being cut.
  const std::string p255(255, 'd');
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {nullptr, "./"},
      {"", "./"},
      {"flows", "flows/"},
      {"flows/", "flows/"},
      {"a\\b\\", "a/b/"},
      {"c:\\jy", "c:/jy/"},
      {p254.c_str(), p254 + "/"},
      {p255.c_str(), "./"},
  };
  for (const Case& c : cases) {
    ApiHolder holder(c.in);
    EXPECT_EQ(holder.api->flow_path(), c.out) << (c.in ? c.in : "null");
  }
}

TEST(TraderApi, VersionText) { EXPECT_STREQ(CKIRVQvexJQTraderApi::GetApiVersion(), "1.3.3_20220908.17:00:00"); }

TEST(TraderApi, ReleaseWithoutInitAndRequestsWithoutSession) {
  auto* api = CKIRVQvexJQTraderApi::CreateQvexJQTraderApi("", false);
  api->Init();  // nothing registered: does nothing
  CKIRVQvexJQInputOrderField order{};
  EXPECT_EQ(api->ReqInputOrder(&order, 1), -1);
  EXPECT_EQ(api->ReqConnectionInfo(1), -1);
  EXPECT_EQ(api->Join(), 0);
  api->Release();
}

TEST(TraderApi, DovrUserInfoReachesTheObjectWithoutADowncast) {
  auto* api = CKIRVQvexJQTraderApi::CreateQvexJQTraderApi("", false);
  EXPECT_EQ(KIRVJQAPI::RegisterDovrUserInfo(api, "acct-0123456789abcdefXYZ", '1'), 0);
  const auto& info = static_cast<CKIRVQvexJQTraderApiImpl*>(api)->dovr_user_info();
  // The 24-character account keeps its first 20 characters.
  EXPECT_STREQ(info.LogInAccount, "acct-0123456789abcde");
  EXPECT_EQ(info.LogInAccountType, '1');
  // A null object is answered with an error code, not dereferenced.
  EXPECT_EQ(KIRVJQAPI::RegisterDovrUserInfo(nullptr, "x", '1'), -3);
  api->Release();
}

}  // namespace
