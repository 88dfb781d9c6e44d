// Test kit, public to tests, benchmarks and the front program. A loopback
// query front on the trading front's port + 1 (QvexPeer underneath, serving
// every client connection at once, each with its own login). It accepts a
// query login (QryUserLogin) only when its {FrontID, SessionID, UserID} names
// a live, logged-in trading session of the same peer address, and closes that
// connection otherwise. Each query
// (ReqQry) is answered with rows (RspQry, EndFlag '0') for the logged-in
// investor, then an end (EndFlag '3'): orders, trades, positions and funds
// from the trading front's live book, exchanges, securities and market data
// from seeded tables, the trading fees of the exchange asked and the
// investor's fees from a fee table (feetable.h), and one row naming the
// investor for every other kind.
// A funds, position or stock-position query that names another investor
// than the logged-in one is refused with 16465 (当前用户没有操作权限).
//
// Thread contract: every public operation may be called from any thread.
// The answers are made on the peer's reactor thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "feetable.h"
#include "qvexpeer.h"
#include "tradefront.h"

namespace KirvTest {

struct QueryFrontFaults {
  int error_id = 0;              // answer every query with this error ...
  int error_after_rows = 0;      // ... after this many of its rows
  bool unknown_field_id = false;  // rows and ends carry FieldID of CombTrade rows (a kind without a query)
  bool short_rows = false;        // row leaves cut to half their record
  bool close_before_end = false;  // rows, then the connection closes without the end
  bool hold_queries = false;      // queries stay unanswered
  std::uint16_t hold_kind = 0;    // queries of this QueryID (a parameter TID) stay unanswered
  bool refuse_logins = false;     // every login closes the connection
  // The connection closes in place of answering the first query this holds
  // for (then cleared): a query link lost with that query unanswered.
  std::function<bool(std::uint16_t query_id, const std::string& param)> close_at;
  // Asked for every query the faults above let through: what the front
  // does with it. Called on the reactor thread; what it counts must outlive
  // the front's copies of the faults (hold it by reference).
  struct Act {
    enum Kind { kAnswer, kSilent, kClose, kError } kind = kAnswer;
    int error = 0;  // kError: the end's ErrorID, no rows (the front's refusal)
  };
  std::function<Act(std::uint16_t query_id, const std::string& param)> act;
};

struct ReceivedQuery {
  int request_id;
  std::uint16_t query_id;
  std::string param;  // the parameter leaf's bytes
};

// A contract the securities query answers, with the trading rules and the
// day's limit prices of contracts.h: eight-character codes are options
// (multiplier 10000, trading unit 1, tick 0.0001, at most 100 an order), the
// others stocks (multiplier 1, unit 100, tick 0.01); the limits are twice
// last_price (the previous close) and one tick.
struct SeedSecurity {
  char exchange;
  std::string security;
  std::string name;  // GBK
  double last_price;
};

class QueryFront {
 public:
  // Listens on trading.port() + 1 (or `port` when not 0). `securities`:
  // the contracts to answer; empty gives a small built-in set. `fees`: the
  // fee table to answer; none gives the repository's (default_fee_table(),
  // std::runtime_error when it does not load).
  explicit QueryFront(TradeFront& trading, std::uint16_t port = 0, std::vector<SeedSecurity> securities = {},
                      std::optional<FeeTable> fees = std::nullopt);
  ~QueryFront();

  std::uint16_t port() const { return m_peer->port(); }
  void set_faults(const QueryFrontFaults& faults);
  QueryFrontFaults faults() const;

  int logins_accepted() const { return m_accepted.load(); }
  int logins_refused() const { return m_refused.load(); }
  std::vector<ReceivedQuery> queries() const;
  const std::vector<SeedSecurity>& securities() const { return m_securities; }
  const FeeTable& fees() const { return m_fees; }

  // Closes the latest connection.
  void close_connection() { m_peer->close_connection(); }
  void stop() { m_peer->stop(); }
  void restart() { m_peer->restart(); }
  QvexPeer& peer() { return *m_peer; }

 private:
  void on_request(QvexPeer& peer, const ReceivedPackage& request);
  // One client connection's login (reactor thread).
  struct Session {
    std::string investor;
    std::string user;
    bool logged_in = false;
    bool closing = false;  // the connection closes soon: queries are ignored
  };
  void on_login(QvexPeer& peer, Session& session, const char* leaf, std::size_t size);
  void on_query(QvexPeer& peer, Session& session, int request_id, std::uint16_t query_id, const std::string& param);

  TradeFront& m_trading;
  std::vector<SeedSecurity> m_securities;
  FeeTable m_fees;
  mutable std::mutex m_mu;
  QueryFrontFaults m_faults;
  std::vector<ReceivedQuery> m_queries;
  std::map<int, Session> m_sessions;  // by the peer's connection number
  std::atomic<int> m_accepted{0};
  std::atomic<int> m_refused{0};
  std::unique_ptr<QvexPeer> m_peer;
  // Closes the connection a little later, once the rows before it went out.
  std::vector<std::thread> m_closers;
};

}  // namespace KirvTest
