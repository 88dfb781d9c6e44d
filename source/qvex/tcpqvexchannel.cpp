#include "tcpqvexchannel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kirv_assert.h"
#include "kirv_clock.h"
#include "sockopts.h"
#include "tcpqvexsession.h"

namespace KirvBase {

namespace {
// Targeted at the channel's own handler; never reach Reactor::handle_event.
constexpr int kDisconnectEvent = EVENT_USER_BASE - 1;
constexpr int kSendSubscriptionsEvent = EVENT_USER_BASE - 5;

template <typename Item>
Item* item_of(LinkedList::Node* node) {
  return static_cast<Item*>(node->item);
}

// Walks the whole packages in [data, data + length) to the one holding byte
// `offset`; returns its start.
std::uint16_t package_start(const char* data, std::uint16_t length, std::uint16_t offset) {
  std::uint16_t at = 0;
  while (at + wire::kHeaderSize <= length) {
    const std::uint32_t size = wire::kHeaderSize + wire::body_length(data + at);
    if (at + size > offset) return at;
    at = static_cast<std::uint16_t>(at + size);
  }
  return at;
}
}  // namespace

// ---------------------------------------------------------------- BatchReader

BatchReader::BatchReader(CachedFlow* flow, ChannelInformer* informer, FlowObserver* observer)
    : m_reader(flow, informer, observer) {
  // A batch that the socket did not take is handed out again later, and the
  // item held for the next batch lies in a later segment or flow: neither may
  // be reused or freed until the batch is done.
  m_reader.set_retain(true);
}

const char* BatchReader::next_batch(std::uint16_t& max) {
  if (m_batch_sent < m_batch_length) {
    const char* rest = m_batch + m_batch_sent;
    max = static_cast<std::uint16_t>(m_batch_length - m_batch_sent);
    m_batch_sent = m_batch_length;
    return rest;
  }
  // The last batch went out whole (or into the scramble buffer): its
  // segment may be reused. The held item lies where the reader stands.
  m_reader.release_items();
  if (m_has_held) {
    m_has_held = false;
    m_batch = m_held.data;
    m_batch_length = m_batch_sent = m_held.length;
    max = m_batch_length;
    return m_batch;
  }
  FlowItem* item = m_reader.next();
  if (item == nullptr) {
    max = 0;
    return nullptr;
  }
  m_batch = item->data;
  std::uint32_t length = item->length;
  while (length < max) {
    item = m_reader.next();
    if (item == nullptr) break;
    if (item->data != m_batch + length || length + item->length > max) {
      m_held = *item;
      m_has_held = true;
      break;
    }
    length += item->length;
  }
  m_batch_length = m_batch_sent = static_cast<std::uint16_t>(length);
  max = m_batch_length;
  return m_batch;
}

void BatchReader::take_back(std::uint16_t bytes) {
  KIRV_ASSERT(bytes <= m_batch_sent);
  m_batch_sent = static_cast<std::uint16_t>(m_batch_sent - bytes);
}

void BatchReader::clear() {
  m_reader.release_items();
  m_batch = nullptr;
  m_batch_length = m_batch_sent = 0;
  m_scrambled_length = m_scrambled_sent = 0;
  m_has_held = false;
}

bool BatchReader::seek(const int& sequence) { return m_reader.seek(sequence); }

bool BatchReader::has_rest() const {
  return m_scrambled_sent < m_scrambled_length || m_batch_sent < m_batch_length || m_has_held;
}

bool BatchReader::has_output() { return has_rest() || !m_reader.at_end(); }

std::uint16_t BatchReader::partial_package_rest() const {
  if (m_batch_sent >= m_batch_length) return 0;
  const std::uint16_t start = package_start(m_batch, m_batch_length, m_batch_sent);
  if (start == m_batch_sent) return 0;
  const std::uint32_t end = start + wire::kHeaderSize + wire::body_length(m_batch + start);
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(end, m_batch_length) - m_batch_sent);
}

