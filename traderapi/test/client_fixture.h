// Test helper: an API object on a loopback front with a recording callback
// object, a flow directory of its own, and the steps most tests need.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "mini_front.h"
#include "recording_spi.h"
#include "trader_api_impl.h"

namespace KirvTest {

inline std::string make_temp_dir() {
  char pattern[] = "/tmp/jqtraderapi-test-XXXXXX";
  const char* dir = mkdtemp(pattern);
  return dir == nullptr ? std::string("/tmp") : std::string(dir);
}

struct TempDir {
  TempDir() : path(make_temp_dir()) {}
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string path;
};

class Client {
 public:
  struct Options {
    bool subscribe_private = true;
    bool subscribe_public = false;
    KIRVJQAPI::ResumeType private_resume = KIRVJQAPI::Restart;
    KIRVJQAPI::ResumeType public_resume = KIRVJQAPI::Restart;
  };
  Client(const std::string& fronts, const std::string& flow_dir, Options options)
      : api(static_cast<KIRVJQAPI::CKIRVQvexJQTraderApiImpl*>(
            KIRVJQAPI::CKIRVQvexJQTraderApi::CreateQvexJQTraderApi(flow_dir.c_str(), false))) {
    api->RegisterSpi(&spi);
    api->RegisterFront(fronts.c_str());
    if (options.subscribe_private) api->SubscribePrivateFlow(options.private_resume);
    if (options.subscribe_public) api->SubscribePublicFlow(options.public_resume);
  }
  Client(const std::string& fronts, const std::string& flow_dir) : Client(fronts, flow_dir, Options{}) {}
  ~Client() { release(); }
  void release() {
    if (api != nullptr) api->Release();
    api = nullptr;
  }

  void init_and_wait_connected() {
    api->Init();
    ASSERT_TRUE(spi.wait_for("OnFrontConnected"));
  }
  // Logs in and waits for the answer; true when the object is logged in.
  // A login the connection's end cut (OnRspError 3 for it, or the end
  // before its answer) gets no answer: false at once, not after the bound.
  bool login(const char* password = "pw", int request_id = 1) {
    const size_t before = spi.calls().size();
    CKIRVQvexJQReqUserLoginField req{};
    std::strcpy(req.LogInAccount, "u1");
    std::strcpy(req.Password, password);
    if (api->ReqUserLogin(&req, request_id) != 0) return false;
    bool answered = false;
    const bool ended = spi.wait_until([&](const std::vector<Callback>& calls) {
      for (size_t i = before; i < calls.size(); ++i) {
        const Callback& c = calls[i];
        answered = c.name == "OnRspUserLogin";
        if (answered || c.name == "OnFrontDisconnected" || (c.name == "OnRspError" && c.request_id == request_id))
          return true;
      }
      return false;
    });
    return ended && answered && api->logged_in();
  }

  RecordingSpi spi;
  KIRVJQAPI::CKIRVQvexJQTraderApiImpl* api;
};

}  // namespace KirvTest
