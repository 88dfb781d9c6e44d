// Test kit, public to tests. A Qvex peer on 127.0.0.1: the server end of a
// channel, built on the framework's channel reactor, that tests script to
// play a front (and, as later code grows it, a trading front, a query front
// or a name server: see RequestHandler).
//
// What it does on its own: accepts one connection at a time (or, with
// Options::several_connections, serves every connection at once, each with
// its own dialog flow and subscriptions), subscribes to
// the client's request flow (flow 1 from 0), serves its own flows to the
// client's subscriptions from any sequence, numbers its dialog flow afresh on
// every connection, sends a heartbeat after a quiet second, records every
// package it receives, and frees an ended connection once its client has
// closed its end too. What a test can make it do: stay silent, close, reset,
// go down and come back on the same port, stop reading, send packages split
// or coalesced, scrambled or plain, and one malformed package per reason.
//
// Thread contract: every public operation may be called from any thread and
// has taken effect when it returns (it runs on the peer's own reactor). The
// RequestHandler and HangUpHandler run on that reactor and may call
// the peer back.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "channelreactor.h"
#include "heldport.h"
#include "qvexpackets.h"

namespace KirvTest {

struct ReceivedPackage {
  std::uint16_t flow_id;   // bit 15 cleared
  std::uint32_t sequence;
  bool scrambled;          // it came with bit 15 set
  std::string bytes;       // the whole package, unscrambled
};

struct Subscription {
  std::uint16_t flow_id;
  std::uint32_t sequence;
};

class QvexPeer : private KirvBase::Handler {
 public:
  enum class AcceptMode {
    serve,   // speak Qvex
    silent,  // accept, then neither read nor write
    close,   // accept and close at once
    reset,   // accept and reset (RST) at once
  };

  struct Options {
    std::uint16_t port = 0;  // 0: the system chooses; held until the peer goes (see HeldPort)
    bool scramble = false;   // send every package scrambled, control packages too
    bool heartbeats = true;
    int receive_buffer = 0;  // SO_RCVBUF of accepted sockets; 0 keeps the default
    bool subscribe_requests = true;  // subscribe to the client's request flow on accept
    bool keep_requests = true;       // record every request for requests(); off for long runs
    // Serve every accepted connection instead of dropping the one before.
    // Dialog-flow publishes and close_connection() from inside a handler then
    // act on the connection whose package is being handled, from outside on
    // the latest one.
    bool several_connections = false;
  };

  // Called for every data package the client sends, on the peer's reactor.
  using RequestHandler = std::function<void(QvexPeer& peer, const ReceivedPackage& request)>;
  // The same without a copy: the whole package, unscrambled, valid during
  // the call. Serving through it and publish_sized allocates nothing once
  // the peer's buffers have grown (the exchange a benchmark talks to).
  using RawRequestHandler = std::function<void(QvexPeer& peer, std::string_view package)>;
  // Called on the peer's reactor when a served connection ends, whichever
  // end closed it (stop() and a later accept without several_connections
  // included), with its number (see handled_connection).
  using HangUpHandler = std::function<void(QvexPeer& peer, int connection)>;

  explicit QvexPeer(Options options);
  QvexPeer() : QvexPeer(Options{}) {}
  ~QvexPeer() override;
  QvexPeer(const QvexPeer&) = delete;
  QvexPeer& operator=(const QvexPeer&) = delete;

  std::uint16_t port() const { return m_port; }

  // --- script ---
  void set_accept_mode(AcceptMode mode);
  void set_scramble(bool on);
  // While off, received bytes stay in the socket, so the client's sends back up.
  void set_reading(bool on);
  void set_request_handler(RequestHandler handler);
  void set_raw_request_handler(RawRequestHandler handler);
  void set_hang_up_handler(HangUpHandler handler);
  // The front goes down: the listener and the connection are closed. The
  // port stays held meanwhile: connects to it are refused.
  void stop();
  // Listens again on the same port.
  void restart();
  void close_connection();
  void reset_connection();
  // Several connections: closes the one numbered id (see handled_connection);
  // nothing when it is gone already.
  void close_connection(int id);

  // Appends a package to the peer's flow (numbered by the peer) and serves it
  // to a client subscribed to that flow. Returns its sequence. Flow 1 starts
  // again at 1 on every connection.
  std::uint32_t publish(std::uint16_t flow_id, std::uint16_t tid, std::vector<Leaf> leaves);
  std::uint32_t publish_sized(std::uint16_t flow_id, std::uint16_t payload);
  // Appends a package to the dialog flow of the connection numbered
  // `connection`, from inside a handler or outside alike. Returns its
  // sequence; 0 when that connection is gone (nothing is kept for it).
  std::uint32_t publish_to(int connection, std::uint16_t tid, std::vector<Leaf> leaves);
  struct DialogPackage {
    int connection;
    std::vector<Leaf> leaves;
  };
  // publish_to for each, in order, in one turn of the peer's thread: a burst
  // from another thread waits for that thread once, not once a package
  // (each wait is a wake-up, long on a busy machine). Returns how many went
  // to a connection still there.
  std::size_t publish_to_each(std::uint16_t tid, std::vector<DialogPackage> packages);
  // Raw bytes, each piece in its own send, `gap` apart.
  void send_raw(std::vector<std::string> pieces, std::chrono::milliseconds gap = std::chrono::milliseconds(0));
  // One package that the client must refuse with `reason`, aimed at `flow`.
  void send_malformed(int reason, std::uint16_t flow);
  // Whether everything sent on the latest connection has left and been
  // acknowledged by the client's end: it waits in the client's socket or
  // was read there. False with no connection.
  bool delivered();
  // The next sequence the peer would send on its flow.
  std::uint32_t next_sequence(std::uint16_t flow_id);
  // Empties one of the peer's own flows (not the dialog flow), as a front's
  // flows start again on a new trading day: the next package published on
  // it is numbered 1, and clients get it once they subscribe again.
  void reset_flow(std::uint16_t flow_id);