int BatchReader::first_unsent_sequence() {
  if (m_scrambled_sent < m_scrambled_length) {
    const std::uint16_t at = package_start(m_scramble_buffer, m_scrambled_length, m_scrambled_sent);
    return static_cast<int>(wire::sequence(m_scramble_buffer + at));
  }
  if (m_batch_sent < m_batch_length) {
    const std::uint16_t at = package_start(m_batch, m_batch_length, m_batch_sent);
    return static_cast<int>(wire::sequence(m_batch + at));
  }
  if (m_has_held) return static_cast<int>(wire::sequence(m_held.data));
  // Nothing taken is pending: the reader's next package, if it comes.
  return m_reader.sequence() + 1;
}

// ------------------------------------------------------ TcpQvexClientChannel

int TcpQvexClientChannel::ChannelCall::handle_event(const int& code, void* arg) {
  if (code == kSendSubscriptionsEvent) {
    // The connection may have ended meanwhile: the next one sends them.
    if (m_channel->is_connected()) m_channel->send_subscriptions();
    return 0;
  }
  return m_channel->disconnect_here(*static_cast<const int*>(arg));
}

TcpQvexClientChannel::TcpQvexClientChannel(ChannelReactor* reactor, QvexClientSession* owner)
    : QvexChannel(reactor),
      m_owner(owner),
      m_channel_reactor(reactor),
      m_published(hash_flow_id, compare_flow_id, 53, 0, 0, 0, nullptr),
      m_subscribed(hash_flow_id, compare_flow_id, 53, 0, 0, 0, nullptr),
      m_control_flow(std::make_unique<QvexFlow>(kQvexControlFlow, 6152, 6152, nullptr, nullptr, 0, false, nullptr)),
      m_staging_flow(std::make_unique<QvexFlow>(kQvexStagingFlow, 6160, 6160, nullptr, nullptr, 0, false, nullptr)),
      m_last_send_us(now_us()),
      m_informer(reactor, this),
      m_call(this) {
  m_pre_recv_flow = m_staging_flow.get();
  publish(m_control_flow.get(), nullptr, new BatchReader(m_control_flow.get(), &m_informer, nullptr));
}

TcpQvexClientChannel::~TcpQvexClientChannel() {
  disconnect(kDisconnectLocal);
  {
    std::lock_guard<std::mutex> lock(m_sub_mutex);
    for (LinkedList::Node* n = m_sub_items.head(); n != nullptr; n = n->next) delete item_of<SubItem>(n);
    m_sub_items.clear();
  }
  for (LinkedList::Node* n = m_pub_items.head(); n != nullptr; n = n->next) {
    PubItem* item = item_of<PubItem>(n);
    delete item->reader;
    delete item;
  }
  m_pub_items.clear();
}

TcpQvexClientChannel::PubItem* TcpQvexClientChannel::published(std::uint16_t flow_id) {
  Map::Node* node = m_published.find_node(flow_id);
  return node != nullptr ? static_cast<PubItem*>(node->value) : nullptr;
}

QvexFlow* TcpQvexClientChannel::subscribed_flow(std::uint16_t flow_id) {
  std::lock_guard<std::mutex> lock(m_sub_mutex);
  Map::Node* node = m_subscribed.find_node(flow_id);
  return node != nullptr ? static_cast<SubItem*>(node->value)->flow : nullptr;
}

