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

TEST(TraderApi, FrontRegistrationAppendsValidAddressesInOrder) {
  ApiHolder holder(nullptr);
  auto* api = holder.api;
  api->RegisterFront("tcp://127.0.0.1:7001,tcp://127.0.0.1:7002");
  api->RegisterFront("tcp://127.0.0.1:7003");
  api->RegisterFront(",,tcp://10.0.0.1:1,,tcp://10.0.0.2:2,");
  api->RegisterFront("");
  api->RegisterFront(",,,");
  api->RegisterFront(nullptr);
  // Refused: no port, port 0, a host over 63 characters, TLS that we cannot speak.
  api->RegisterFront("tcp://127.0.0.1");
  api->RegisterFront("tcp://127.0.0.1:0");
  api->RegisterFront(("tcp://" + std::string(64, 'h') + ":80").c_str());
  api->RegisterFront("ssl://127.0.0.1:443");
  const std::vector<std::string> expected = {"tcp://127.0.0.1:7001", "tcp://127.0.0.1:7002", "tcp://127.0.0.1:7003",
                                             "tcp://10.0.0.1:1", "tcp://10.0.0.2:2"};
  EXPECT_EQ(api->fronts(), expected);
  EXPECT_TRUE(api->name_servers().empty());
}

TEST(TraderApi, AddressTextOverTheLimitDropsTheCutAddress) {
  ApiHolder holder(nullptr);
  std::string text;
  int whole = 0;
  while (text.size() < 1000) {
    text += "tcp://127.0.0.1:9" + std::to_string(100 + whole) + ",";
    ++whole;
  }
  // This one straddles character 1023: cut, it would read port 9 or 91.
  text += "tcp://127.0.0.1:9999,tcp://127.0.0.1:9998";
  holder.api->RegisterNameServer(text.c_str());
  const auto stored = holder.api->name_servers();
  ASSERT_FALSE(stored.empty());
  for (const auto& a : stored) EXPECT_EQ(a.size(), std::string("tcp://127.0.0.1:9100").size()) << a;
  EXPECT_LE(static_cast<int>(stored.size()), whole);
}

TEST(TraderApi, NameServerAnswerEntriesBecomeFronts) {
  ApiHolder holder(nullptr);
  const unsigned char answer[] = {
      0x00, 0xEE, 0x0A, 0x01, 0xA8, 0xC0, 0x1F, 0x40,  // udp 192.168.1.10:8000
      0x02, 0x00, 0x01, 0x00, 0x00, 0x7F, 0x1F, 0x41,  // tcp 127.0.0.1:8001
      0x01, 0x00, 0x01, 0x00, 0x00, 0x7F, 0x01, 0xBB,  // ssl: refused, never downgraded
      0x02, 0x00, 0x01, 0x00};                         // a short tail is ignored
  holder.api->register_name_server_answer(reinterpret_cast<const char*>(answer), sizeof answer);
  const std::vector<std::string> expected = {"udp://192.168.1.10:8000", "tcp://127.0.0.1:8001"};
  EXPECT_EQ(holder.api->fronts(), expected);
}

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
  EXPECT_STREQ(info.LogInAccount, "acct-0123456789abcde");
  EXPECT_EQ(info.LogInAccountType, '1');
  EXPECT_EQ(KIRVJQAPI::RegisterDovrUserInfo(nullptr, "x", '1'), -1);
  api->Release();
}

}  // namespace
