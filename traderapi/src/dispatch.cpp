#include "dispatch.h"

#include <algorithm>
#include <cstring>

#include "api_common.h"
#include "error_message_table.h"
#include "qvex_records.h"

namespace KIRVJQAPI {

#include "jq_api_copy.inc"

namespace {

using KirvBase::QvexNode;
using Spi = CKIRVQvexJQTraderSpi;

// Reads a leaf into a record of the wire layout; false (with a log line) when
// the leaf is missing or shorter than the record. A longer leaf is read up to
// the record's size.
template <class Wire>
bool read_leaf(const QvexNode* leaf, Wire& out, std::uint16_t package_tid, int position) {
  if (leaf == nullptr) {
    api_log("package 0x%04x dropped: leaf %d missing", package_tid, position);
    return false;
  }
  if (leaf->mem_length < sizeof(Wire)) {
    api_log("package 0x%04x dropped: leaf %d has %u bytes, its record %zu", package_tid, position,
            static_cast<unsigned>(leaf->mem_length), sizeof(Wire));
    return false;
  }
  std::memcpy(&out, leaf->payload(), sizeof(Wire));
  return true;
}

struct Leaves {
  QvexNode* first = nullptr;
  QvexNode* second = nullptr;
};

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
  if (!read_leaf(leaves.first, w, root->tid, 1) || !read_leaf(leaves.second, e, root->tid, 2)) return false;
  Public p{};
  copy_from_wire(w, p);
  blank_passwords(p);
  CKIRVQvexJQRspInfoField info = public_info(e);
  if (logout_hooks != nullptr && e.ErrorID == 0) logout_hooks->on_logout();
  if (spi != nullptr) (spi->*callback)(&p, &info, w.RequestID);
  return true;
}

// One record leaf; RequestID carried where the record has one.
template <class Wire, class Public>
bool ret(QvexNode* root, Spi* spi, void (Spi::*callback)(Public*)) {
  Wire w;
  if (!read_leaf(leaves_of(root).first, w, root->tid, 1)) return false;
  Public p{};
  copy_from_wire(w, p);
  if constexpr (requires { p.RequestID; w.RequestID; }) p.RequestID = w.RequestID;
  blank_passwords(p);
  if (spi != nullptr) (spi->*callback)(&p);
  return true;
}

}  // namespace