bool TcpQvexClientChannel::connect(const char* host, const int& port) {
  bool ok = host != nullptr && port >= 1 && port <= 65535;
  m_connect_error = ok ? 0 : EINVAL;
  {
    std::lock_guard<std::mutex> lock(m_send_mutex);
    m_writer_failure.store(0, std::memory_order_relaxed);
    if (ok) {
      m_socket.create();
      ok = m_socket.connect(host, static_cast<std::uint16_t>(port));
      m_connect_error = m_socket.connect_error();
    }
    // A blocking socket would stall the reactor; one without dead-peer
    // detection could hang for ever on a vanished front: neither is a
    // connection to work with.
    ok = ok && m_socket.set_blocking(false);
    ok = ok && platform::set_dead_peer_detection(m_socket.handle());
    if (!ok) m_socket.close();
  }
  if (ok) {
    m_last_recv_us.store(now_us(), std::memory_order_relaxed);
    // Refused only by a reactor whose loop has ended: nothing would ever
    // serve the channel.
    ok = m_channel_reactor->add_channel(this);
  }
  if (!ok) {
    {
      std::lock_guard<std::mutex> lock(m_send_mutex);
      m_socket.close();
    }
    // Connected, then not kept: the socket or the reactor could not take it.
    if (m_connect_error == 0) m_connect_error = EIO;
    if (m_owner != nullptr) m_owner->on_connect_failed();
    return false;
  }
  return true;
}

void TcpQvexClientChannel::on_attached() {
  if (m_owner != nullptr) m_owner->on_connected();
}

int TcpQvexClientChannel::disconnect(const int& reason) {
  int arg = reason;
  m_channel_reactor->call(kDisconnectEvent, &arg, &m_call);
  return reason;
}

int TcpQvexClientChannel::disconnect_here(const int& reason) {
  if (!is_connected()) return reason;
  m_channel_reactor->remove_channel(this);
  PubItem* pub = published(kQvexDialogFlow);
  int first = 0;
  {
    // No writer's thread sends from here on: it finds the socket closed.
    std::lock_guard<std::mutex> lock(m_send_mutex);
    m_socket.close();
    if (pub != nullptr)
      first = pub->reader != nullptr ? pub->reader->first_unsent_sequence() : pub->flow->start_sequence() + 1;
  }
  if (m_owner != nullptr) m_owner->on_disconnected(reason);

  if (pub != nullptr) {
    // Readers and writers move on to the successor, numbered from 1 again.
    // Linking it waits for a package being written into the old flow, so the
    // report below counts every package that will never be sent.
    QvexFlow* old = pub->flow;
    old->add_user();  // valid through the report
    QvexFlow* successor = old->create_successor();
    {
      std::lock_guard<std::mutex> lock(m_send_mutex);
      pub->flow = successor;
    }
    report_dropped(old, first);
    old->remove_user();
  }
  {
    std::lock_guard<std::mutex> lock(m_sub_mutex);
    if (Map::Node* node = m_subscribed.find_node(kQvexDialogFlow)) {
      auto* sub = static_cast<SubItem*>(node->value);
      sub->flow = sub->flow->create_successor();
    }
    for (LinkedList::Node* n = m_sub_items.head(); n != nullptr; n = n->next) item_of<SubItem>(n)->subscribe_sent_us = 0;
  }

  m_recv_pending = 0;
  m_recv_buffer = nullptr;
  m_pre_recv_flow = m_staging_flow.get();
  std::lock_guard<std::mutex> lock(m_send_mutex);
  m_control_flow->reset(0);
  m_staging_flow->reset(0);

  for (LinkedList::Node* n = m_pub_items.head(); n != nullptr; n = n->next) {
    PubItem* item = item_of<PubItem>(n);
    if (item->flow == m_control_flow.get()) {
      KIRV_ASSERT(item->reader != nullptr);
      item->reader->clear();
      item->reader->seek(0);
    } else {
      delete item->reader;
      item->reader = nullptr;
    }
  }
  m_write_cursor = nullptr;
  return reason;
}

void TcpQvexClientChannel::report_dropped(QvexFlow* flow, int first) {
  if (m_owner == nullptr) return;
  const int last = flow->count();
  if (first > last) return;
  DroppedPackages dropped{flow, first, last};
  m_owner->on_notify(kNotifyPackagesDropped, &dropped);
}

void TcpQvexClientChannel::publish(QvexFlow* flow, FlowObserver* observer, BatchReader* reader) {
  if (published(flow->flow_id()) != nullptr) {
    delete reader;
    return;
  }
  auto* item = new PubItem{flow, observer, reader};
  m_pub_items.push_back(item);
  m_published.insert(flow->flow_id(), item);
}

