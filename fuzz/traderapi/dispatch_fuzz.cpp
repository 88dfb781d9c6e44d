// The trader API's answer, return and query-answer dispatch: a package in,
// callbacks or a clean drop out. Input: one byte choosing the flow (dialog,
// private, public, query), then a package body as the channel hands it on. Bodies the channel
// would refuse (check_tree) are not dispatched, as on the wire. A first byte
// of 4 hands the rest to the API object as a name server's answer instead:
// every front it registers must be one the object can connect to.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "api_common.h"
#include "dispatch.h"
#include "query_dispatch.h"
#include "qvex_records.h"
#include "qvexwire.h"
#include "trader_api_impl.h"
#include "url.h"

namespace {

// Touches every byte of every record a callback gets, so that a record built
// from bytes outside the package shows up under the sanitizers.
class TouchingSpi : public KIRVJQAPI::CKIRVQvexJQTraderSpi {
 public:
  unsigned sum = 0;
  template <class T>
  void touch(const T* p) {
    if (p == nullptr) return;
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    for (size_t i = 0; i < sizeof(T); ++i) sum += b[i];
  }
  void OnRspError(CKIRVQvexJQRspInfoField* i, int, bool) override { touch(i); }
  void OnRspUserLogin(CKIRVQvexJQRspUserLoginField* r, CKIRVQvexJQRspInfoField* i, int) override { touch(r), touch(i); }
  void OnRspInputOrder(CKIRVQvexJQInputOrderField* r, CKIRVQvexJQRspInfoField* i, int) override { touch(r), touch(i); }
  void OnRtnOrder(CKIRVQvexJQOrderField* r) override { touch(r); }
  void OnRtnTrade(CKIRVQvexJQTradeField* r) override { touch(r); }
  void OnErrRtnInputOrder(CKIRVQvexJQInputOrderField* r, CKIRVQvexJQRspInfoField* i, int) override { touch(r), touch(i); }
  void OnRtnTradingNotice(CKIRVQvexJQTradingNoticeField* r) override { touch(r); }
  void OnRtnMarketStatus(CKIRVQvexJQMarketStatusField* r) override { touch(r); }
  void OnRspInputTransferFund(CKIRVQvexJQInputTransferFundField* r, CKIRVQvexJQRspInfoField* i, int) override {
    touch(r), touch(i);
  }
  void OnErrRtnInputTransferPosition(CKIRVQvexJQInputTransferPositionField* r, CKIRVQvexJQRspInfoField* i,
                                     int) override {
    touch(r), touch(i);
  }
#define JQ_QUERY_KIND(X, param_tid, row_tid)                                                   \
  void OnRspQry##X(CKIRVQvexJQ##X##Field* r, CKIRVQvexJQRspInfoField* i, int, bool) override { \
    touch(r), touch(i);                                                                        \
  }
#include "qvex_query_kinds.inc"
#undef JQ_QUERY_KIND
};

struct NoHooks : KIRVJQAPI::DispatchHooks {
  void on_login_answer(const QvexRspUserLoginField&, const void*, CKIRVQvexJQRspInfoField&) override {}
  void on_logout() override {}
  void on_comm_flux(const QvexNtfCommFluxChangedField&) override {}
};

// The root payload of an answer, as the name-server session hands it over
// (a copy of exactly its bytes).
void name_server_answer(const uint8_t* data, size_t size) {
  if (size > KirvBase::wire::kMaxBody) return;
  const std::vector<char> payload(data, data + size);
  auto* api = static_cast<KIRVJQAPI::CKIRVQvexJQTraderApiImpl*>(
      KIRVJQAPI::CKIRVQvexJQTraderApi::CreateQvexJQTraderApi("", false));
  api->register_name_server_answer(payload.data(), payload.size());
  const std::vector<std::string> fronts = api->fronts();
  if (fronts.size() > size / 8) __builtin_trap();
  for (const std::string& front : fronts) {
    const KirvBase::Url url(front.c_str());
    if (!url.valid() || url.port() <= 0 || url.port() > 65535) __builtin_trap();
  }
  api->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    KIRVJQAPI::set_api_log_sink([](const char*) {});
    return true;
  }();
  (void)quiet;
  if (size >= 1 && data[0] % 5 == 4) {
    name_server_answer(data + 1, size - 1);
    return 0;
  }
  if (size < 1 + 8 || size - 1 > KirvBase::wire::kMaxBody) return 0;
  const int flow = data[0] % 5;
  // A copy of exactly the body's size, so a read past it is caught.
  std::vector<char> body(data + 1, data + size);
  if (KirvBase::wire::check_tree(body.data(), static_cast<std::uint16_t>(body.size())) != 0) return 0;
  NoHooks hooks;
  TouchingSpi spi;
  KIRVJQAPI::TraderDispatch dispatch(&hooks);
  dispatch.set_spi(&spi);
  auto* root = reinterpret_cast<KirvBase::QvexNode*>(body.data());
  if (flow == 0) dispatch.dialog(root, nullptr);
  if (flow == 1) dispatch.private_flow(root);
  if (flow == 2) dispatch.public_flow(root);
  if (flow == 3) {
    KIRVJQAPI::OpenQueries open;
    KIRVJQAPI::QueryDispatch queries(&dispatch, &open);
    queries.package(root);
  }
  // The same package twice: the second report of a trade is an order only.
  if (flow == 1) dispatch.private_flow(root);
  return 0;
}
