// Public (tests and benchmarks). A desk context given its state object and a
// fake trader API made through the factory, as the desk's start makes the
// real one. Call on the thread that plays the GUI thread.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "desk_context.h"
#include "desk_state.h"
#include "fake_trader_api.h"
#include "trader_adapter.h"

namespace orv::desk::testkit {

inline FakeTraderApi* attach_fake_trader(DeskContext& ctx, FakeTraderFactory& factory, std::string disk_serial,
                                         std::string front = "tcp://127.0.0.1:17001") {
  ctx.trader_factory = factory.fn();
  ctx.disk_serial_reader = [disk_serial = std::move(disk_serial)] { return disk_serial; };
  ctx.state = std::make_unique<CGlocalVarManager>(ctx);
  ctx.state->m_strTdFront = std::move(front);
  TdCreateApi(ctx);
  return factory.last();
}

}  // namespace orv::desk::testkit