void TcpQvexClientChannel::subscribe(QvexFlow* flow) { subscribe(flow, false); }

void TcpQvexClientChannel::resubscribe(QvexFlow* flow) { subscribe(flow, true); }

void TcpQvexClientChannel::subscribe(QvexFlow* flow, bool again) {
  // An owner holds the first flow of a dialog chain; what arrives goes to
  // the newest, the one this connection numbers afresh.
  auto* newest = static_cast<QvexFlow*>(flow->last_in_chain());
  {
    std::lock_guard<std::mutex> lock(m_sub_mutex);
    if (Map::Node* node = m_subscribed.find_node(flow->flow_id())) {
      auto* sub = static_cast<SubItem*>(node->value);
      // Asked for already on this connection from where the flow stands: a
      // peer that rewinds would send again what is held or on its way.
      if (!again && sub->flow == newest && sub->subscribe_sent_us != 0 &&
          sub->sent_start == newest->start_sequence() && newest->count() >= sub->sent_count)
        return;
      sub->flow = newest;
      sub->subscribe_sent_us = 0;
    } else {
      auto* item = new SubItem{newest, 0, 0, 0};
      m_sub_items.push_back(item);
      m_subscribed.insert(flow->flow_id(), item);
    }
  }
  // Made while connected (an owner subscribes its return flows once the
  // login is answered): it goes out now, not at the subscribe timer's next
  // tick. A connection made later sends it when it stands. The event finds
  // the channel: its session ends it by a call on the reactor's thread,
  // which comes after the events queued before.
  bool connected;
  {
    std::lock_guard<std::mutex> lock(m_send_mutex);
    connected = is_connected();
  }
  if (connected) m_channel_reactor->post_event(kSendSubscriptionsEvent, nullptr, nullptr, &m_call);
}

void TcpQvexClientChannel::append_control(std::uint16_t flow_id, std::uint32_t sequence) {
  char* p = m_control_flow->reserve(wire::kHeaderSize);
  wire::write_header(p, 0, flow_id, sequence);
  m_control_flow->commit(wire::kHeaderSize);
}

void TcpQvexClientChannel::send_heartbeat() {
  const std::uint64_t now = now_us();
  const std::uint64_t last = m_last_send_us.load(std::memory_order_relaxed);
  if (now >= last + kHeartbeatIdleUs || now < last) append_control(0, 0);
}

void TcpQvexClientChannel::send_subscriptions() {
  std::lock_guard<std::mutex> lock(m_sub_mutex);
  for (LinkedList::Node* n = m_sub_items.head(); n != nullptr; n = n->next) {
    SubItem* sub = item_of<SubItem>(n);
    if (sub->subscribe_sent_us != 0) continue;
    sub->sent_start = sub->flow->start_sequence();
    sub->sent_count = sub->flow->count();
    append_control(sub->flow->flow_id(), static_cast<std::uint32_t>(sub->sent_count));
    sub->subscribe_sent_us = std::max<std::uint64_t>(now_us(), 1);
  }
}

void TcpQvexClientChannel::set_backlog(ReceiveBacklog* backlog) {
  m_backlog = backlog;
  if (m_backlog != nullptr) m_backlog->set_wake(m_channel_reactor);
}

bool TcpQvexClientChannel::receiving_held() {
  if (m_backlog == nullptr) return false;
  const bool was_held = m_backlog->holding();
  const bool held = m_backlog->hold();
  // Nothing is read meanwhile: the idle limit counts from when reading
  // resumes, not from the last pass that found the backlog full (the
  // reactor may have slept long since).
  if (held || was_held) m_last_recv_us.store(now_us(), std::memory_order_relaxed);
  return held;
}

