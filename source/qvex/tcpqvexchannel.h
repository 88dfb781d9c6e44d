// Public (framework). The client end of one Qvex TCP connection: sends the
// flows it publishes once the peer subscribes to them, checks what it
// receives and commits each package in place into the flow subscribed under
// its flow id, and carries heartbeats and subscriptions on a control flow.
//
// Thread contract:
// - read, write, get_fds, on_attached, send_heartbeat, send_subscriptions and
//   every disconnect run on the channel's reactor thread. disconnect called
//   from another thread is carried over to the reactor and waited for (at
//   once when the reactor has not started or has ended its final drain).
// - connect: the reactor thread, or the owner's before the reactor starts;
//   never two at once (the session carries its owner's over).
// - send_now: any thread; it shares the sending state with the reactor
//   under a lock that it only tries, so it never waits.
// - publish: before the first connect. subscribe: any thread, any time; a
//   flow is subscribed in its newest successor, and a subscription already
//   sent on this connection for the same flow and start is not sent again;
//   resubscribe sends it again all the same. Made while connected, it is
//   sent at once (on the reactor's thread), else when the connection stands.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "cachedflow.h"
#include "channelreactor.h"
#include "kirv_socket.h"
#include "linkedlist.h"
#include "map.h"
#include "qvexflow.h"
#include "qvexwire.h"
#include "receivebacklog.h"

namespace KirvBase {

class QvexClientSession;

// The sending reader of one published flow: hands out runs of whole
// packages that lie back to back in the flow, and keeps what the socket did
// not take.
class BatchReader {
 public:
  static constexpr std::uint16_t kScrambleBufferSize = 5248;

  BatchReader(CachedFlow* flow, ChannelInformer* informer, FlowObserver* observer);

  // A run of at most max bytes (an unsent rest is handed out whole); null
  // when there is nothing. max returns the run's length.
  const char* next_batch(std::uint16_t& max);
  // The last `bytes` handed out were not sent.
  void take_back(std::uint16_t bytes);
  // Forgets every batch, held item and scrambled rest.
  void clear();
  bool seek(const int& sequence);

  // Something taken from the flow is still waiting to go out.
  bool has_rest() const;
  // has_rest, or the flow holds items not yet taken.
  bool has_output();
  // Bytes from the first unsent byte to the end of its package when that
  // byte lies inside a package whose header already went out; else 0.
  std::uint16_t partial_package_rest() const;
  // The sequence of the first package not wholly sent; when nothing taken
  // is pending, the reader's next one (above the flow's count when there is
  // none yet).
  int first_unsent_sequence();

  // The scramble buffer: m_scrambled_length bytes, m_scrambled_sent of them sent.
  char* scramble_buffer() { return m_scramble_buffer; }
  std::uint16_t scrambled_length() const { return m_scrambled_length; }
  std::uint16_t scrambled_sent() const { return m_scrambled_sent; }
  void set_scrambled(std::uint16_t length) {
    m_scrambled_length = length;
    m_scrambled_sent = 0;
  }
  void scrambled_went(std::uint16_t bytes) { m_scrambled_sent = static_cast<std::uint16_t>(m_scrambled_sent + bytes); }

  int sequence() const { return m_reader.sequence(); }

