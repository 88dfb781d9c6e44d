// Public. The send gate: an order or a cancel leaves the desk only when its
// record names what the trader sees. TraderRequests runs these checks on
// every order, exercise, combination order and cancel before it calls the
// trader API; a mismatch sends nothing and gives the trader its reason.
//
// What "what the trader sees" is, by where a request comes from:
// - an order-entry panel (Enter, the hot keys): its code field (an option's
//   code, 8 characters), the quote record its price limits come from, the
//   contract its price was written for (the panel's when the trader typed
//   it, the quote's for a hint), and the option name it shows;
// - a basket line: the line; the trader wrote it, so the record must carry
//   the line's sequence, exchange, code and quantity;
// - a cancel: the order of the row the trader acted on (its exchange, order
//   number, code and kind, and the front, session, reference and sequence
//   of the order that made the row), or for a basket's cancel line the line.
//
// The checks are pure functions; their texts are GBK.
// Thread contract: any thread.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "desk_records.h"

namespace orv::desk {

// TraderRequests' answer when the gate refuses (the API's are 0, -1 and -2,
// a wrapper's to a null record -3).
constexpr int kGateRefused = -4;

// A contract as a quote record names it, with the name the desk shows for
// it (GBK; the contract's, else the quote's), by which the gate's texts
// name it. Exchange 0: a code the desk did not know when it was written.
struct ContractRef {
  std::string code;
  char exchange = 0;
  std::string name;
};

struct PanelSight {
  std::string code;                      // the code field
  std::optional<ContractRef> quote;      // the panel's quote record (the price band's limits)
  std::optional<ContractRef> price_for;  // the contract the price field's text was written for
  std::string name;                      // the option name field, UTF-8 as shown
  bool price_typed = false;              // the trader typed that price (else the quote's hint)
};

// A basket line as read: field 1, 3, 4 and 9 (a cancel line's field 11
// names the line it cancels; see CancelSight).
struct LineSight {
  int sequence = 0;
  char exchange = 0;
  std::string code;
  int volume = 0;
};

using OrderSight = std::variant<PanelSight, LineSight>;

// The identity of the order that made a list row.
struct OrderIdentity {
  int front_id = 0;
  int session_id = 0;
  int order_ref = 0;
  int iinfo = 0;
  bool operator==(const OrderIdentity&) const = default;
};
OrderIdentity identity_of(const CKIRVQvexJQOrderField& order);

struct CancelSight {
  char exchange = 0;
  std::string code;
  // 'A' an exercise, 'B' a combination order, anything else an order.
  char direction = 0;
  std::optional<std::string> order_sys_id;  // a row's order number
  std::optional<OrderIdentity> identity;    // of the order that made the row
  std::optional<int> cancels_line;          // a cancel line's field 11: the IInfo of its order
};

// The sight of a row made from this order (and of an order acted on as the
// lists hold it, by keys that name no row).
CancelSight cancel_sight_of(const CKIRVQvexJQOrderField& order);

// What names the contract an order goes for, from any of the three inputs.
struct InputNames {
  std::string code;
  char exchange = 0;
  int volume = 0;
  int iinfo = 0;
};
InputNames names_of(const CKIRVQvexJQInputOrderField& rec);
InputNames names_of(const CKIRVQvexJQInputExerciseField& rec);
InputNames names_of(const CKIRVQvexJQInputCombOrderField& rec);

// What names the order a cancel is for, from any of the three actions.
// has_ref: the action carries the order's reference (exercise and
// combination actions do, an order action names the order without it).
struct ActionNames {
  char kind = 0;  // 'A', 'B', or '0' for an order action
  std::string investor;
  int front_id = 0;
  int session_id = 0;
  bool has_ref = false;
  int order_ref = 0;
  char exchange = 0;
  std::string order_sys_id;
  std::string code;
};
ActionNames names_of(const CKIRVQvexJQInputOrderActionField& rec);
ActionNames names_of(const CKIRVQvexJQInputExerciseActionField& rec);
ActionNames names_of(const CKIRVQvexJQInputCombOrderActionField& rec);

// Empty when the order names what the panel shows. contract_name: the name
// the desk knows for the record's contract (GBK; the contract's, else the
// quote's), none when it knows none.
std::string panel_mismatch(const CKIRVQvexJQInputOrderField& rec, const PanelSight& seen,
                           const std::optional<std::string>& contract_name);
// Empty when the input carries what its basket line says.
std::string line_mismatch(const InputNames& rec, const LineSight& seen);
// Empty when the action names `target` (the order record the desk found for
// it) and `target` is the order the trader acted on.
std::string cancel_mismatch(const ActionNames& rec, const CKIRVQvexJQOrderField& target, const CancelSight& seen);

}  // namespace orv::desk