void TcpQvexClientChannel::forget(QvexFlow* flow) {
  if (m_pre_recv_flow != flow) return;
  // A package begun in it goes on in the staging flow.
  char* fresh = m_staging_flow->reserve(kRecvReserveSize);
  if (m_recv_pending > 0 && m_recv_buffer != nullptr)
    std::memcpy(fresh, m_recv_buffer, static_cast<std::size_t>(m_recv_pending));
  m_recv_buffer = fresh;
  m_pre_recv_flow = m_staging_flow.get();
}

bool TcpQvexClientChannel::silent_for(std::uint64_t limit_us) const {
  const std::uint64_t now = now_us();
  const std::uint64_t last = m_last_recv_us.load(std::memory_order_relaxed);
  return now >= last && now - last >= limit_us;
}

int TcpQvexClientChannel::check_idle() {
  const std::uint64_t limit = idle_limit_us();
  if (limit == 0 || !is_connected()) return 0;
  // A full backlog stops the reading at the next pass: the silence is ours.
  if (m_backlog != nullptr && (m_backlog->holding() || m_backlog->full())) return 0;
  if (!silent_for(limit)) return 0;
  // The timer runs before the pass that reads the socket: a reactor held
  // up past the limit finds the peer's bytes waiting unread. Whatever
  // arrived is read first; only a peer that sent nothing is silent.
  if (const int result = read(); result < 0 || !is_connected()) return result;
  if (!silent_for(limit)) return 0;
  return disconnect_here(kDisconnectIdle);
}

bool TcpQvexClientChannel::has_pending_output() {
  std::lock_guard<std::mutex> lock(m_send_mutex);
  return pending_output_locked();
}

bool TcpQvexClientChannel::pending_output_locked() {
  for (LinkedList::Node* n = m_pub_items.head(); n != nullptr; n = n->next) {
    BatchReader* reader = item_of<PubItem>(n)->reader;
    if (reader != nullptr && reader->has_output()) return true;
  }
  return false;
}

void TcpQvexClientChannel::get_fds(SOCKET& read_fd, SOCKET& write_fd) {
  const SOCKET fd = m_socket.handle();
  read_fd = fd == NO_SOCKET || receiving_held() ? NO_SOCKET : fd;
  write_fd = NO_SOCKET;
  // The reactor never waits for a writer's thread that is sending: that
  // thread wakes the reactor when it is done, should anything be left.
  if (fd == NO_SOCKET || !m_send_mutex.try_lock()) return;
  std::lock_guard<std::mutex> lock(m_send_mutex, std::adopt_lock);
  if (pending_output_locked()) write_fd = fd;
}

// ---------------------------------------------------------------- receiving

int TcpQvexClientChannel::read() {
  for (int pass = 0; pass < kPasses; ++pass) {
    if (m_recv_pending == 0 || m_recv_buffer == nullptr) {
      m_recv_pending = 0;
      m_recv_buffer = m_pre_recv_flow->reserve(kRecvReserveSize);
    }
    const int n = m_socket.recv(m_recv_buffer + m_recv_pending, wire::kMaxPackage - m_recv_pending);
    if (n < 0) {
      if (BaseSocket::would_block()) return 0;
      return disconnect_here(kDisconnectRecvFailed);
    }
    if (n == 0) {
      const int failed = m_writer_failure.exchange(0, std::memory_order_relaxed);
      return disconnect_here(failed != 0 ? failed : kDisconnectPeerClosed);
    }
    m_last_recv_us.store(now_us(), std::memory_order_relaxed);
    m_recv_pending += n;
    const int result = consume();
    if (result < 0) return result;
    if (m_backlog != nullptr && m_backlog->full()) return 0;
  }
  return 0;
}