bool TraderDispatch::dialog(QvexNode* root, const void* flow) {
  Spi* spi = this->spi();
  switch (root->tid) {
    case 0x0001: {
      QvexGwRspInfoField e;
      if (!read_leaf(leaves_of(root).first, e, root->tid, 1)) return false;
      CKIRVQvexJQRspInfoField info{};
      info.ErrorID = e.ErrorID;
      jq_copy_text(info.ErrorMsg, sizeof info.ErrorMsg, e.ErrorMsg, sizeof e.ErrorMsg);
      if (spi != nullptr) spi->OnRspError(&info, e.RequestID, true);
      return true;
    }
    case 0x000d: {
      QvexNtfCommFluxChangedField rates;
      if (!read_leaf(leaves_of(root).first, rates, root->tid, 1)) return false;
      m_hooks->on_comm_flux(rates);
      return true;
    }
    case 0x0113:
      return answer<QvexConnectionInfoField>(root, spi, &Spi::OnRspConnectionInfo);
    case 0x3101: {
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
    case 0x3103:
      return answer<QvexUserLogoutField>(root, spi, &Spi::OnRspUserLogout, m_hooks);
    case 0x310b:
      return answer<QvexUserPasswordUpdateField>(root, spi, &Spi::OnRspUserPasswordUpdate);
    case 0x3113:
      return answer<QvexRspInputDeviceSerialField>(root, spi, &Spi::OnRspInputDeviceSerial);
    case 0x4001:
      return answer<QvexInputOrderField>(root, spi, &Spi::OnRspInputOrder);
    case 0x4005:
      return answer<QvexInputOrderActionField>(root, spi, &Spi::OnRspInputOrderAction);
    case 0x4009:
      return answer<QvexInputExerciseField>(root, spi, &Spi::OnRspInputExercise);
    case 0x400d:
      return answer<QvexInputExerciseActionField>(root, spi, &Spi::OnRspInputExerciseAction);
    case 0x4010:
      return answer<QvexInputLockField>(root, spi, &Spi::OnRspInputLock);
    case 0x4014:
      return answer<QvexInputLockActionField>(root, spi, &Spi::OnRspInputLockAction);
    case 0x401f:
      return answer<QvexInputCombOrderField>(root, spi, &Spi::OnRspInputCombOrder);
    case 0x4023:
      return answer<QvexInputCombOrderActionField>(root, spi, &Spi::OnRspInputCombOrderAction);
    case 0x4026:
      return answer<QvexInputCondOrderField>(root, spi, &Spi::OnRspInputCondOrder);
    case 0x402a:
      return answer<QvexInputCondOrderActionField>(root, spi, &Spi::OnRspInputCondOrderAction);
    case 0x402d:
      return answer<QvexInputCombExerciseField>(root, spi, &Spi::OnRspInputCombExercise);
    case 0x4031:
      return answer<QvexInputCombExerciseActionField>(root, spi, &Spi::OnRspInputCombExerciseAction);
    case 0x405e:
      return answer<QvexRspInquiryMaxLockVolumeField>(root, spi, &Spi::OnRspInquiryMaxLockVolume);
    case 0x4060:
      return answer<QvexRspInquiryMaxCoverVolumeField>(root, spi, &Spi::OnRspInquiryMaxCoverVolume);
    case 0x4101:
      return answer<QvexRspInquirySplitCombMarginDifferenceField>(root, spi,
                                                                  &Spi::OnRspInquirySplitCombMarginDifference);
    case 0x6001:
      return answer<QvexInputTransferFundField>(root, spi, &Spi::OnRspInputTransferFund);
    case 0x6201:
      return answer<QvexInputTransferStockPositionField>(root, spi, &Spi::OnRspInputTransferStockPosition);
    case 0x6803:
      return answer<QvexRspInquiryJZFundField>(root, spi, &Spi::OnRspInquiryJZFund);
    case 0x680d:
      return answer<QvexRspInquiryBankAccountFundField>(root, spi, &Spi::OnRspInquiryBankAccountFund);
    case 0x6a01:
      return answer<QvexRspInquiryStockPositionField>(root, spi, &Spi::OnRspInquiryStockPosition);
    default:
      return false;
  }
}

bool TraderDispatch::private_flow(QvexNode* root) {
  Spi* spi = this->spi();
  switch (root->tid) {
    case 0x4003:
      return answer<QvexInputOrderField>(root, spi, &Spi::OnErrRtnInputOrder);
    case 0x4006:
      return answer<QvexInputOrderActionField>(root, spi, &Spi::OnErrRtnInputOrderAction);
    case 0x400a:
      return ret<QvexExerciseField>(root, spi, &Spi::OnRtnExercise);
    case 0x400b:
      return answer<QvexInputExerciseField>(root, spi, &Spi::OnErrRtnInputExercise);
    case 0x400e:
      return answer<QvexInputExerciseActionField>(root, spi, &Spi::OnErrRtnInputExerciseAction);
    case 0x4011:
      return ret<QvexLockField>(root, spi, &Spi::OnRtnLock);
    case 0x4012:
      return answer<QvexInputLockField>(root, spi, &Spi::OnErrRtnInputLock);
    case 0x4015:
      return answer<QvexInputLockActionField>(root, spi, &Spi::OnErrRtnInputLockAction);
    case 0x4016:
      return order_trade(root);
    case 0x4019:
      return ret<QvexStockDisposalField>(root, spi, &Spi::OnRtnStockDisposal);
    case 0x4020:
      return ret<QvexCombOrderField>(root, spi, &Spi::OnRtnCombOrder);
    case 0x4021:
      return answer<QvexInputCombOrderField>(root, spi, &Spi::OnErrRtnInputCombOrder);
    case 0x4024:
      return answer<QvexInputCombOrderActionField>(root, spi, &Spi::OnErrRtnInputCombOrderAction);
    case 0x4027:
      return ret<QvexConditionOrderField>(root, spi, &Spi::OnRtnConditionOrder);
    case 0x4028:
      return answer<QvexInputCondOrderField>(root, spi, &Spi::OnErrRtnInputCondOrder);
    case 0x402b:
      return answer<QvexInputCondOrderActionField>(root, spi, &Spi::OnErrRtnInputCondOrderAction);
    case 0x402e:
      return ret<QvexCombExerciseField>(root, spi, &Spi::OnRtnCombExercise);
    case 0x402f:
      return answer<QvexInputCombExerciseField>(root, spi, &Spi::OnErrRtnInputCombExercise);
    case 0x4032:
      return answer<QvexInputCombExerciseActionField>(root, spi, &Spi::OnErrRtnInputCombExerciseAction);
    case 0x6004:
      return ret<QvexTransferFundField>(root, spi, &Spi::OnRtnTransferFund);
    case 0x6005:
      return answer<QvexInputTransferFundField>(root, spi, &Spi::OnErrRtnInputTransferFund);
    case 0x6104:
      return ret<QvexTransferPositionField>(root, spi, &Spi::OnRtnTransferPosition);
    case 0x6105: {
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
    case 0x6202:
      return ret<QvexTransferStockPositionField>(root, spi, &Spi::OnRtnTransferStockPosition);
    case 0x6203:
      return answer<QvexInputTransferStockPositionField>(root, spi, &Spi::OnErrRtnInputTransferStockPosition);
    case 0x7005:
      return market_status(root);
    case 0x8102:
      return ret<QvexTradingNoticeField>(root, spi, &Spi::OnRtnTradingNotice);
    default:
      return false;
  }
}

bool TraderDispatch::public_flow(QvexNode* root) { return root->tid == 0x7005 && market_status(root); }

bool TraderDispatch::market_status(QvexNode* root) {
  return ret<QvexMarketStatusField>(root, spi(), &Spi::OnRtnMarketStatus);
}

bool TraderDispatch::order_trade(QvexNode* root) {
  QvexOrderTradeField w;
  if (!read_leaf(leaves_of(root).first, w, root->tid, 1)) return false;
  Spi* spi = this->spi();
  CKIRVQvexJQOrderField order{};
  copy_from_wire(w, order);
  order.RequestID = w.RequestID;
  if (spi != nullptr) spi->OnRtnOrder(&order);
  if (w.LastTradeID[0] == '\0') return true;

  CKIRVQvexJQTradeField trade{};
  jq_copy_text(trade.TradeID, sizeof trade.TradeID, w.LastTradeID, sizeof w.LastTradeID);
  // A report that repeats a trade already reported (a later state of the same
  // order still names its last trade) is an order report only.
  std::string key(1, w.ExchangeID);
  key.append(trade.TradeID);
  if (!m_trades.insert(std::move(key)).second) return true;

  jq_copy_text(trade.InvestorID, sizeof trade.InvestorID, w.InvestorID, sizeof w.InvestorID);
  jq_copy_text(trade.SecurityID, sizeof trade.SecurityID, w.SecurityID, sizeof w.SecurityID);
  jq_copy_text(trade.InsertUserID, sizeof trade.InsertUserID, w.InsertUserID, sizeof w.InsertUserID);
  trade.ExchangeID = w.ExchangeID;
  trade.Direction = w.Direction;
  jq_copy_text(trade.OrderSysID, sizeof trade.OrderSysID, w.OrderSysID, sizeof w.OrderSysID);
  trade.MarketID = w.MarketID;
  jq_copy_text(trade.ShareholderID, sizeof trade.ShareholderID, w.ShareholderID, sizeof w.ShareholderID);
  trade.OffsetFlag = w.CombOffsetFlag[0];
  trade.HedgeFlag = w.CombHedgeFlag[0];
  trade.Price = w.LastTradePrice;
  trade.Volume = w.LastTradeVolume;
  jq_copy_text(trade.TradeDate, sizeof trade.TradeDate, w.TradingDay, sizeof w.TradingDay);
  jq_copy_text(trade.TradeTime, sizeof trade.TradeTime, w.LastTradeTime, sizeof w.LastTradeTime);
  jq_copy_text(trade.PbuID, sizeof trade.PbuID, w.PbuID, sizeof w.PbuID);
  jq_copy_text(trade.OrderLocalID, sizeof trade.OrderLocalID, w.OrderLocalID, sizeof w.OrderLocalID);
  jq_copy_text(trade.TradingDay, sizeof trade.TradingDay, w.TradingDay, sizeof w.TradingDay);
  jq_copy_text(trade.AccountID, sizeof trade.AccountID, w.AccountID, sizeof w.AccountID);
  trade.CurrencyID = w.CurrencyID;
  trade.OrderRef = w.OrderRef;
  jq_copy_text(trade.DepartmentID, sizeof trade.DepartmentID, w.DepartmentID, sizeof w.DepartmentID);
  spi = this->spi();
  if (spi != nullptr) spi->OnRtnTrade(&trade);
  return true;
}

void TraderDispatch::requests_dropped(const int* request_ids, std::size_t count) {
  // Error 3, communication error: the request never left this machine.
  CKIRVQvexJQRspInfoField info{};
  info.ErrorID = 3;
  jq_set_text(info.ErrorMsg, GetErrorMessage(*GetErrorMessageTable(), 3, '0'));
  for (std::size_t i = 0; i < count; ++i) {
    Spi* spi = this->spi();
    if (spi != nullptr) spi->OnRspError(&info, request_ids[i], true);
  }
}

}  // namespace KIRVJQAPI
