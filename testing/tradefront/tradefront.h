// Test kit, public to tests, benchmarks and the standalone program. A
// loopback trading front on 127.0.0.1, on the framework's channel reactor:
// any number of client connections, each with its own dialog flow; a private
// flow per investor and a public flow kept by TradeState (and, with a state
// folder, on disk); answers, returns and trades scripted per security or
// price; unsolicited rate changes, market status and notices; and fault
// switches that make it misbehave the ways a client must survive.
//
// Thread contract: every public operation may be called from any thread and
// has taken effect when it returns (it runs on the front's reactor thread).
// The log callback runs on the reactor thread. state() may be read from any
// thread (see TradeState).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "channelreactor.h"
#include "contracts.h"
#include "heldport.h"
#include "tradestate.h"

namespace KirvTest {

// What an order becomes.
struct OrderRule {
  enum class Action { accept, fill, partial, reject };
  std::string security;  // empty: any security
  bool any_price = true;
  double price = 0;  // matched exactly when any_price is false
  Action action = Action::fill;
  int count = 1;      // fill: the number of trades; partial: the volume filled
  int error_id = 0;   // reject: the error (0: invalid price)
};

// Parses "SECURITY[@PRICE]=accept|fill[:N]|partial:V|reject[:ERRORID]"; "*"
// stands for any security. False on a malformed rule.
bool parse_order_rule(const std::string& text, OrderRule& out);

struct FrontRates {
  int order_insert = 0, order_action = 0;
  int sse_order_insert = 0, sse_order_action = 0;
  int szse_order_insert = 0, szse_order_action = 0;
};

struct FrontFaults {
  bool refuse = false;              // the port refuses connections
  int close_after = 0;              // close a connection after it sent N data packages (0: never)
  bool gap_after_login = false;     // after a login answer, a dialog package skips a sequence
  bool oversize_after_login = false;  // ... a package announcing a body over 4096 bytes
  bool pointer_after_login = false;   // ... a package holding a pointer node
  bool silent = false;              // neither read nor write (heartbeats included)
  int delay_ms = 0;                 // requests are answered this much later
  int flood = 0;                    // at an investor's first login, N notices on its private flow
  bool stream_before_login = false;  // serve flows 2 and 3 to subscriptions made before login
  bool keep_last_trade_id = false;  // reports that are not trades keep the order's last trade
};

// The order status letters of the reports: by default the trading system's
// own, which the desk shows ('1' accepted with nothing traded, '2' partly
// traded, '3' all traded, '5' cancelled). Tests may pick others.
struct StatusLetters {
  char accepted = '1', part_traded = '2', all_traded = '3', cancelled = '5';
};

struct TradeFrontOptions {
  std::uint16_t port = 0;  // 0: the system picks one (see TradeFront::port)
  std::vector<FrontAccount> accounts;
  std::string investors_file;  // read into accounts when accounts is empty
  std::string trading_day = "20260102";
  std::string state_dir;  // empty: flows live in memory only
  int front_id = 1;
  FrontRates rates;
  // The contracts orders are checked against (exchange, code, price tick
  // and limits, size; see contracts.h), before the order scripts, and the
  // quotes market orders trade at. Empty: none of these is checked, any
  // code is taken, and a market order finds no price.
  std::vector<FrontContract> contracts;
  std::vector<OrderRule> rules;  // first match wins; no match: default_rule
  OrderRule default_rule;        // fill in one trade
  bool scramble = false;         // send scrambled (a scrambled client package turns it on per connection)
  StatusLetters status;          // of order reports
  FrontFaults faults;
  std::function<void(const std::string&)> log;  // one line per package; never a password
};

struct FrontConnectionInfo {
  int id;
  bool logged_in;
  std::string investor;
  std::string user_id;
  int front_id;
  int session_id;
  int requests;  // data packages received
  std::string peer;  // the client's IPv4 address
};

// The IPv4 address of a socket's peer; empty when it has none.
std::string peer_address_of(int fd);

class TradeFront {
 public:
  // Throws std::runtime_error when the state cannot be opened or the port
  // cannot be bound.
  explicit TradeFront(TradeFrontOptions options);
  ~TradeFront();
  TradeFront(const TradeFront&) = delete;
  TradeFront& operator=(const TradeFront&) = delete;

  std::uint16_t port() const { return m_port; }

  // Goes down: the listener and every connection close; the book stays.
  void stop();
  // Listens again on the same port with the same book.
  void restart();

  FrontFaults faults();
  void set_faults(const FrontFaults& faults);
  void set_rules(std::vector<OrderRule> rules, OrderRule default_rule);

  // Unsolicited traffic.
  void push_rate_change(const FrontRates& rates);          // NtfCommFluxChanged to logged-in connections
  int push_market_status(char market, char status, bool private_too);  // RtnMarketStatus; public sequence
  int push_trading_notice(const std::string& investor, const std::string& text);  // RtnTradingNotice
  // RtnTransferPosition: a long of VOLUME moved into the account on the Shanghai exchange,
  // as today's volume or, with yesterday, as volume held from earlier days.
  int push_transfer_position(const std::string& investor, const std::string& security, int volume,
                             bool yesterday = false);
  int push_transfer_position_error(const std::string& investor, const std::string& security, int error_id);
  // N notices on the investor's private flow at once.
  void flood_private(const std::string& investor, int n);
  // Malformed packages to every logged-in connection, now.
  void send_sequence_gap();
  void send_oversize();
  void send_pointer_node();
  void close_connections();

  TradeState& state() { return *m_state; }
  std::vector<FrontConnectionInfo> connections();
  int connections_accepted() const { return m_accepted.load(); }

 private:
  class Listener;
  class Connection;
  class Engine;
  friend class Connection;

  void run(const std::function<void()>& fn);

  TradeFrontOptions m_options;
  std::unique_ptr<TradeState> m_state;
  // The engine (the reactor's handler, owner of the channels) outlives the
  // reactor, and the book outlives both.
  std::unique_ptr<Engine> m_engine;
  KirvBase::ChannelReactor m_reactor;
  // The port, held for the front's life (refusing while stopped or
  // refusing), and for a picked port the query front's after it.
  std::vector<HeldPort> m_held;
  std::uint16_t m_port = 0;
  std::atomic<int> m_accepted{0};
};

}  // namespace KirvTest