int TcpQvexClientChannel::consume() {
  bool consumed = false;
  while (m_recv_pending > 0) {
    const char* p = m_recv_buffer;
    if (m_recv_pending >= wire::kHeaderSize && wire::body_length(p) > wire::kMaxBody) {
      // It could never fit the receive buffer: refuse it now.
      const std::uint16_t flow = wire::flow_id(p) & ~wire::kScrambledBit;
      return disconnect_here(subscribed_flow(flow) == nullptr ? kDisconnectUnknownFlow : kDisconnectBadLength);
    }
    if (m_recv_pending < wire::kHeaderSize || m_recv_pending < wire::kHeaderSize + wire::body_length(p)) {
      if (consumed) {
        char* fresh = m_pre_recv_flow->reserve(kRecvReserveSize);
        if (fresh != m_recv_buffer) std::memmove(fresh, m_recv_buffer, static_cast<std::size_t>(m_recv_pending));
        m_recv_buffer = fresh;
      }
      return 0;
    }
    const std::uint16_t body = wire::body_length(p);
    std::uint16_t flow = wire::flow_id(p);
    if (flow & wire::kScrambledBit) {
      flow = static_cast<std::uint16_t>(flow & ~wire::kScrambledBit);
      wire::store16(m_recv_buffer + 2, flow);
      wire::unscramble(m_recv_buffer + wire::kHeaderSize, body, wire::sequence(p));
      set_scramble(true);
    }
    if (body == 0) {
      const int result = on_control(p);
      if (result < 0) return result;
      m_recv_pending -= wire::kHeaderSize;
      std::memmove(m_recv_buffer, m_recv_buffer + wire::kHeaderSize, static_cast<std::size_t>(m_recv_pending));
      consumed = true;
      continue;
    }

    QvexFlow* target = subscribed_flow(flow);
    if (target == nullptr) return disconnect_here(kDisconnectUnknownFlow);
    if (static_cast<std::int64_t>(wire::sequence(p)) != static_cast<std::int64_t>(target->count()) + 1)
      return disconnect_here(kDisconnectSequenceGap);
    if (const int fault = wire::check_tree(p + wire::kHeaderSize, body); fault != 0) return disconnect_here(fault);

    if (target != m_pre_recv_flow) {
      m_pre_recv_flow = target;
      char* fresh = target->reserve(kRecvReserveSize);
      std::memcpy(fresh, m_recv_buffer, static_cast<std::size_t>(m_recv_pending));
      m_recv_buffer = fresh;
    }
    const std::uint16_t size = static_cast<std::uint16_t>(wire::kHeaderSize + body);
    target->commit(size);
    if (m_backlog != nullptr) m_backlog->received(size);
    m_recv_pending -= size;
    m_recv_buffer += size;
    consumed = true;
  }
  return 0;
}

int TcpQvexClientChannel::on_control(const char* p) {
  const std::uint16_t flow = wire::flow_id(p);
  const std::uint32_t sequence = wire::sequence(p);
  if (flow == 0) return sequence == 0 ? 0 : disconnect_here(kDisconnectBadControl);
  PubItem* pub = published(flow);
  if (pub == nullptr || pub->flow == nullptr || static_cast<std::int64_t>(sequence) > pub->flow->count()) return 0;
  // A repeated subscription on a live connection is ignored: rewinding the
  // reader would send every request already sent a second time.
  {
    std::lock_guard<std::mutex> lock(m_send_mutex);
    if (pub->reader != nullptr) return 0;
    pub->reader = new BatchReader(pub->flow, &m_informer, pub->observer);
    pub->reader->seek(static_cast<int>(sequence));
  }
  m_informer.inform(true);
  return 0;
}

// ------------------------------------------------------------------ sending

int TcpQvexClientChannel::write() {
  int result = 0;
  {
    if (!m_send_mutex.try_lock()) return 0;  // a writer's thread is sending (see get_fds)
    std::lock_guard<std::mutex> lock(m_send_mutex, std::adopt_lock);
    if (!pending_output_locked()) return -2;
    result = send_round();
  }
  if (result != 0 && result != -1) disconnect_here(result);
  return 0;
}

bool TcpQvexClientChannel::send_now() {
  bool sent = false;
  if (m_send_mutex.try_lock()) {  // else the reactor is at it
    std::lock_guard<std::mutex> lock(m_send_mutex, std::adopt_lock);
    // A failure is the reactor's to report (its poll sees the socket end),
    // with the reason kept here: the send took the socket's error.
    const int result = is_connected() ? send_round() : -1;
    if (result != 0 && result != -1) m_writer_failure.store(result, std::memory_order_relaxed);
    sent = result == 0 && !pending_output_locked();
  }
  if (!sent) m_sends_left.fetch_add(1, std::memory_order_relaxed);
  return sent;
}