 private:
  CachedFlow::Iterator m_reader;
  const char* m_batch = nullptr;
  std::uint16_t m_batch_length = 0;
  std::uint16_t m_batch_sent = 0;
  std::uint16_t m_scrambled_length = 0;
  std::uint16_t m_scrambled_sent = 0;
  bool m_has_held = false;
  FlowItem m_held{nullptr, 0};
  char m_scramble_buffer[kScrambleBufferSize];
};

// The session-channel operations beside those of a Channel.
class QvexChannel : public Channel {
 public:
  using Channel::Channel;
  virtual TcpSocket& socket() = 0;
  virtual bool connect(const char* host, const int& port) = 0;
  virtual int disconnect(const int& reason) = 0;
  virtual void publish(QvexFlow* flow, FlowObserver* observer, BatchReader* reader) = 0;
  virtual void subscribe(QvexFlow* flow) = 0;
  virtual bool is_connected() = 0;
};

// What a channel tells its owner beside the connection events (through
// QvexClientSession::on_notify).
enum ChannelNotifyCode : int {
  // arg: const DroppedPackages*. Packages of a dialog flow that were written
  // but not wholly sent when the connection ended; they will never be sent.
  kNotifyPackagesDropped = 1,
  // arg: const ConnectFailure*. An attempt to connect failed, the session's
  // first one included (which on_connect_failed does not report); on the
  // thread that made the attempt.
  kNotifyConnectFailed = 2,
};

struct ConnectFailure {
  const char* host;  // valid during the call
  int port;
  int error;  // an errno value; ETIMEDOUT when the front did not answer in time
};

struct DroppedPackages {
  QvexFlow* flow;      // the superseded flow that holds them (valid during the call)
  int first_sequence;  // first..last, inclusive
  int last_sequence;
};

class TcpQvexClientChannel : public QvexChannel {
 public:
  static constexpr std::uint16_t kRecvReserveSize = 6152;
  static constexpr int kPasses = 8;
  static constexpr std::uint64_t kHeartbeatIdleUs = 1'000'000;
  // Nothing received for this long, not even a heartbeat: the front is hung
  // (a front sends a heartbeat after a quiet second or two).
  static constexpr std::uint64_t kDefaultIdleLimitUs = 6'000'000;

  // owner: told of connection events; the session that owns the channel.
  TcpQvexClientChannel(ChannelReactor* reactor, QvexClientSession* owner);
  ~TcpQvexClientChannel() override;

  int read() override;
  // -2 when nothing is pending, else 0.
  int write() override;
  SOCKET get_socket() override { return m_socket.handle(); }
  void get_fds(SOCKET& read_fd, SOCKET& write_fd) override;
  void on_attached() override;

  TcpSocket& socket() override { return m_socket; }
  // host: dotted IPv4 text. Waits at most about 500 ms.
  bool connect(const char* host, const int& port) override;
  // Why the last connect failed, as an errno value (see
  // TcpSocket::connect_error); read on the thread that made it.
  int connect_error() const { return m_connect_error; }
  int disconnect(const int& reason) override;
  // The first publication of a flow id stands.
  void publish(QvexFlow* flow, FlowObserver* observer, BatchReader* reader) override;
  void subscribe(QvexFlow* flow) override;
  // For a peer known to have ignored what was asked before on this
  // connection (a front serves flows 2 and 3 only to subscriptions made
  // after the login): sent again with the count the flow holds then.
  void resubscribe(QvexFlow* flow);
  bool is_connected() override { return m_socket.handle() != NO_SOCKET; }

  void send_heartbeat();
  void send_subscriptions();
  bool has_pending_output();
  // Sends on the calling thread what the socket takes now (see Channel).
  bool send_now() override;
  // Times send_now left something to the reactor (it was sending, or the
  // socket took less), which the writer then wakes; for tests.
  std::uint64_t sends_left_to_reactor() const { return m_sends_left.load(std::memory_order_relaxed); }

  // Any thread. 0 turns the check off.
  void set_idle_limit_us(std::uint64_t limit_us) { m_idle_limit_us.store(limit_us, std::memory_order_relaxed); }
  std::uint64_t idle_limit_us() const { return m_idle_limit_us.load(std::memory_order_relaxed); }
  // Reactor thread: disconnects with kDisconnectIdle when nothing has been
  // received for the idle limit; returns that result, else 0. Time spent
  // not reading because the backlog was full does not count: the silence
  // is ours. Bytes waiting in the socket are read before it judges (and a
  // failure found there disconnects with its own reason, returned): a
  // reactor held up past the limit never takes a peer whose bytes wait
  // unread for a silent one.
  int check_idle();

  // The reactors told to expect an answer whenever a thread other than the
  // channel's reactor writes a request (see ChannelInformer). Any thread.
  bool add_answer_reactor(ChannelReactor* reactor) { return m_informer.add_answer_reactor(reactor); }
  void set_answer_window_us(int window_us) { m_informer.set_answer_window_us(window_us); }

