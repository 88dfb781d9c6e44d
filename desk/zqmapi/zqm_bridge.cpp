// The bridge mode: quotes from a market-data front through our own
// market-data API library. Until that library is part of the build, the
// bridge has no transport: it starts its thread, never connects, and every
// request answers -1 (no connection), which is what the desk sees of a front
// it cannot reach. The mapping of the front's 408-byte quote onto the quote
// record goes here, by meaning (ClosePrice, SettlementPrice and OpenInterest
// into the carried slots at 160, 240 and 248).
#include "zqm_engine.h"
#include "zqm_modes.h"

namespace KIRVLEV1API {
namespace {

class BridgeApi final : public ZqmEngine {
 public:
  void Init() override { start_thread(); }
  int ReqUserLogin(CKIRVQvexZqmReqUserLoginField*, int) override { return -1; }
  int ReqUserLogout(CKIRVQvexZqmUserLogoutField*, int) override { return -1; }
  int SubscribeMarketData(char**, int, char) override { return -1; }
};

}  // namespace

CKIRVQvexZqmApi* make_bridge() { return new BridgeApi(); }

CKIRVQvexZqmApi* CKIRVQvexZqmApi::CreateQvexZqmApi(char& mode, char& /*option*/) {
  return mode == 'S' ? make_simulator() : make_bridge();
}

}  // namespace KIRVLEV1API