int TcpQvexClientChannel::send_round() {
  // Begins where the last round, on whichever thread, stopped: a package
  // partly on the wire is finished before any other flow sends a byte.
  LinkedList::Node* node = m_write_cursor != nullptr ? m_write_cursor : m_pub_items.head();
  for (int visited = 0; visited < m_pub_items.count() && node != nullptr; ++visited) {
    BatchReader* reader = item_of<PubItem>(node)->reader;
    if (reader != nullptr) {
      const int r = send_from(reader);
      if (r != 0 || reader->has_rest()) {
        m_write_cursor = node;
        return r != 0 ? r : -1;
      }
    }
    node = node->next != nullptr ? node->next : m_pub_items.head();
  }
  m_write_cursor = node;
  return 0;
}

int TcpQvexClientChannel::send_bytes(const char* data, std::uint16_t length, int& went) {
  went = m_socket.send(data, length);
  if (went < 0) return BaseSocket::would_block() ? -1 : kDisconnectSendFailed;
  if (went == 0) return kDisconnectSendZero;
  return 0;
}

std::uint16_t TcpQvexClientChannel::scramble_batch(BatchReader* reader, const char* batch, std::uint16_t length) {
  char* out = reader->scramble_buffer();
  std::uint16_t at = 0;
  while (at + wire::kHeaderSize <= length) {
    const std::uint16_t body = wire::body_length(batch + at);
    if (at + wire::kHeaderSize + body > length) break;
    wire::write_header(out + at, body, wire::flow_id(batch + at) | wire::kScrambledBit, wire::sequence(batch + at));
    wire::scramble(batch + at + wire::kHeaderSize, out + at + wire::kHeaderSize, body, wire::sequence(batch + at));
    at = static_cast<std::uint16_t>(at + wire::kHeaderSize + body);
  }
  reader->take_back(static_cast<std::uint16_t>(length - at));
  return at;
}

int TcpQvexClientChannel::send_from(BatchReader* reader) {
  KIRV_ASSERT(reader != nullptr);
  for (int pass = 0; pass < kPasses; ++pass) {
    int went = 0;
    if (reader->scrambled_sent() < reader->scrambled_length()) {
      const std::uint16_t rest = static_cast<std::uint16_t>(reader->scrambled_length() - reader->scrambled_sent());
      if (const int r = send_bytes(reader->scramble_buffer() + reader->scrambled_sent(), rest, went); r != 0) return r;
      reader->scrambled_went(static_cast<std::uint16_t>(went));
      continue;
    }
    // A package whose header went out plain is finished plain, whatever the
    // scramble flag says now.
    const std::uint16_t partial = reader->partial_package_rest();
    std::uint16_t length = partial != 0 ? partial : wire::kMaxPackage;
    const char* batch = reader->next_batch(length);
    if (batch == nullptr) break;
    if (partial == 0 && scramble()) {
      const std::uint16_t scrambled = scramble_batch(reader, batch, length);
      if (scrambled == 0) break;
      reader->set_scrambled(scrambled);
      if (const int r = send_bytes(reader->scramble_buffer(), scrambled, went); r != 0) return r;
      reader->scrambled_went(static_cast<std::uint16_t>(went));
      continue;
    }
    if (partial != 0 && partial < length) {
      reader->take_back(static_cast<std::uint16_t>(length - partial));
      length = partial;
    }
    if (const int r = send_bytes(batch, length, went); r != 0) {
      reader->take_back(length);
      return r;
    }
    if (went < length) reader->take_back(static_cast<std::uint16_t>(length - went));
  }
  m_last_send_us.store(now_us(), std::memory_order_relaxed);
  return 0;
}

}  // namespace KirvBase