  // --- observation (copies; any thread) ---
  std::vector<ReceivedPackage> requests() const;
  // How many requests() holds, without the copy (for waits on long runs).
  std::size_t requests_received() const;
  std::vector<Subscription> subscriptions() const;
  int heartbeats_received() const;
  int connections_accepted() const;
  // Connections being served now (a client that closed its end is gone).
  int connections_open();
  // Connections the peer still holds: those served and the ended ones whose
  // client has not closed its end yet.
  int connections_kept();
  // The IPv4 address of the last accepted client; empty before one.
  std::string peer_address() const;
  // Packages whose sequence did not follow the one before on their flow.
  int sequence_errors() const;
  // Bytes a strict receiver refuses: a body over 4096 bytes (the connection
  // is then closed, as nothing after it can be read), a control package on
  // flow 0 with a sequence, or a data package whose node tree is broken.
  int framing_errors() const;
  // Inside a handler (the peer's reactor thread only): the number of the
  // connection whose package is being handled (1 for the first accepted)
  // and its client's IPv4 address.
  int handled_connection() const;
  std::string handled_address() const;

 private:
  class Listener;
  class Connection;
  friend class Listener;
  friend class Connection;

  bool handle_timer(KirvBase::Timer* timer) override;
  void run_on_reactor(const std::function<void()>& fn);

  // Reactor thread.
  void open_listener();
  void on_accept(int fd);
  void on_received(Connection& from, std::string_view package, bool was_scrambled);
  // The connection a handler's call acts on: the one being handled, else the latest.
  Connection* target() const;
  bool is_live(const Connection* connection) const;
  void drop(Connection* connection, bool reset);
  void drop_connection(bool reset);
  void drop_all();
  // Frees the ended connections whose client has closed its end too.
  void reap_retired();
  // A connection's socket ended or failed.
  void hang_up(Connection& connection);
  void count_framing_error();
  void serve();
  void serve(Connection& connection);
  // publish_to's work: its sequence, 0 when the connection is gone.
  std::uint32_t append_to(int connection, std::uint16_t tid, const std::vector<Leaf>& leaves);
  struct FlowStore;
  FlowStore& store(std::uint16_t flow_id, Connection* connection);

  Options m_options;
  std::vector<HeldPort> m_held;  // the port (and the one after a picked port)
  std::uint16_t m_port = 0;
  KirvBase::ChannelReactor m_reactor;
  std::unique_ptr<Listener> m_listener;
  // Served connections, the latest last (at most one unless several).
  std::vector<std::unique_ptr<Connection>> m_live;
  Connection* m_handling = nullptr;  // whose package a handler is handling
  // Ended connections: their socket stays open (see Connection::close)
  // until the client closes its end, then reap_retired frees them.
  std::vector<std::unique_ptr<Connection>> m_retired;
  AcceptMode m_accept_mode = AcceptMode::serve;
  RequestHandler m_handler;
  RawRequestHandler m_raw_handler;
  HangUpHandler m_hang_up_handler;
  // One of the peer's flows: full plain packages back to back. The dialog
  // flow is each connection's own.
  struct FlowStore {
    std::string bytes;
    std::vector<std::size_t> ends;  // where package i ends; sequence = i + 1
    std::size_t size() const { return ends.size(); }
    std::string_view at(std::size_t i) const {
      const std::size_t start = i == 0 ? 0 : ends[i - 1];
      return std::string_view(bytes).substr(start, ends[i] - start);
    }
    void clear() {
      bytes.clear();  // keeps the room
      ends.clear();
    }
    // A data package appended; returns its sequence.
    std::uint32_t append(std::uint16_t flow_id, std::uint16_t tid, const std::vector<Leaf>& leaves);
  };
  std::map<std::uint16_t, FlowStore> m_flows;
  FlowStore m_unconnected_dialog;  // dialog packages published with no connection
  KirvBase::Timer* m_heartbeat_timer = nullptr;

  mutable std::mutex m_mu;
  std::vector<std::shared_ptr<const ReceivedPackage>> m_requests;
  std::vector<Subscription> m_subscriptions;
  int m_heartbeats = 0;
  int m_connections = 0;
  std::string m_peer_address;
  int m_sequence_errors = 0;
  int m_framing_errors = 0;
};

// Polls pred (the peer's observations may be used in it) until it holds or
// the limit passes. The limit is a bound for a hang, not for speed: a
// sanitized test beside a busy machine's other work may take many seconds
// for what takes milliseconds alone, and a wait that holds costs no more.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace KirvTest
