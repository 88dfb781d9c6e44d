// Public. The desk's window messages (WM_USER + 100 to + 147; +115 and +119
// are unused) and the port through which every thread other than the
// GUI thread reaches the view.
#pragma once

#include <cstdint>

namespace orv::desk {

constexpr unsigned kWmUser = 0x0400;

enum DeskMessage : unsigned {
  WM_LOGIN_DONE = kWmUser + 100,
  WM_SELECT_SIDE = kWmUser + 101,
  WM_FUNDS_READY = kWmUser + 102,
  WM_POSITIONS_READY = kWmUser + 103,
  WM_OPEN_PARAMS = kWmUser + 104,
  WM_ORDER_LIST_ACTION = kWmUser + 105,
  WM_OPEN_FUNDS = kWmUser + 106,
  WM_CLEAR_PRICE = kWmUser + 107,
  WM_FOCUS_NEXT = kWmUser + 108,
  WM_FOCUS_PREV = kWmUser + 109,
  WM_SHOW_LAST_MESSAGE = kWmUser + 110,  // F4: the last message whole, in the message dialog
  WM_SHOW_STATUS = kWmUser + 111,
  WM_ORDER_CHANGED = kWmUser + 112,
  WM_ORDERS_READY = kWmUser + 113,
  WM_TRADES_READY = kWmUser + 114,
  WM_SHAREHOLDERS_READY = kWmUser + 117,
  WM_INVESTOR_FEES_READY = kWmUser + 120,
  WM_TRADING_FEES_READY = kWmUser + 121,
  WM_SECURITIES_READY = kWmUser + 122,
  WM_SKIP_FEE_QUERY = kWmUser + 123,
  WM_FUNDS_DLG_CLOSED = kWmUser + 124,
  WM_SEND_ORDER = kWmUser + 125,
  WM_FUND_TRANSFER_DONE = kWmUser + 126,
  WM_RESTORE_FOCUS = kWmUser + 128,
  WM_FUND_TRANSFER_FAILED = kWmUser + 129,
  WM_RECONNECTED = kWmUser + 130,
  WM_QUOTE_UPDATE = kWmUser + 131,
  WM_OPEN_QUOTE = kWmUser + 132,
  WM_QUOTE_DLG_CLOSED = kWmUser + 133,
  WM_LOCK_SCREEN = kWmUser + 134,
  WM_BATCH_ORDERS = kWmUser + 135,
  WM_ZJLOG_DUE = kWmUser + 136,
  WM_GPLOG_DUE = kWmUser + 137,
  WM_STOCK_TRANSFER_DONE = kWmUser + 138,
  WM_STOCK_TRANSFER_DLG_CLOSED = kWmUser + 139,
  WM_TRANSFER_DETAILS_READY = kWmUser + 140,
  WM_STOCK_INQUIRY_DONE = kWmUser + 141,
  WM_STOCK_TRANSFER_FAILED = kWmUser + 142,
  WM_BATCH_DLG_CLOSED = kWmUser + 143,
  WM_ZHGPLOG_DUE = kWmUser + 144,
  WM_COMB_POSITIONS_READY = kWmUser + 145,
  WM_MARKET_DATA = kWmUser + 146,
  WM_SPEAK_ALARM = kWmUser + 147,
};

// WM_SELECT_SIDE's wparam names the panel to activate; the view's own side
// codes are the other way round (1 buy, 2 sell), so use these names.
constexpr std::uintptr_t kSelectBuyPanel = 2;
constexpr std::uintptr_t kSelectSellPanel = 1;

// WM_LOGIN_DONE's wparam: the first login of the view, and a login again
// after a lost link (the order-entry panels look their codes up again).
constexpr std::uintptr_t kLoginFirst = 1;
constexpr std::uintptr_t kLoginAgain = 2;

// lparam of the query answers' messages (WM_SHAREHOLDERS_READY to
// WM_TRADING_FEES_READY, WM_SECURITIES_READY, WM_COMB_POSITIONS_READY), as
// the query ledger (query_ledger.h) took the answer; 0: an answer, whose
// step runs. With kAnswerCut and kAnswerThree it runs none. A lost
// connection cut the answer off (rows may be missing): the query is owed
// until the link is back.
constexpr std::intptr_t kAnswerCut = 1;
// An error 3 while the trading link stands: the front's refusal, or the
// trader API's close of a query whose query link alone was lost. The query
// is made again at its pace, unless one of it is on its way.
constexpr std::intptr_t kAnswerThree = 2;
// The answer of a need the chain went on past (its quick tries spent): the
// windows' part of its step (the panes, the lists, the panels) runs, the
// chain's part ran when it was passed.
constexpr std::intptr_t kAnswerPassed = 3;

// WM_RECONNECTED's wparam. With kReconnectedTrader and kReconnectedMdFront
// the lparam numbers the connection (JQTradeSpi::connection_stands,
// MdSide::connection_stands); 0 names none.
constexpr std::uintptr_t kReconnectedTrader = 1;
constexpr std::uintptr_t kReconnectedMdFront = 2;
constexpr std::uintptr_t kReconnectedMdLogin = 3;

// Where a posted message goes. The UI implements it over its event queue;
// tests use a recording port.
// Thread contract: post() may be called from any thread, never blocks for the
// handler, and messages posted by one thread arrive in posting order. A port
// whose window no longer exists drops the message.
class MessagePort {
 public:
  virtual ~MessagePort() = default;
  virtual void post(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) = 0;
};

}  // namespace orv::desk