  // Before the first connect. What is committed into the subscribed flows
  // is counted in backlog (which outlives the channel's connections); while
  // it is full the socket is not read. Null: no limit.
  void set_backlog(ReceiveBacklog* backlog);
  // Reactor thread: a flow subscribed earlier under an id that a later
  // subscribe gave another flow is let go of; nothing received goes into it
  // from here on, so its owner may free it.
  void forget(QvexFlow* flow);

 private:
  struct PubItem {
    QvexFlow* flow;
    FlowObserver* observer;
    BatchReader* reader;  // owned; null until the peer subscribes
  };
  struct SubItem {
    QvexFlow* flow;
    std::uint64_t subscribe_sent_us;  // 0: not sent on this connection
    int sent_start;                   // the flow's start and count when sent
    int sent_count;
  };
  // Runs disconnect, and the sending of subscriptions made while connected,
  // on the reactor's thread for callers on other threads.
  class ChannelCall : public Handler {
   public:
    explicit ChannelCall(TcpQvexClientChannel* channel) : m_channel(channel) {}
    int handle_event(const int& code, void* arg) override;

   private:
    TcpQvexClientChannel* m_channel;
  };

  int disconnect_here(const int& reason);
  // Reports first..count of flow (the superseded dialog flow) as dropped.
  void report_dropped(QvexFlow* flow, int first);
  void subscribe(QvexFlow* flow, bool again);
  // Consumes the complete packages at m_recv_buffer; negative after a disconnect.
  int consume();
  int on_control(const char* package);
  QvexFlow* subscribed_flow(std::uint16_t flow_id);
  // Reactor thread: whether the backlog holds reading now.
  bool receiving_held();
  // Nothing has been received for limit_us.
  bool silent_for(std::uint64_t limit_us) const;
  // REQUIRES: m_send_mutex held (so are the next four).
  bool pending_output_locked();
  // 0 when done, -1 when the socket would block, else the reason to
  // disconnect with (the caller disconnects once it has let go of the lock).
  int send_from(BatchReader* reader);
  // One turn over the published flows from the write cursor, the same for
  // the reactor's write and a writer's send_now. A reader left holding
  // anything it took keeps the cursor. 0 when everything went, -1 when
  // something waits (blocked, or the turn's share is used up), else the
  // reason to disconnect with.
  int send_round();
  int send_bytes(const char* data, std::uint16_t length, int& went);
  std::uint16_t scramble_batch(BatchReader* reader, const char* batch, std::uint16_t length);
  PubItem* published(std::uint16_t flow_id);
  void append_control(std::uint16_t flow_id, std::uint32_t sequence);

  TcpSocket m_socket;
  int m_connect_error = 0;
  QvexClientSession* m_owner;
  ChannelReactor* m_channel_reactor;
  std::int32_t m_recv_pending = 0;
  char* m_recv_buffer = nullptr;
  QvexFlow* m_pre_recv_flow;
  Map m_published;
  LinkedList m_pub_items;
  // Where every send round begins (m_send_mutex): the entry whose reader
  // holds a rest, above all the unsent tail of a package already partly on
  // the wire, so that nothing else goes on the socket before it.
  LinkedList::Node* m_write_cursor = nullptr;
  // Guards the subscribed map and list: owners subscribe from other threads.
  std::mutex m_sub_mutex;
  Map m_subscribed;
  LinkedList m_sub_items;
  std::unique_ptr<QvexFlow> m_control_flow;
  std::unique_ptr<QvexFlow> m_staging_flow;
  std::atomic<std::uint64_t> m_last_send_us;
  // Guards the senders (readers, write cursor, scramble buffers) and the
  // socket's opening and closing: the reactor sends, and so does a writer's
  // thread through send_now.
  std::mutex m_send_mutex;
  std::atomic<std::uint64_t> m_sends_left{0};
  // The reason a writer's send failed with on this connection (0: none). The
  // send took the socket's error: the reactor, left to read the closed end,
  // reports this instead of a close by the peer.
  std::atomic<int> m_writer_failure{0};
  std::atomic<std::uint64_t> m_last_recv_us{0};
  std::atomic<std::uint64_t> m_idle_limit_us{kDefaultIdleLimitUs};
  ReceiveBacklog* m_backlog = nullptr;
  ChannelInformer m_informer;
  ChannelCall m_call;
};

}  // namespace KirvBase
