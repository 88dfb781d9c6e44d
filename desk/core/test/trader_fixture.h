// The trader-side fixture: a fresh context with a state object, a fake
// trader API made through TdCreateApi, and a recording view.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "desk_context.h"
#include "desk_util.h"
#include "fake_desk.h"
#include "fake_trader_api.h"
#include "recording_port.h"
#include "trader_adapter.h"
#include "trader_spi.h"

namespace orv::desk::testkit {

// The context is built from the directory and the clock, so both must stay declared before it;
// they are then also destroyed after it.
struct TraderFixture : ::testing::Test {
  TempDir dir;
  ManualClock clock{{2023, 9, 8, 10, 0, 0}};
  FakeTraderFactory factory;
  DeskContext ctx{dir.path, clock};
  RecordingView view;
  FakeTraderApi* api = nullptr;

  // A derived SetUp must call this before using api or spi(), since both depend on the attached
  // fake.
  void SetUp() override {
    api = attach_fake_trader(ctx, factory, "WD-WCC4N1234567");
  }
  JQTradeSpi& spi() { return *ctx.state->m_pTradeSpi; }

  template <typename F>
  void call(F f) {
    // Runs f on the fake's callback thread and waits until it is idle, so a test can check the
    // effects right after the call.
    api->deliver([f](CKIRVQvexJQTraderSpi& s) mutable { f(s); });
    ASSERT_TRUE(api->wait_idle());
  }
  void login(const char* user = "U1") {
    CKIRVQvexJQRspUserLoginField rec{};
    set_field(rec.UserID, user);
    set_field(rec.TradingDay, "20230908");
    rec.MaxOrderRef = 77;
    call([rec](CKIRVQvexJQTraderSpi& s) mutable { s.OnRspUserLogin(&rec, nullptr, 1); });
    // The fake does not learn of the login from the reply, so its own flag is set here.
    api->logged_in = true;
  }
  // Takes the queued lines out, so each call returns only what was logged since the previous one.
  std::string logged() {
    std::deque<std::string> lines;
    ctx.log_queue.take_all(lines);
    std::string all;
    for (auto& l : lines) all += l;
    return all;
  }
};

// A buy-style default with direction '0' and quantity 10; fields not named here stay zero.
inline CKIRVQvexJQOrderField order(char exch, const char* sys, char status, char op = '2', int iinfo = 0) {
  CKIRVQvexJQOrderField o{};
  o.ExchangeID = exch;
  set_field(o.OrderSysID, sys);
  set_field(o.SecurityID, "10005678");
  o.OrderStatus = status;
  o.OrderOperateStatus = op;
  o.IInfo = iinfo;
  o.Direction = '0';
  o.VolumeTotalOriginal = 10;
  return o;
}

inline CKIRVQvexJQRspInfoField error(int id, const char* text) {
  CKIRVQvexJQRspInfoField e{};
  e.ErrorID = id;
  set_field(e.ErrorMsg, text);
  return e;
}

}  // namespace orv::desk::testkit
