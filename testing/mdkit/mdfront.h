// Test kit, public to tests, benchmarks and the mdfront program. A loopback
// market-data front on the Qvex peer: it answers login, logout, subscribe
// and unsubscribe, and sends quote packages for the subscribed codes of its
// book, as whole records or as a base with parts (every part kind), on
// request (push) or at a steady rate.
//
// The front also keeps, for each connection, the record its client must hold
// for each code after everything it was sent (truth), so a test can check
// merged quotes member by member. The first quote of a code on each
// connection is a whole record, so the model holds for any client.
//
// With Options::several_clients it serves every connection at once, each with
// its own login, subscriptions and quotes; otherwise a new connection ends the
// one before. Either way a connection that ends takes its state with it.
// truth() and subscribed() are about the latest connection that sent a
// request; clients() and the truth() with a connection number about any.
//
// Thread contract: every public operation may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qvex_records.h"
#include "qvexpeer.h"
#include "quotebook.h"

namespace KirvTest {

class MdFront {
 public:
  enum class Shape {
    whole,  // every quote a whole record
    parts,  // a base with parts (after the first whole record)
    mixed,  // every fourth a whole record, the rest a base with changing parts
  };
  struct Options {
    std::uint16_t port = 0;
    std::vector<Quote> book;  // empty: the repository's quote book
    Shape shape = Shape::mixed;
    int rate = 0;               // quote packages per second while running; 0: only push()
    std::string password;       // empty: any login is answered with success; else another gets 12400
    bool several_clients = false;  // serve every connection at once
  };

  explicit MdFront(Options options);
  ~MdFront();
  MdFront(const MdFront&) = delete;
  MdFront& operator=(const MdFront&) = delete;

  std::uint16_t port() const { return m_peer.port(); }
  QvexPeer& peer() { return m_peer; }
  // The front goes down: its clients' connections end and the port refuses
  // (it stays held); the book and its ticks stay. Nothing is published
  // while it is down, so nothing piles up for nobody.
  void stop();
  // Listening again on the same port; clients log in and subscribe anew.
  void restart();
  void start_rate();
  void stop_rate();

  // One quote of the code now to every connection that subscribed it;
  // false when none did or the code is not in the book.
  bool push(char exchange, const std::string& code);
  // One quote of every subscribed code to each connection that subscribed
  // it; returns how many quote packages that made.
  int push_all();

  // What the client of the latest connection, holding every quote sent to
  // it, must have for the code; false when nothing of it was sent there.
  bool truth(char exchange, const std::string& code, QvexMarketDataField& out);
  // The same for the connection numbered `connection` (see clients()).
  bool truth(int connection, char exchange, const std::string& code, QvexMarketDataField& out);
  std::vector<QvexReqUserLoginField> logins();
  int logouts();
  // Keys "e_code" subscribed on the latest connection.
  std::set<std::string> subscribed();
  // The connections served now that have sent a request, by number, with
  // the keys they subscribed.
  std::map<int, std::set<std::string>> clients();
  int subscribe_packages();
  std::uint64_t quotes_sent() const { return m_quotes_sent.load(); }

 private:
  struct CodeState {
    Quote quote;
    std::uint64_t tick = 0;
  };
  // One connection's state; gone with its connection.
  struct Client {
    std::set<std::string> subscribed;
    // What its client holds of each code sent to it.
    std::map<std::string, QvexMarketDataField> truth;
    std::size_t turn = 0;  // the rate's next code among its subscribed
  };
  using Outgoing = QvexPeer::DialogPackage;
  void on_request(QvexPeer& peer, const ReceivedPackage& request);
  void on_hang_up(int connection);
  // The code's next tick; every connection sent a quote of it gets this one.
  static QvexMarketDataField advance(CodeState& state);
  // The quote of `next` for one connection; its truth is updated at once.
  std::vector<Leaf> quote_for(Client& client, const std::string& key, std::uint64_t tick,
                              const QvexMarketDataField& next) const;
  void publish_quotes(std::vector<Outgoing> quotes);
  static std::string key(char exchange, const std::string& code) { return std::string(1, exchange) + "_" + code; }

  QvexPeer m_peer;
  Options m_options;
  // Held while quotes are published, which waits for the peer's reactor;
  // the request and hang-up handlers on that reactor take only m_mu, so no
  // cycle.
  std::mutex m_publish_mu;
  std::mutex m_mu;
  std::map<std::string, CodeState> m_codes;
  std::map<int, Client> m_clients;  // by connection number
  int m_latest = 0;                 // the latest connection that sent a request
  std::vector<QvexReqUserLoginField> m_logins;
  int m_logouts = 0;
  int m_subscribe_packages = 0;
  std::atomic<std::uint64_t> m_quotes_sent{0};
  std::atomic<bool> m_running{false};
  std::thread m_rate_thread;
};

}  // namespace KirvTest
