// Internal. The order send of the order desk view and the suggested
// quantities of its panels, kept out of the widgets: the checks of the
// active panel, the market-order confirmation, the price band, the split
// into child orders, and what the person is told. Each child is a ticket;
// the desk core builds its record and sends it (TraderRequests).
//
// Texts are UTF-8 (the view converts). Thread contract: GUI thread;
// SendContext's callbacks are called on the caller's thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desk_records.h"
#include "trader_requests.h"

namespace desk {

// m_nActiveSide: 1 the buy panel, 2 the sell panel.
enum class SendSide { none = 0, buy = 1, sell = 2 };

// Where the focus goes after the person closes the message.
enum class SendFocus { none, code, quantity, price, back };

struct PriceLimits {
  double lower = 0;
  double upper = 0;
};

// The texts of the active panel and the quote limits of its code, if any.
struct SendPanel {
  std::string code;
  std::string offset;   // "开仓" / "平仓"
  std::string price;
  std::string quantity;
  std::string maximum;  // the maximum field (the sell side checks it)
  std::optional<PriceLimits> limits;
};

struct SendSettings {
  int swjgzjfswt = 0;
  int mrgdsl = 0;
  int mcgdsl = 0;
  int wtqrts = 0;
  int wtfcfs = 0;
};

// What the confirmation dialog shows; the answer is true for YES.
struct ConfirmRequest {
  int mode = 0;             // [TRADE] wtqrts
  std::string direction;    // "买入" / "卖出"
  std::string code;
  std::string price;        // "0.0000"
  int quantity = 0;
};

// What the send reads from the desk and calls. Every member must be set.
struct SendContext {
  // The contract of a code (exchange '1' first, then '2').
  std::function<std::optional<CKIRVQvexJQSecurityField>(const std::string&)> find_security;
  std::vector<CKIRVQvexJQShareholderAccountField> shareholders;
  std::function<bool(const ConfirmRequest&)> confirm;
  // The desk core's order record of a ticket (TraderRequests::order_record)
  // and its send (TraderRequests::send: the gate, the request id in
  // OrderRef, CondCheck; 0 sent, -1 not logged in or no connection, -2 the
  // rate limit, kGateRefused when the record does not name what the panel
  // shows, with the reason in `why`, UTF-8).
  std::function<CKIRVQvexJQInputOrderField(const orv::desk::OrderTicket&)> order_record;
  std::function<int(CKIRVQvexJQInputOrderField&, std::string& why)> send;
};

// One child order as it went out, and the answer of its send.
struct SentChild {
  CKIRVQvexJQInputOrderField record{};
  int request_id = 0;  // 0 when it was not sent
  int result = 0;
};

struct SendOutcome {
  std::string message;          // shown in the message dialog; empty: none
  SendFocus focus = SendFocus::none;
  bool reset_fields = false;    // the maximum and quantity fields := "0"
  bool clear_typed = false;     // the panel's typed-quantity flag
  bool clear_reorder = false;   // the re-order memory
  int last_offset = -1;         // m_nLastOffset when set (0 open, 1 close)
  int quantity = 0;             // m_nBuyQty / m_nSellQty
  double price = 0;             // m_dBuyPrice / m_dSellPrice
  std::vector<SentChild> children;
};

// OnSendOrder for the active side: the checks of the panel, then each child
// as a ticket the desk core turns into its record and sends. A check that
// fails sends nothing and says why; children the API refused, or that were
// not sent, are reported.
SendOutcome send_order(SendSide side, const SendPanel& panel, const SendSettings& settings, SendContext& ctx);

// The desk's communication-failure case is the caller's: it runs before this
// when the desk is not logged in at all.

// A quantity text: digits only (blanks around allowed), fitting an int.
std::optional<int> parse_quantity(const std::string& text);

// The suggested opening quantity of a panel.
struct OpenSuggestInput {
  double funds = 0;        // UsefulMoney (0 without an account record)
  double reserve = 0;      // [TRADE] ylzj
  int reserve_by_ratio = 0;  // [TRADE] ylzjfs
  double price = 0;
  int multiple = 0;        // UnderlyingMultiple
  int unit = 0;            // BuyTradingUnit / SellTradingUnit
  double fee_ratio = 0;    // a + b + c of the fee lists
  int fixed_quantity = 0;  // mrgdsl / mcgdsl
  double fixed_amount = 0; // mrgdje
};
struct OpenSuggestion {
  int maximum = 0;     // what the funds pay for, in whole units
  int suggested = 0;   // what goes into the quantity field
  std::string error;   // UTF-8; set when the contract or price can't give one
};
OpenSuggestion suggest_open(const OpenSuggestInput& in);

}  // namespace desk
