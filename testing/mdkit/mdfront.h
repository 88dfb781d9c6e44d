// Test kit, public to tests, benchmarks and the mdfront program. A loopback
// market-data front on the Qvex peer: it answers login, logout, subscribe
// and unsubscribe, and sends quote packages for the subscribed codes of its
// book, as whole records or as a base with parts (every part kind), on
// request (push) or at a steady rate.
//
// The front also keeps the record a client must hold for each code after
// everything it sent (truth), so a test can check merged quotes member by
// member. The first quote of a code on each connection is a whole record,
// so the model holds for any client.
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
    std::string password;       // empty: any login is answered with success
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

  // One quote of the code now; false when the code is not subscribed on the
  // current connection or not in the book.
  bool push(char exchange, const std::string& code);
  // One quote of every subscribed code; returns how many were sent.
  int push_all();

  // What a client holding every quote sent must have for the code.
  bool truth(char exchange, const std::string& code, QvexMarketDataField& out);
  std::vector<QvexReqUserLoginField> logins();
  int logouts();
  // Keys "e_code" subscribed on the current connection.
  std::set<std::string> subscribed();
  int subscribe_packages();
  std::uint64_t quotes_sent() const { return m_quotes_sent.load(); }

 private:
  struct CodeState {
    Quote quote;
    std::uint64_t tick = 0;
    bool sent_on_connection = false;
    QvexMarketDataField truth{};
  };
  void on_request(QvexPeer& peer, const ReceivedPackage& request);
  void new_connection_locked();
  // The next quote of the code; its truth is updated at once.
  std::vector<Leaf> next_quote_locked(CodeState& state);
  void publish_quotes(std::vector<std::vector<Leaf>> quotes);
  static std::string key(char exchange, const std::string& code) { return std::string(1, exchange) + "_" + code; }

  QvexPeer m_peer;
  Options m_options;
  // Held while quotes are published, which waits for the peer's reactor;
  // the request handler on that reactor takes only m_mu, so no cycle.
  std::mutex m_publish_mu;
  std::mutex m_mu;
  std::map<std::string, CodeState> m_codes;
  std::set<std::string> m_subscribed;
  std::vector<QvexReqUserLoginField> m_logins;
  int m_logouts = 0;
  int m_subscribe_packages = 0;
  int m_connection = 0;
  std::atomic<std::uint64_t> m_quotes_sent{0};
  std::atomic<bool> m_running{false};
  std::thread m_rate_thread;
};

}  // namespace KirvTest
