// Internal. The answer dispatch (dialog flow) and the return dispatch
// (private and public flows): each package's root node in, callbacks or a
// clean drop out.
//
// Every leaf is checked against the size of the record read from it; a
// package whose leaf is missing or short is dropped with a log line, and
// nothing is read beyond a leaf. Records are built on the stack; nothing is
// allocated per package except the remembered trade ids.
//
// Thread contract: the callback thread alone calls the dispatch operations;
// set_spi may be called from any thread (the callback object is read once
// per package).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "qvexpackage.h"
#include "trader_api.h"

struct QvexRspUserLoginField;
struct QvexRspInfoField;
struct QvexNtfCommFluxChangedField;

namespace KIRVJQAPI {

// What the API object does beside the callbacks.
class DispatchHooks {
 public:
  virtual ~DispatchHooks() = default;
  // A complete login answer, before OnRspUserLogin. `answer_flow` is the
  // flow the answer was read from (null when not known). A login the front
  // accepted but this object cannot take up (its flow files are in use)
  // turns `info` into an error.
  virtual void on_login_answer(const QvexRspUserLoginField& answer, const void* answer_flow,
                               CKIRVQvexJQRspInfoField& info) = 0;
  // A logout answer with ErrorID 0, before OnRspUserLogout.
  virtual void on_logout() = 0;
  virtual void on_comm_flux(const QvexNtfCommFluxChangedField& rates) = 0;
};

class TraderDispatch {
 public:
  explicit TraderDispatch(DispatchHooks* hooks) : m_hooks(hooks) {}

  void set_spi(CKIRVQvexJQTraderSpi* spi) { m_spi.store(spi, std::memory_order_release); }
  CKIRVQvexJQTraderSpi* spi() const { return m_spi.load(std::memory_order_acquire); }

  // Each returns true when the package was one it knows and complete enough
  // to handle; false when it was skipped (unknown TID) or dropped.
  bool dialog(KirvBase::QvexNode* root, const void* flow);
  bool private_flow(KirvBase::QvexNode* root);
  bool public_flow(KirvBase::QvexNode* root);

  // Requests accepted but never sent: one OnRspError each.
  void requests_dropped(const int* request_ids, std::size_t count);

  std::size_t trades_seen() const { return m_trades.size(); }

 private:
  bool order_trade(KirvBase::QvexNode* root);
  bool market_status(KirvBase::QvexNode* root);

  DispatchHooks* m_hooks;
  std::atomic<CKIRVQvexJQTraderSpi*> m_spi{nullptr};
  // ExchangeID and TradeID of every trade reported, so that a later report of
  // the same order (a cancel after a fill) does not report the trade again.
  std::unordered_set<std::string> m_trades;
};

}  // namespace KIRVJQAPI
