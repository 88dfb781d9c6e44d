/*
 * Turns the root node of a received package into calls on the client's callback object. The
 * package's TID picks the wire record and the callback; shared templates then check and copy the
 * leaves, convert them to the public structs and make the call. Login, logout and rate-change
 * packages also go through the hooks, which run before the matching callback where there is one.
 * The only state kept from one package to the next is the callback pointer and the set of trades
 * already reported, so a repeated order report does not produce a second trade.
 */
#include "dispatch.h"

#include <algorithm>
#include <cstring>

#include "api_common.h"
#include "error_message_table.h"
#include "qvex_packages.h"
#include "qvex_records.h"

namespace KIRVJQAPI {

#include "jq_api_copy.inc"

namespace {

using KirvBase::QvexNode;
namespace pkg = KirvBase::pkg;
using Spi = CKIRVQvexJQTraderSpi;

// Reads a leaf into a record of the wire layout; false (with a log line) when
// the leaf is missing or shorter than the record. A longer leaf is read up to
// the record's size.
template <class Wire>
bool read_leaf(const QvexNode* leaf, Wire& out, std::uint16_t package_tid, int position) {
  // This test comes first because the length check below reads through the pointer. A package with
  // too few children arrives here as a null leaf.
  if (leaf == nullptr) {
    api_log("package 0x%04x dropped: leaf %d missing", package_tid, position);
    return false;
  }
  // Only a short leaf is refused. For a record of 100 bytes, a leaf of 99 is dropped, while one of
  // 120 passes and its last 20 bytes are ignored, so a front may append fields to a record.
  if (leaf->mem_length < sizeof(Wire)) {
    api_log("package 0x%04x dropped: leaf %d has %u bytes, its record %zu", package_tid, position,
            static_cast<unsigned>(leaf->mem_length), sizeof(Wire));
    return false;
  }
  // Copying instead of casting the payload pointer means the leaf needs no particular alignment,
  // and the record stays valid independently of the node.
  std::memcpy(&out, leaf->payload(), sizeof(Wire));
  return true;
}

// The first two children of a root, null where the package has fewer. Both point into the
// package's own nodes, so they are of use only while that package is being handled.
struct Leaves {
  QvexNode* first = nullptr;
  QvexNode* second = nullptr;
};

// Takes the children in package order, which is what gives leaf 1 and leaf 2 their meaning. The
// second is asked for only when the first exists, and later children are not looked at.
Leaves leaves_of(QvexNode* root) {
  Leaves leaves;
  QvexNode::Iterator children(root);
  leaves.first = children.next();
  if (leaves.first != nullptr) leaves.second = children.next();
  return leaves;
}

// Passwords a front echoes never reach a callback (a client may log them).
template <class Public>
void blank_passwords(Public& p) {
  // Each test asks at compile time whether the struct has the member, so one template serves
  // records with and without passwords. The memset covers the whole array and not just the text,
  // which also removes bytes left after a terminator.
  if constexpr (requires { p.Password; }) std::memset(p.Password, 0, sizeof p.Password);
  if constexpr (requires { p.OldPassword; }) std::memset(p.OldPassword, 0, sizeof p.OldPassword);
  if constexpr (requires { p.NewPassword; }) std::memset(p.NewPassword, 0, sizeof p.NewPassword);
  if constexpr (requires { p.TradingAccountPassword; }) {
    std::memset(p.TradingAccountPassword, 0, sizeof p.TradingAccountPassword);
  }
  if constexpr (requires { p.BankAccountPassword; }) {
    std::memset(p.BankAccountPassword, 0, sizeof p.BankAccountPassword);
  }
}

// Starts from a zeroed struct and passes both array sizes to the copy, because the wire text and
// the public text are separate arrays whose sizes need not agree.
CKIRVQvexJQRspInfoField public_info(const QvexRspInfoField& e) {
  CKIRVQvexJQRspInfoField info{};
  info.ErrorID = e.ErrorID;
  jq_copy_text(info.ErrorMsg, sizeof info.ErrorMsg, e.ErrorMsg, sizeof e.ErrorMsg);
  return info;
}

// Record leaf and error leaf; the request id from the record leaf.
template <class Wire, class Public>
bool answer(QvexNode* root, Spi* spi, void (Spi::*callback)(Public*, CKIRVQvexJQRspInfoField*, int),
            DispatchHooks* logout_hooks = nullptr) {
  const Leaves leaves = leaves_of(root);
  Wire w;
  QvexRspInfoField e;
  // Both leaves must be read before anything else happens. An answer with a good record but a
  // missing error leaf therefore reaches neither the hooks nor the client, and the caller gets
  // false.
  if (!read_leaf(leaves.first, w, root->tid, 1) || !read_leaf(leaves.second, e, root->tid, 2)) return false;
  Public p{};
  copy_from_wire(w, p);
  blank_passwords(p);
  CKIRVQvexJQRspInfoField info = public_info(e);
  // Only the logout case passes hooks. A logout the front refused has a nonzero ErrorID and skips
  // the hook, though the client still gets the callback with the error.
  if (logout_hooks != nullptr && e.ErrorID == 0) logout_hooks->on_logout();
  // The request id comes from the wire record and goes out as an argument. Both structs are
  // locals, so the pointers the client receives are valid only during the callback.
  if (spi != nullptr) (spi->*callback)(&p, &info, w.RequestID);
  // A missing callback object does not make the package a failure: it was complete and counts as
  // handled, so the result is still true.
  return true;
}

// One record leaf; RequestID carried where the record has one.
template <class Wire, class Public>
bool ret(QvexNode* root, Spi* spi, void (Spi::*callback)(Public*)) {
  Wire w;
  if (!read_leaf(leaves_of(root).first, w, root->tid, 1)) return false;
  Public p{};
  copy_from_wire(w, p);
  // The assignment is compiled only when both structs have the member. It is needed because the id
  // is not left to the general field copy; a return has no request id argument, so the record is
  // the only place the client could find it.
  if constexpr (requires { p.RequestID; w.RequestID; }) p.RequestID = w.RequestID;
  blank_passwords(p);
  if (spi != nullptr) (spi->*callback)(&p);
  return true;
}

}  // namespace

// Handles answers to requests. The cases that need no special order or state go through answer,
// where the wire type is named and the public type is deduced from the callback's signature; a
// wrong pairing of callback and public struct therefore cannot arise there.
bool TraderDispatch::dialog(QvexNode* root, const void* flow) {
  Spi* spi = this->spi();
  switch (root->tid) {
    // Unlike the other answers, this one has a single leaf that holds the error and the request id
    // together, so answer with its two leaves does not fit. The true passed on marks it as the
    // last for that request.
    case pkg::kRspError: {
      QvexGwRspInfoField e;
      if (!read_leaf(leaves_of(root).first, e, root->tid, 1)) return false;
      CKIRVQvexJQRspInfoField info{};
      info.ErrorID = e.ErrorID;
      jq_copy_text(info.ErrorMsg, sizeof info.ErrorMsg, e.ErrorMsg, sizeof e.ErrorMsg);
      if (spi != nullptr) spi->OnRspError(&info, e.RequestID, true);
      return true;
    }
    // Goes to the hooks only; the client gets no callback for a change of rates.
    case pkg::kNtfCommFluxChanged: {
      QvexNtfCommFluxChangedField rates;
      if (!read_leaf(leaves_of(root).first, rates, root->tid, 1)) return false;
      m_hooks->on_comm_flux(rates);
      return true;
    }
    case pkg::kRspConnectionInfo:
      return answer<QvexConnectionInfoField>(root, spi, &Spi::OnRspConnectionInfo);
    // Written out because the hook needs the wire record and the flow, and may rewrite info. The
    // order matters: info is built first, the hook may turn an accepted login into an error, and
    // only then does the client see the result. Calling the client earlier could report a success
    // that the hook then withdraws.
    case pkg::kRspUserLogin: {
      const Leaves leaves = leaves_of(root);
      QvexRspUserLoginField w;
      QvexRspInfoField e;
      if (!read_leaf(leaves.first, w, root->tid, 1) || !read_leaf(leaves.second, e, root->tid, 2)) return false;
      CKIRVQvexJQRspInfoField info = public_info(e);
      m_hooks->on_login_answer(w, flow, info);
      CKIRVQvexJQRspUserLoginField p{};
      copy_from_wire(w, p);
      // The spi may have changed while the answer's side effects ran.
      spi = this->spi();
      if (spi != nullptr) spi->OnRspUserLogin(&p, &info, w.RequestID);
      return true;
    }
    case pkg::kRspUserLogout:
      // The hooks are passed here and in no other answer, so a successful logout is acted on
      // before the client hears of it.
      return answer<QvexUserLogoutField>(root, spi, &Spi::OnRspUserLogout, m_hooks);
    case pkg::kRspUserPasswordUpdate:
      return answer<QvexUserPasswordUpdateField>(root, spi, &Spi::OnRspUserPasswordUpdate);
    case pkg::kRspInputDeviceSerial:
      return answer<QvexRspInputDeviceSerialField>(root, spi, &Spi::OnRspInputDeviceSerial);
    case pkg::kRspInputOrder:
      return answer<QvexInputOrderField>(root, spi, &Spi::OnRspInputOrder);
    case pkg::kRspInputOrderAction:
      return answer<QvexInputOrderActionField>(root, spi, &Spi::OnRspInputOrderAction);
    case pkg::kRspInputExercise:
      return answer<QvexInputExerciseField>(root, spi, &Spi::OnRspInputExercise);
    case pkg::kRspInputExerciseAction:
      return answer<QvexInputExerciseActionField>(root, spi, &Spi::OnRspInputExerciseAction);
    case pkg::kRspInputLock:
      return answer<QvexInputLockField>(root, spi, &Spi::OnRspInputLock);
    case pkg::kRspInputLockAction:
      return answer<QvexInputLockActionField>(root, spi, &Spi::OnRspInputLockAction);
    case pkg::kRspInputCombOrder:
      return answer<QvexInputCombOrderField>(root, spi, &Spi::OnRspInputCombOrder);
    case pkg::kRspInputCombOrderAction:
      return answer<QvexInputCombOrderActionField>(root, spi, &Spi::OnRspInputCombOrderAction);
    case pkg::kRspInputCondOrder:
      return answer<QvexInputCondOrderField>(root, spi, &Spi::OnRspInputCondOrder);
    case pkg::kRspInputCondOrderAction:
      return answer<QvexInputCondOrderActionField>(root, spi, &Spi::OnRspInputCondOrderAction);
    case pkg::kRspInputCombExercise:
      return answer<QvexInputCombExerciseField>(root, spi, &Spi::OnRspInputCombExercise);
    case pkg::kRspInputCombExerciseAction:
      return answer<QvexInputCombExerciseActionField>(root, spi, &Spi::OnRspInputCombExerciseAction);
    case pkg::kRspInquiryMaxLockVolume:
      return answer<QvexRspInquiryMaxLockVolumeField>(root, spi, &Spi::OnRspInquiryMaxLockVolume);
    case pkg::kRspInquiryMaxCoverVolume:
      return answer<QvexRspInquiryMaxCoverVolumeField>(root, spi, &Spi::OnRspInquiryMaxCoverVolume);
    case pkg::kRspInquirySplitCombMarginDifference:
      return answer<QvexRspInquirySplitCombMarginDifferenceField>(root, spi,
                                                                  &Spi::OnRspInquirySplitCombMarginDifference);
    case pkg::kRspInputTransferFund:
      return answer<QvexInputTransferFundField>(root, spi, &Spi::OnRspInputTransferFund);
    case pkg::kRspInputTransferStockPosition:
      return answer<QvexInputTransferStockPositionField>(root, spi, &Spi::OnRspInputTransferStockPosition);
    case pkg::kRspInquiryJZFund:
      return answer<QvexRspInquiryJZFundField>(root, spi, &Spi::OnRspInquiryJZFund);
    case pkg::kRspInquiryBankAccountFund:
      return answer<QvexRspInquiryBankAccountFundField>(root, spi, &Spi::OnRspInquiryBankAccountFund);
    case pkg::kRspInquiryStockPosition:
      return answer<QvexRspInquiryStockPositionField>(root, spi, &Spi::OnRspInquiryStockPosition);
    default:
      return false;
  }
}

// Handles the private flow. Error returns carry the same record and error leaves as the direct
// answers, so they share answer; plain returns have one record leaf and use ret. The cases must
// keep that split, since answer drops a package that has no second leaf.
bool TraderDispatch::private_flow(QvexNode* root) {
  Spi* spi = this->spi();
  switch (root->tid) {
    case pkg::kErrRtnInputOrder:
      return answer<QvexInputOrderField>(root, spi, &Spi::OnErrRtnInputOrder);
    case pkg::kErrRtnInputOrderAction:
      return answer<QvexInputOrderActionField>(root, spi, &Spi::OnErrRtnInputOrderAction);
    case pkg::kRtnExercise:
      return ret<QvexExerciseField>(root, spi, &Spi::OnRtnExercise);
    case pkg::kErrRtnInputExercise:
      return answer<QvexInputExerciseField>(root, spi, &Spi::OnErrRtnInputExercise);
    case pkg::kErrRtnInputExerciseAction:
      return answer<QvexInputExerciseActionField>(root, spi, &Spi::OnErrRtnInputExerciseAction);
    case pkg::kRtnLock:
      return ret<QvexLockField>(root, spi, &Spi::OnRtnLock);
    case pkg::kErrRtnInputLock:
      return answer<QvexInputLockField>(root, spi, &Spi::OnErrRtnInputLock);
    case pkg::kErrRtnInputLockAction:
      return answer<QvexInputLockActionField>(root, spi, &Spi::OnErrRtnInputLockAction);
    // The one package here that can lead to two callbacks, an order and a trade, so it has its own
    // method.
    case pkg::kRtnOrderTrade:
      return order_trade(root);
    case pkg::kRtnStockDisposal:
      return ret<QvexStockDisposalField>(root, spi, &Spi::OnRtnStockDisposal);
    case pkg::kRtnCombOrder:
      return ret<QvexCombOrderField>(root, spi, &Spi::OnRtnCombOrder);
    case pkg::kErrRtnInputCombOrder:
      return answer<QvexInputCombOrderField>(root, spi, &Spi::OnErrRtnInputCombOrder);
    case pkg::kErrRtnInputCombOrderAction:
      return answer<QvexInputCombOrderActionField>(root, spi, &Spi::OnErrRtnInputCombOrderAction);
    case pkg::kRtnConditionOrder:
      return ret<QvexConditionOrderField>(root, spi, &Spi::OnRtnConditionOrder);
    case pkg::kErrRtnInputCondOrder:
      return answer<QvexInputCondOrderField>(root, spi, &Spi::OnErrRtnInputCondOrder);
    case pkg::kErrRtnInputCondOrderAction:
      return answer<QvexInputCondOrderActionField>(root, spi, &Spi::OnErrRtnInputCondOrderAction);
    case pkg::kRtnCombExercise:
      return ret<QvexCombExerciseField>(root, spi, &Spi::OnRtnCombExercise);
    case pkg::kErrRtnInputCombExercise:
      return answer<QvexInputCombExerciseField>(root, spi, &Spi::OnErrRtnInputCombExercise);
    case pkg::kErrRtnInputCombExerciseAction:
      return answer<QvexInputCombExerciseActionField>(root, spi, &Spi::OnErrRtnInputCombExerciseAction);
    case pkg::kRtnTransferFund:
      return ret<QvexTransferFundField>(root, spi, &Spi::OnRtnTransferFund);
    case pkg::kErrRtnInputTransferFund:
      return answer<QvexInputTransferFundField>(root, spi, &Spi::OnErrRtnInputTransferFund);
    case pkg::kRtnTransferPosition:
      return ret<QvexTransferPositionField>(root, spi, &Spi::OnRtnTransferPosition);
    case pkg::kErrRtnInputTransferPosition: {
      // The record keeps RequestID 0; the id travels as the argument.
      const Leaves leaves = leaves_of(root);
      QvexInputTransferPositionField w;
      QvexRspInfoField e;
      if (!read_leaf(leaves.first, w, root->tid, 1) || !read_leaf(leaves.second, e, root->tid, 2)) return false;
      CKIRVQvexJQInputTransferPositionField p{};
      copy_from_wire(w, p);
      CKIRVQvexJQRspInfoField info = public_info(e);
      if (spi != nullptr) spi->OnErrRtnInputTransferPosition(&p, &info, w.RequestID);
      return true;
    }
    case pkg::kRtnTransferStockPosition:
      return ret<QvexTransferStockPositionField>(root, spi, &Spi::OnRtnTransferStockPosition);
    case pkg::kErrRtnInputTransferStockPosition:
      return answer<QvexInputTransferStockPositionField>(root, spi, &Spi::OnErrRtnInputTransferStockPosition);
    // Market status is accepted on this flow as well as on the public one, and both take the same
    // path.
    case pkg::kRtnMarketStatus:
      return market_status(root);
    case pkg::kRtnTradingNotice:
      return ret<QvexTradingNoticeField>(root, spi, &Spi::OnRtnTradingNotice);
    default:
      return false;
  }
}

// The TID is tested first, so any other package gives false without its leaves being read. False
// also results when the TID matches but the leaf is missing or short.
bool TraderDispatch::public_flow(QvexNode* root) { return root->tid == pkg::kRtnMarketStatus && market_status(root); }

bool TraderDispatch::market_status(QvexNode* root) {
  return ret<QvexMarketStatusField>(root, spi(), &Spi::OnRtnMarketStatus);
}

// Splits one combined report into OnRtnOrder and, when it names a trade not seen before,
// OnRtnTrade. The order always goes first, so the client knows the order's new state when its
// trade arrives.
bool TraderDispatch::order_trade(QvexNode* root) {
  QvexOrderTradeField w;
  if (!read_leaf(leaves_of(root).first, w, root->tid, 1)) return false;
  Spi* spi = this->spi();
  CKIRVQvexJQOrderField order{};
  copy_from_wire(w, order);
  order.RequestID = w.RequestID;
  if (spi != nullptr) spi->OnRtnOrder(&order);
  // An empty trade id means the order has no trade to report yet. Returning here also keeps an
  // empty id out of the set, where it would make a meaningless key.
  if (w.LastTradeID[0] == '\0') return true;

  CKIRVQvexJQTradeField trade{};
  jq_copy_text(trade.TradeID, sizeof trade.TradeID, w.LastTradeID, sizeof w.LastTradeID);
  // A report that repeats a trade already reported (a later state of the same
  // order still names its last trade) is an order report only.
  std::string key(1, w.ExchangeID);
  // The exchange is exactly one character, so the joined key is unambiguous: exchange 'A' with
  // trade "17" gives "A17", and the same trade number on exchange 'B' gives "B17", a different
  // trade.
  key.append(trade.TradeID);
  // The insert both tests and records. If an order fills with trade 17 and is later cancelled, the
  // second report still names trade 17, the insert finds the key present, and only the order
  // callback is made. The key is recorded even when no callback object is set, so that trade is
  // not reported later.
  if (!m_trades.insert(std::move(key)).second) return true;

  jq_copy_text(trade.InvestorID, sizeof trade.InvestorID, w.InvestorID, sizeof w.InvestorID);
  jq_copy_text(trade.SecurityID, sizeof trade.SecurityID, w.SecurityID, sizeof w.SecurityID);
  jq_copy_text(trade.InsertUserID, sizeof trade.InsertUserID, w.InsertUserID, sizeof w.InsertUserID);
  trade.ExchangeID = w.ExchangeID;
  trade.Direction = w.Direction;
  jq_copy_text(trade.OrderSysID, sizeof trade.OrderSysID, w.OrderSysID, sizeof w.OrderSysID);
  trade.MarketID = w.MarketID;
  jq_copy_text(trade.ShareholderID, sizeof trade.ShareholderID, w.ShareholderID, sizeof w.ShareholderID);
  // The order's flags are arrays while a trade has single values; the first element is the one
  // used.
  trade.OffsetFlag = w.CombOffsetFlag[0];
  trade.HedgeFlag = w.CombHedgeFlag[0];
  trade.Price = w.LastTradePrice;
  trade.Volume = w.LastTradeVolume;
  // The report's trading day fills both TradeDate here and TradingDay below.
  jq_copy_text(trade.TradeDate, sizeof trade.TradeDate, w.TradingDay, sizeof w.TradingDay);
  jq_copy_text(trade.TradeTime, sizeof trade.TradeTime, w.LastTradeTime, sizeof w.LastTradeTime);
  jq_copy_text(trade.PbuID, sizeof trade.PbuID, w.PbuID, sizeof w.PbuID);
  jq_copy_text(trade.OrderLocalID, sizeof trade.OrderLocalID, w.OrderLocalID, sizeof w.OrderLocalID);
  jq_copy_text(trade.TradingDay, sizeof trade.TradingDay, w.TradingDay, sizeof w.TradingDay);
  jq_copy_text(trade.AccountID, sizeof trade.AccountID, w.AccountID, sizeof w.AccountID);
  trade.CurrencyID = w.CurrencyID;
  trade.OrderRef = w.OrderRef;
  jq_copy_text(trade.DepartmentID, sizeof trade.DepartmentID, w.DepartmentID, sizeof w.DepartmentID);
  // Read again because OnRtnOrder ran client code, which may have replaced or cleared the callback
  // object in the meantime.
  spi = this->spi();
  if (spi != nullptr) spi->OnRtnTrade(&trade);
  return true;
}

// Gives each listed request a closing callback, in the order of the array, so the client does not
// wait for an answer that cannot come. A count of 0 makes no calls.
void TraderDispatch::requests_dropped(const int* request_ids, std::size_t count) {
  // Error 3, communication error: the request never left this machine.
  CKIRVQvexJQRspInfoField info{};
  info.ErrorID = 3;
  jq_set_text(info.ErrorMsg, GetErrorMessage(*GetErrorMessageTable(), 3, '0'));
  for (std::size_t i = 0; i < count; ++i) {
    // Read anew on each pass, because the callback just made may have changed it; once it is null,
    // the remaining ids are passed over silently.
    Spi* spi = this->spi();
    if (spi != nullptr) spi->OnRspError(&info, request_ids[i], true);
  }
}

}  // namespace KIRVJQAPI
