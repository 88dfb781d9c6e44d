#include "tradefront.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <set>
#include <stdexcept>

#include "error_message_table.h"
#include "frontkinds.h"
#include "kirv_clock.h"
#include "kirv_socket.h"
#include "os_memory.h"
#include "os_socket.h"
#include "qvexpackets.h"
#include "qvex_packages.h"
#include "qvexwire.h"
#include "recordcopy.h"
#include "testclient.h"

namespace KirvTest {

using namespace KirvBase;

namespace {

constexpr std::uint64_t kHeartbeatUs = 1'000'000;
constexpr std::size_t kOutHigh = 256 * 1024;  // stop pulling from flows above this
constexpr int kDialogSegment = 256 * 1024;

// The trading system's text of an error (GBK), from the error table the
// client libraries carry; an id the table lacks gets the bare prefix.
QvexRspInfoField rsp_info(int id) {
  QvexRspInfoField info{};
  info.ErrorID = id;
  const KIRVJQAPI::ErrorMessageTable* table = KIRVJQAPI::GetErrorMessageTable();
  const auto entry = table->find(static_cast<std::uint32_t>(id));
  const char* text = "ZORVI:";
  if (entry != table->end())
    if (const auto chinese = entry->second.find('0'); chinese != entry->second.end()) text = chinese->second;
  put_text(info.ErrorMsg, text);
  return info;
}

// Leaves of a received package (already checked by check_tree).
struct Leaves {
  int n = 0;
  std::uint16_t tid[4]{};
  const char* data[4]{};
  std::uint16_t size[4]{};
};

Leaves leaves_of(const char* package) {
  Leaves out;
  const char* root = package + 8;
  const std::uint32_t end = wire::load16(root + 6);
  std::uint32_t at = 0;
  while (at + 8 <= end && out.n < 4) {
    const char* child = root + 8 + at;
    const std::uint16_t len = wire::load16(child + 6);
    out.tid[out.n] = wire::load16(child + 2);
    out.data[out.n] = child + 8;
    out.size[out.n] = len;
    ++out.n;
    at += 8u + len;
  }
  return out;
}

// Copies leaf i into rec (zeroed first); false when it is missing or short.
template <class T>
bool leaf(const Leaves& l, int i, T& rec) {
  std::memset(&rec, 0, sizeof rec);
  if (i >= l.n || l.size[i] < sizeof(T)) return false;
  std::memcpy(&rec, l.data[i], sizeof(T));
  return true;
}

void now_time(char (&out)[9]) {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  const unsigned h = static_cast<unsigned>(tm.tm_hour) % 24, m = static_cast<unsigned>(tm.tm_min) % 60,
                 s = static_cast<unsigned>(tm.tm_sec) % 61;
  out[0] = static_cast<char>('0' + h / 10);
  out[1] = static_cast<char>('0' + h % 10);
  out[2] = ':';
  out[3] = static_cast<char>('0' + m / 10);
  out[4] = static_cast<char>('0' + m % 10);
  out[5] = ':';
  out[6] = static_cast<char>('0' + s / 10);
  out[7] = static_cast<char>('0' + s % 10);
  out[8] = '\0';
}

// The TID in hex and, for a known package, its name in brackets.
std::string tid_text(std::uint16_t tid) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%04x", tid);
  const char* name = pkg::package_name(tid);
  return name ? std::string(b) + " (" + name + ")" : std::string(b);
}

// Request package TID -> its leaf record, for the request id of a refusal.
struct RequestKind {
  std::uint16_t tid;
  const QvexFieldDescriptor* desc;
};
const RequestKind kRequestKinds[] = {
    {pkg::kReqConnectionInfo, &QvexConnectionInfoField::m_descriptor},
    {pkg::kReqUserLogin, &QvexReqUserLoginField::m_descriptor},
    {pkg::kReqUserLogout, &QvexUserLogoutField::m_descriptor},
    {pkg::kReqUserPasswordUpdate, &QvexUserPasswordUpdateField::m_descriptor},
    {pkg::kReqInputDeviceSerial, &QvexReqInputDeviceSerialField::m_descriptor},
    {pkg::kReqInputOrder, &QvexInputOrderField::m_descriptor},
    {pkg::kReqInputOrderAction, &QvexInputOrderActionField::m_descriptor},
    {pkg::kReqInputExercise, &QvexInputExerciseField::m_descriptor},
    {pkg::kReqInputExerciseAction, &QvexInputExerciseActionField::m_descriptor},
    {pkg::kReqInputLock, &QvexInputLockField::m_descriptor},
    {pkg::kReqInputLockAction, &QvexInputLockActionField::m_descriptor},
    {pkg::kReqInputCombOrder, &QvexInputCombOrderField::m_descriptor},
    {pkg::kReqInputCombOrderAction, &QvexInputCombOrderActionField::m_descriptor},
    {pkg::kReqInputCondOrder, &QvexInputCondOrderField::m_descriptor},
    {pkg::kReqInputCondOrderAction, &QvexInputCondOrderActionField::m_descriptor},
    {pkg::kReqInputCombExercise, &QvexInputCombExerciseField::m_descriptor},
    {pkg::kReqInputCombExerciseAction, &QvexInputCombExerciseActionField::m_descriptor},
    {pkg::kReqInquiryMaxLockVolume, &QvexReqInquiryMaxLockVolumeField::m_descriptor},
    {pkg::kReqInquiryMaxCoverVolume, &QvexReqInquiryMaxCoverVolumeField::m_descriptor},
    {pkg::kReqInquirySplitCombMarginDifference, &QvexReqInquirySplitCombMarginDifferenceField::m_descriptor},
    {pkg::kReqInputTransferFund, &QvexInputTransferFundField::m_descriptor},
    {pkg::kReqInputTransferStockPosition, &QvexInputTransferStockPositionField::m_descriptor},
    {pkg::kReqInquiryJZFund, &QvexReqInquiryJZFundField::m_descriptor},
    {pkg::kReqInquiryBankAccountFund, &QvexReqInquiryBankAccountFundField::m_descriptor},
    {pkg::kReqInquiryStockPosition, &QvexReqInquiryStockPositionField::m_descriptor},
};

const QvexFieldDescriptor* request_desc(std::uint16_t tid) {
  for (const RequestKind& k : kRequestKinds)
    if (k.tid == tid) return k.desc;
  return nullptr;
}

// Inquiries: request -> answer record.
struct InquiryKind {
  std::uint16_t tid;
  std::uint16_t rsp_tid;
  const QvexFieldDescriptor* req;
  const QvexFieldDescriptor* rsp;
};
const InquiryKind kInquiries[] = {
    {pkg::kReqInquiryMaxLockVolume, pkg::kRspInquiryMaxLockVolume, &QvexReqInquiryMaxLockVolumeField::m_descriptor,
     &QvexRspInquiryMaxLockVolumeField::m_descriptor},
    {pkg::kReqInquiryMaxCoverVolume, pkg::kRspInquiryMaxCoverVolume, &QvexReqInquiryMaxCoverVolumeField::m_descriptor,
     &QvexRspInquiryMaxCoverVolumeField::m_descriptor},
    {pkg::kReqInquirySplitCombMarginDifference, pkg::kRspInquirySplitCombMarginDifference,
     &QvexReqInquirySplitCombMarginDifferenceField::m_descriptor,
     &QvexRspInquirySplitCombMarginDifferenceField::m_descriptor},
    {pkg::kReqInquiryJZFund, pkg::kRspInquiryJZFund, &QvexReqInquiryJZFundField::m_descriptor,
     &QvexRspInquiryJZFundField::m_descriptor},
    {pkg::kReqInquiryBankAccountFund, pkg::kRspInquiryBankAccountFund,
     &QvexReqInquiryBankAccountFundField::m_descriptor, &QvexRspInquiryBankAccountFundField::m_descriptor},
    {pkg::kReqInquiryStockPosition, pkg::kRspInquiryStockPosition, &QvexReqInquiryStockPositionField::m_descriptor,
     &QvexRspInquiryStockPositionField::m_descriptor},
};

constexpr std::uint16_t kLeafRspInfo = QvexRspInfoField::kTid;

// A leaf holding one record.
template <class Rec>
FrontFlow::Leaf leaf_of(const Rec& rec) {
  return {Rec::kTid, &rec, sizeof rec};
}
constexpr double kBankBalance = 1'000'000.0;

}  // namespace

bool parse_order_rule(const std::string& text, OrderRule& out) {
  const auto eq = text.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  OrderRule r;
  std::string match = text.substr(0, eq);
  std::string action = text.substr(eq + 1);
  if (const auto at = match.find('@'); at != std::string::npos) {
    const std::string price = match.substr(at + 1);
    char* end = nullptr;
    r.price = std::strtod(price.c_str(), &end);
    if (price.empty() || *end) return false;
    r.any_price = false;
    match.erase(at);
  }
  r.security = match == "*" ? std::string() : match;
  std::string arg;
  if (const auto colon = action.find(':'); colon != std::string::npos) {
    arg = action.substr(colon + 1);
    action.erase(colon);
  }
  int n = 0;
  if (!arg.empty()) {
    char* end = nullptr;
    const long v = std::strtol(arg.c_str(), &end, 10);
    if (*end || v <= 0 || v > 1'000'000) return false;
    n = static_cast<int>(v);
  }
  if (action == "accept" && arg.empty()) {
    r.action = OrderRule::Action::accept;
  } else if (action == "fill") {
    r.action = OrderRule::Action::fill;
    r.count = n ? n : 1;
  } else if (action == "partial" && n) {
    r.action = OrderRule::Action::partial;
    r.count = n;
  } else if (action == "reject") {
    r.action = OrderRule::Action::reject;
    r.error_id = n ? n : 12448;
  } else {
    return false;
  }
  out = r;
  return true;
}

// ---------------------------------------------------------------------------

class TradeFront::Listener : public Channel {
 public:
  Listener(TradeFront* front, std::uint16_t port, std::function<void(SOCKET)> on_accept)
      : Channel(&front->m_reactor), m_on_accept(std::move(on_accept)) {
    m_socket.create();
    // Listened to here, not through TcpSocket::listen, whose reading of the
    // addresses after it sets errno again.
    if (!m_socket.bind("127.0.0.1", port) || KirvBase::platform::listen_socket(m_socket.handle(), 64) != 0) {
      const int error = errno;
      throw std::runtime_error(cannot_listen("tradefront", port, error));
    }
    m_socket.read_addresses();
    m_socket.set_blocking(false);
  }
  int read() override {
    for (SOCKET fd = m_socket.accept(); fd != NO_SOCKET; fd = m_socket.accept()) m_on_accept(fd);
    return 0;
  }
  int write() override { return 0; }
  SOCKET get_socket() override { return m_socket.handle(); }
  void get_fds(SOCKET& r, SOCKET& w) override {
    r = m_socket.handle();
    w = NO_SOCKET;
  }
  std::uint16_t port() const { return static_cast<std::uint16_t>(m_socket.local_port()); }

 private:
  std::function<void(SOCKET)> m_on_accept;
  TcpSocket m_socket;
};

class TradeFront::Connection : public Channel {
 public:
  Connection(Engine* engine, ChannelReactor* reactor, SOCKET fd, int id, bool scramble)
      : Channel(reactor),
        m_engine(engine),
        m_id(id),
        m_scramble(scramble),
        m_dialog(kQvexDialogFlow, kDialogSegment, kDialogSegment, nullptr, nullptr, 0, true, nullptr),
        m_dialog_writer(&m_dialog, false) {
    m_socket.attach(fd);
    m_socket.set_blocking(false);
    m_out.reserve(64 * 1024);
    m_last_send_us = now_us();
  }

  int read() override;
  int write() override;
  SOCKET get_socket() override { return m_socket.handle(); }
  void get_fds(SOCKET& r, SOCKET& w) override;

  // Pulls packages from the subscribed flows into the output.
  void pump();
  // Raw bytes behind everything already queued.
  void queue_raw(const std::string& bytes) {
    m_out.insert(m_out.end(), bytes.begin(), bytes.end());
  }
  bool has_output() const { return m_out.size() > m_out_head; }
  bool quiet_since(std::uint64_t us) const { return !has_output() && m_last_send_us + us <= now_us(); }
  void shutdown_write() { KirvBase::platform::shutdown_send(m_socket.handle()); }
  void close_socket() { m_socket.close(); }

  Engine* m_engine;
  int m_id;
  TcpSocket m_socket;
  bool m_scramble;
  bool m_dead = false;
  bool m_closing = false;  // close once the output is out
  // Room for many pipelined requests per receive.
  char m_in[64 * 1024];
  std::size_t m_in_len = 0;
  std::vector<char> m_out;
  std::size_t m_out_head = 0;
  std::uint64_t m_last_send_us = 0;
  QvexFlow m_dialog;
  QvexFlowWriter m_dialog_writer;
  std::unique_ptr<CachedFlow::Iterator> m_dialog_it, m_private_it, m_public_it;
  std::uint32_t m_last_request = 0;
  int m_requests = 0;
  int m_sent_data = 0;
  bool m_logged_in = false;
  const FrontAccount* m_account = nullptr;
  std::string m_investor;
  int m_session = 0;
};

class TradeFront::Engine : public Handler {
 public:
  explicit Engine(TradeFront& front) : m_front(front), m_faults(front.m_options.faults) {}

  TradeFront& m_front;
  TradeState& state() { return *m_front.m_state; }
  const TradeFrontOptions& options() const { return m_front.m_options; }
  bool logging() const { return static_cast<bool>(m_front.m_options.log); }
  void log(const std::string& line) {
    if (m_front.m_options.log) m_front.m_options.log(line);
  }

  std::unique_ptr<Listener> m_listener;
  std::vector<std::unique_ptr<Connection>> m_connections;
  // Dropped connections: closed one to two timer ticks later.
  std::vector<std::unique_ptr<Connection>> m_retired, m_retired_earlier;
  Timer* m_timer = nullptr;
  Timer* m_delay_timer = nullptr;
  int m_next_id = 0;
  FrontFaults m_faults;
  std::vector<OrderRule> m_rules = m_front.m_options.rules;
  OrderRule m_default_rule = m_front.m_options.default_rule;
  std::string m_last_investor;
  std::set<std::string> m_flooded;
  struct Delayed {
    std::uint64_t due_us;
    int connection;
    std::string package;
  };
  std::deque<Delayed> m_delayed;

  void open_listener() {
    if (m_listener || m_faults.refuse) return;
    m_listener = std::make_unique<Listener>(&m_front, m_front.m_port, [this](SOCKET fd) { on_accept(fd); });
    m_front.m_port = m_listener->port();
    m_front.m_reactor.add_channel(m_listener.get());
  }
  void close_listener() {
    if (!m_listener) return;
    m_front.m_reactor.remove_channel(m_listener.get());
    m_listener.reset();
  }

  void on_accept(SOCKET fd) {
    ++m_front.m_accepted;
    auto c = std::make_unique<Connection>(this, &m_front.m_reactor, fd, ++m_next_id, options().scramble);
    log("conn " + std::to_string(c->m_id) + " accepted");
    // Subscribes to the client's request flow, numbered afresh per connection.
    c->queue_raw(control_package(kQvexDialogFlow, 0));
    m_front.m_reactor.add_channel(c.get());
    m_connections.push_back(std::move(c));
  }

  void drop(Connection& c, const char* why) {
    if (c.m_dead) return;
    c.m_dead = true;
    log("conn " + std::to_string(c.m_id) + " closed: " + why);
    m_front.m_reactor.remove_channel(&c);
    // A half-close sends FIN at once; the descriptor stays open a while so
    // that bytes still arriving do not turn it into a reset.
    c.shutdown_write();
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
      if (it->get() == &c) {
        m_retired.push_back(std::move(*it));
        m_connections.erase(it);
        break;
      }
    }
  }

  void drop_all() {
    while (!m_connections.empty()) drop(*m_connections.front(), "front going down");
  }

  bool handle_timer(Timer* timer) override {
    if (timer == m_delay_timer) {
      run_delayed();
      return true;
    }
    for (auto& c : m_retired_earlier) c->close_socket();
    m_retired_earlier = std::move(m_retired);
    m_retired.clear();
    if (!m_faults.silent) {
      for (auto& c : m_connections)
        if (c->quiet_since(kHeartbeatUs)) c->queue_raw(control_package(0, 0));
    }
    return true;
  }

  // The delay timer ticks each millisecond only while requests wait: an
  // idle front sleeps until a socket or its heartbeat timer wakes it.
  void run_delayed() {
    while (!m_delayed.empty() && m_delayed.front().due_us <= now_us()) {
      Delayed d = std::move(m_delayed.front());
      m_delayed.pop_front();
      for (auto& c : m_connections)
        if (c->m_id == d.connection) handle_request(*c, d.package.data());
    }
    m_delay_timer->set_active(!m_delayed.empty());
  }

  // --- sending ---
  // One package on the connection's dialog flow.
  void answer(Connection& c, std::uint16_t tid, std::initializer_list<FrontFlow::Leaf> leaves) {
    QvexNodeWriter* root = c.m_dialog_writer.begin_package(tid);
    for (const FrontFlow::Leaf& l : leaves) {
      char* p = root->add_node(l.tid, l.size);
      if (p) std::memcpy(p, l.data, l.size);
    }
    c.m_dialog_writer.end_package();
  }
  template <class Rec>
  void answer2(Connection& c, std::uint16_t tid, const Rec& rec, int error_id) {
    const QvexRspInfoField info = rsp_info(error_id);
    answer(c, tid, {{Rec::kTid, &rec, sizeof rec}, {kLeafRspInfo, &info, sizeof info}});
  }
  void gw_error(Connection& c, int error_id, int request_id) {
    QvexGwRspInfoField g{};
    const QvexRspInfoField info = rsp_info(error_id);
    g.ErrorID = error_id;
    std::memcpy(g.ErrorMsg, info.ErrorMsg, sizeof g.ErrorMsg);
    g.RequestID = request_id;
    answer(c, pkg::kRspError, {leaf_of(g)});
  }
  int private_error(const std::string& investor, std::uint16_t tid, std::uint16_t leaf_tid, const void* rec,
                    std::uint16_t size, int error_id) {
    const QvexRspInfoField info = rsp_info(error_id);
    return state().append_private(investor, tid, {{leaf_tid, rec, size}, {kLeafRspInfo, &info, sizeof info}});
  }
  template <class Rec>
  int private_error(const std::string& investor, std::uint16_t tid, const Rec& rec, int error_id) {
    return private_error(investor, tid, Rec::kTid, &rec, sizeof rec, error_id);
  }

  // --- receiving ---
  void on_package(Connection& c, const char* pkg) {
    if (m_faults.delay_ms > 0) {
      const std::size_t size = 8u + wire::body_length(pkg);
      m_delayed.push_back({now_us() + static_cast<std::uint64_t>(m_faults.delay_ms) * 1000, c.m_id,
                           std::string(pkg, size)});
      m_delay_timer->set_active(true);
      return;
    }
    handle_request(c, pkg);
  }

  void on_subscription(Connection& c, std::uint16_t flow, std::uint32_t seq) {
    if (logging())
      log("conn " + std::to_string(c.m_id) + " subscribes flow " + std::to_string(flow) + " after " +
          std::to_string(seq));
    CachedFlow* target = nullptr;
    std::unique_ptr<CachedFlow::Iterator>* slot = nullptr;
    if (flow == kQvexDialogFlow) {
      target = &c.m_dialog;
      slot = &c.m_dialog_it;
    } else if (flow == kQvexPrivateFlow || flow == kQvexPublicFlow) {
      if (!c.m_logged_in && !m_faults.stream_before_login) {
        log("conn " + std::to_string(c.m_id) + " flow " + std::to_string(flow) + " before login: ignored");
        return;
      }
      if (flow == kQvexPrivateFlow) {
        std::string investor = c.m_investor;
        if (investor.empty()) investor = !m_last_investor.empty() ? m_last_investor : options().accounts.front().investor;
        target = &state().private_flow(investor).flow();
        slot = &c.m_private_it;
      } else {
        target = &state().public_flow().flow();
        slot = &c.m_public_it;
      }
    } else {
      return;
    }
    if (static_cast<int>(seq) > target->count()) {
      log("conn " + std::to_string(c.m_id) + " subscription beyond the flow: ignored");
      return;
    }
    auto it = std::make_unique<CachedFlow::Iterator>(target, nullptr, nullptr);
    if (!it->seek(static_cast<int>(seq))) return;
    *slot = std::move(it);
  }

  void handle_request(Connection& c, const char* pkg) {
    const char* root = pkg + 8;
    const std::uint16_t tid = wire::load16(root + 2);
    const Leaves l = leaves_of(pkg);
    ++c.m_requests;
    if (logging())
      log("conn " + std::to_string(c.m_id) + " recv seq " + std::to_string(wire::sequence(pkg)) + " tid " +
          tid_text(tid) + " leaves " + std::to_string(l.n));
    if (tid == pkg::kReqUserLogin) return on_login(c, l);
    if (tid == pkg::kReqConnectionInfo) return on_connection_info(c, l);
    const QvexFieldDescriptor* desc = request_desc(tid);
    const bool full = desc && l.n >= 1 && l.size[0] >= desc->m_size;
    const int request_id = full ? get_int(*desc, l.data[0], "RequestID") : 0;
    if (!c.m_logged_in) return gw_error(c, 16416, request_id);
    if (!desc) return gw_error(c, 16400, 0);
    if (!full) return gw_error(c, 13312, 0);
    switch (tid) {
      case pkg::kReqUserLogout: return on_logout(c, l);
      case pkg::kReqUserPasswordUpdate: return on_password(c, l);
      case pkg::kReqInputDeviceSerial: return on_device_serial(c, l);
      case pkg::kReqInputOrder: return on_order(c, l);
      case pkg::kReqInputOrderAction: return on_cancel(c, l);
      case pkg::kReqInputTransferFund: return on_transfer_fund(c, l);
      case pkg::kReqInputTransferStockPosition: return on_transfer_stock(c, l);
      default: break;
    }
    for (const OtherKind& k : kOtherKinds) {
      if (tid == k.insert_tid) return on_other_insert(c, k, l);
      if (tid == k.action_tid) return on_other_action(c, k, l);
    }
    for (const InquiryKind& k : kInquiries)
      if (tid == k.tid) return on_inquiry(c, k, l);
    gw_error(c, 16400, request_id);
  }

  // --- the requests ---
  void on_login(Connection& c, const Leaves& l) {
    QvexReqUserLoginField req;
    if (!leaf(l, 0, req)) return gw_error(c, 13312, 0);
    QvexRspUserLoginField rsp{};
    now_time(rsp.LoginTime);
    std::memcpy(rsp.LogInAccount, req.LogInAccount, sizeof rsp.LogInAccount - 1);
    rsp.LogInAccountType = req.LogInAccountType;
    put_text(rsp.SystemName, "Orvanta loopback front");
    rsp.FrontID = options().front_id;
    put_text(rsp.TradingDay, state().trading_day());
    rsp.RequestID = req.RequestID;
    const FrontAccount* account = state().find_account(text_of(req.LogInAccount));
    int error = 0;
    // An unknown account gets the same answer as a wrong password, so the
    // front tells nobody which accounts exist.
    if (!account || account->password != text_of(req.Password)) error = 12400;
    else if (c.m_logged_in && c.m_account != account) error = 16713;
    if (logging())
      log("conn " + std::to_string(c.m_id) + " login account=" + std::string(text_of(req.LogInAccount)) +
          (error ? " refused " + std::to_string(error) : " ok"));
    if (error) {
      const FrontRates& r = options().rates;
      rsp.OrderInsertCommFlux = r.order_insert;
      rsp.OrderActionCommFlux = r.order_action;
      rsp.SSEOrderInsertCommFlux = r.sse_order_insert;
      rsp.SSEOrderActionCommFlux = r.sse_order_action;
      rsp.SZSEOrderInsertCommFlux = r.szse_order_insert;
      rsp.SZSEOrderActionCommFlux = r.szse_order_action;
      return answer2(c, pkg::kRspUserLogin, rsp, error);
    }
    if (!c.m_logged_in) {
      c.m_logged_in = true;
      c.m_account = account;
      c.m_investor = account->investor;
      c.m_session = state().next_session();
      // Subscriptions made before the login (ignored then) are made again
      // by the client once it has the login answer.
      c.m_private_it.reset();
      c.m_public_it.reset();
    }
    m_last_investor = account->investor;
    rsp.SessionID = c.m_session;
    rsp.MaxOrderRef = state().max_order_ref(c.m_investor);
    put_text(rsp.UserID, account->user_id);
    put_text(rsp.UserName, account->user_name);
    put_text(rsp.DepartmentID, account->department);
    std::memcpy(rsp.InnerIPAddress, req.InnerIPAddress, sizeof rsp.InnerIPAddress - 1);
    std::memcpy(rsp.MacAddress, req.MacAddress, sizeof rsp.MacAddress - 1);
    std::memcpy(rsp.HDSerial, req.HDSerial, sizeof rsp.HDSerial - 1);
    put_text(rsp.OuterIPAddress, c.m_socket.peer_address());
    rsp.OuterPort = c.m_socket.peer_port();
    const FrontRates& r = options().rates;
    rsp.OrderInsertCommFlux = r.order_insert;
    rsp.OrderActionCommFlux = r.order_action;
    rsp.SSEOrderInsertCommFlux = r.sse_order_insert;
    rsp.SSEOrderActionCommFlux = r.sse_order_action;
    rsp.SZSEOrderInsertCommFlux = r.szse_order_insert;
    rsp.SZSEOrderActionCommFlux = r.szse_order_action;
    if (m_faults.flood > 0 && m_flooded.insert(c.m_investor).second) flood(c.m_investor, m_faults.flood);
    rsp.PrivateFlowCount = state().private_flow(c.m_investor).count();
    rsp.PublicFlowCount = state().public_flow().count();
    answer2(c, pkg::kRspUserLogin, rsp, 0);
    if (m_faults.gap_after_login || m_faults.oversize_after_login || m_faults.pointer_after_login) {
      c.pump();
      if (m_faults.gap_after_login) send_gap(c);
      if (m_faults.oversize_after_login) send_oversize(c);
      if (m_faults.pointer_after_login) send_pointer(c);
    }
  }

  void send_gap(Connection& c) {
    log("conn " + std::to_string(c.m_id) + " fault: sequence gap");
    c.queue_raw(malformed_package(kDisconnectSequenceGap, kQvexDialogFlow, c.m_dialog.count() + 1));
  }
  void send_oversize(Connection& c) {
    log("conn " + std::to_string(c.m_id) + " fault: oversize body");
    std::string p(8 + wire::kMaxBody + 1, '\0');
    wire::write_header(p.data(), wire::kMaxBody + 1, kQvexDialogFlow, c.m_dialog.count() + 1);
    c.queue_raw(p);
  }
  void send_pointer(Connection& c) {
    log("conn " + std::to_string(c.m_id) + " fault: pointer node");
    c.queue_raw(malformed_package(kDisconnectPointerNode, kQvexDialogFlow, c.m_dialog.count() + 1));
  }

  void on_connection_info(Connection& c, const Leaves& l) {
    QvexConnectionInfoField rec;
    if (!leaf(l, 0, rec)) return gw_error(c, 13312, 0);
    put_text(rec.OuterIPAddress, c.m_socket.peer_address());
    rec.OuterPort = c.m_socket.peer_port();
    answer2(c, pkg::kRspConnectionInfo, rec, 0);
  }

  void on_logout(Connection& c, const Leaves& l) {
    QvexUserLogoutField rec;
    leaf(l, 0, rec);
    answer2(c, pkg::kRspUserLogout, rec, 0);
    c.m_logged_in = false;
    c.m_account = nullptr;
    c.m_investor.clear();
    c.m_private_it.reset();
    c.m_public_it.reset();
  }

  void on_password(Connection& c, const Leaves& l) {
    QvexUserPasswordUpdateField rec;
    leaf(l, 0, rec);
    const bool ok = c.m_account && c.m_account->password == text_of(rec.OldPassword) && rec.NewPassword[0];
    if (ok) state().set_password(c.m_account->account, text_of(rec.NewPassword));
    log("conn " + std::to_string(c.m_id) + " password change " + (ok ? "ok" : "refused"));
    // The record goes back as the client sent it, passwords included: the
    // client is the one that must not hand them on.
    answer2(c, pkg::kRspUserPasswordUpdate, rec, ok ? 0 : 12400);
  }

  void on_device_serial(Connection& c, const Leaves& l) {
    QvexReqInputDeviceSerialField req;
    leaf(l, 0, req);
    QvexRspInputDeviceSerialField rsp{};
    rsp.RequestID = req.RequestID;
    std::memcpy(rsp.UserID, req.UserID, sizeof rsp.UserID - 1);
    answer2(c, pkg::kRspInputDeviceSerial, rsp, 0);
  }

  const OrderRule& rule_for(std::string_view security, double price) const {
    for (const OrderRule& r : m_rules) {
      if (!r.security.empty() && r.security != security) continue;
      if (!r.any_price && std::fabs(r.price - price) > 1e-9) continue;
      return r;
    }
    return m_default_rule;
  }

  bool own_investor(const Connection& c, std::string_view investor) const {
    return investor.empty() || investor == c.m_investor;
  }

  void on_order(Connection& c, const Leaves& l) {
    QvexInputOrderField in;
    leaf(l, 0, in);
    const std::string_view security = text_of(in.SecurityID);
    int error = 0;
    const OrderRule& rule = rule_for(security, in.LimitPrice);
    const std::vector<FrontContract>& contracts = options().contracts;
    const bool market = is_market_price_type(in.OrderPriceType);
    // What the order trades at and holds money by: a limit order its own
    // price, a market order the quote's.
    double price = in.LimitPrice;
    if (!own_investor(c, text_of(in.InvestorID))) error = 16480;
    else if (in.VolumeTotalOriginal <= 0) error = 12464;
    else if (!market && in.OrderPriceType != kPriceTypeLimit) error = kErrorPriceType;
    else if (in.Direction != kDirectionBuy && in.Direction != kDirectionSell) error = kErrorOrderKind;
    else if (in.LimitPrice < 0 || !std::isfinite(in.LimitPrice)) error = 12448;
    else if (!contracts.empty())
      error = check_order_against(contracts, in.ExchangeID, security, market, in.LimitPrice, in.VolumeTotalOriginal);
    else if (!market && in.LimitPrice == 0) error = 12448;  // no limits to judge it by, and no price to trade at
    if (error == 0 && market) {
      price = market_price(contracts, in.ExchangeID, security, in.Direction);
      if (price <= 0) error = kErrorNoQuote;
    }
    if (error == 0 && rule.action == OrderRule::Action::reject) error = rule.error_id;
    if (error == 0)
      error = state().check_order(c.m_investor, security, in.Direction, in.CombOffsetFlag[0], price,
                                  in.VolumeTotalOriginal);
    if (error) {
      answer2(c, pkg::kRspInputOrder, in, error);
      private_error(c.m_investor, pkg::kErrRtnInputOrder, in, error);
      return;
    }
    char sys[21];
    std::snprintf(sys, sizeof sys, "%d", state().next_order_sys());
    put_text(in.OrderSysID, sys);
    answer2(c, pkg::kRspInputOrder, in, 0);

    QvexOrderTradeField o{};
    copy_by_name(QvexInputOrderField::m_descriptor, &in, QvexOrderTradeField::m_descriptor, &o);
    put_text(o.TradingDay, state().trading_day());
    o.FrontID = options().front_id;
    o.SessionID = c.m_session;
    put_text(o.PbuID, "PBU01");
    put_text(o.OrderLocalID, sys);
    // A market order's reports carry the price it trades at (its type stays
    // '1'), so that its trades and what its rest holds back are priced alike,
    // in the book and in a book rebuilt from the flows.
    o.Price = price;
    o.MarketID = in.ExchangeID;
    const StatusLetters& st = options().status;
    o.OrderStatus = st.accepted;
    o.OrderOperateStatus = kOperateAccepted;
    put_text(o.InsertDate, state().trading_day());
    now_time(o.InsertTime);
    std::memcpy(o.AcceptTime, o.InsertTime, sizeof o.AcceptTime);
    put_text(o.InvestorID, c.m_investor);
    put_text(o.InsertUserID, c.m_account->user_id);
    put_text(o.DepartmentID, c.m_account->department);
    if (!o.AccountID[0]) put_text(o.AccountID, c.m_account->account);
    o.CurrencyID = '1';
    std::memset(o.BusinessUnitID, 0, sizeof o.BusinessUnitID);
    state().append_private(c.m_investor, pkg::kRtnOrderTrade, {leaf_of(o)});

    const int total = in.VolumeTotalOriginal;
    if (rule.action == OrderRule::Action::fill) {
      const int trades = rule.count < total ? rule.count : total;
      for (int i = 0; i < trades; ++i) {
        const int part = total / trades + (i == trades - 1 ? total % trades : 0);
        fill(c, o, part, i == trades - 1 ? st.all_traded : st.part_traded);
      }
    } else if (rule.action == OrderRule::Action::partial) {
      const int part = rule.count < total ? rule.count : total;
      fill(c, o, part, part == total ? st.all_traded : st.part_traded);
    }
  }

  void fill(Connection& c, QvexOrderTradeField& o, int volume, char status) {
    char id[21];
    std::snprintf(id, sizeof id, "%d", state().next_trade());
    put_text(o.LastTradeID, id);
    now_time(o.LastTradeTime);
    o.LastTradePrice = o.Price;
    o.LastTradeVolume = volume;
    o.VolumeTraded += volume;
    o.TradeAmount += o.Price * volume;
    o.OrderStatus = status;
    o.OrderOperateStatus = kOperateAccepted;
    state().append_private(c.m_investor, pkg::kRtnOrderTrade, {leaf_of(o)});
  }

  void on_cancel(Connection& c, const Leaves& l) {
    QvexInputOrderActionField a;
    leaf(l, 0, a);
    QvexOrderTradeField* found = a.OrderSysID[0] ? state().find_order(text_of(a.OrderSysID))
                                                 : state().find_order(a.FrontID, a.SessionID, a.OrderRef);
    int error = 0;
    if (!found || text_of(found->InvestorID) != c.m_investor || !own_investor(c, text_of(a.InvestorID)))
      error = 4224;
    else if (found->OrderStatus != options().status.accepted && found->OrderStatus != options().status.part_traded)
      error = 12369;
    if (error) {
      answer2(c, pkg::kRspInputOrderAction, a, error);
      private_error(c.m_investor, pkg::kErrRtnInputOrderAction, a, error);
      return;
    }
    answer2(c, pkg::kRspInputOrderAction, a, 0);
    QvexOrderTradeField o = *found;
    o.OrderStatus = options().status.cancelled;
    o.OrderOperateStatus = kOperateAccepted;
    o.VolumeCanceled = o.VolumeTotalOriginal - o.VolumeTraded;
    now_time(o.CancelTime);
    put_text(o.CancelUserID, c.m_account->user_id);
    if (!m_faults.keep_last_trade_id) {
      // Only a report that carries a trade names one, so a client that takes
      // every named trade for a new one counts each fill once.
      std::memset(o.LastTradeID, 0, sizeof o.LastTradeID);
      std::memset(o.LastTradeTime, 0, sizeof o.LastTradeTime);
      o.LastTradePrice = 0;
      o.LastTradeVolume = 0;
    }
    state().append_private(c.m_investor, pkg::kRtnOrderTrade, {leaf_of(o)});
  }

  void on_other_insert(Connection& c, const OtherKind& k, const Leaves& l) {
    char req[1024] = {};
    char rtn[1024] = {};
    std::memcpy(req, l.data[0], k.insert->m_size);
    const auto size = static_cast<std::uint16_t>(k.insert->m_size);
    int error = 0;
    const bool has_volume = find_member(*k.insert, "Volume") != nullptr;
    const int volume = has_volume ? get_int(*k.insert, req, "Volume") : get_int(*k.insert, req, "VolumeTotalOriginal");
    if (!own_investor(c, get_text(*k.insert, req, "InvestorID"))) error = 16480;
    else if (volume <= 0) error = 12464;
    if (error) {
      const QvexRspInfoField info = rsp_info(error);
      answer(c, k.insert_rsp_tid, {{k.insert->m_tid, req, size}, {kLeafRspInfo, &info, sizeof info}});
      private_error(c.m_investor, k.insert_err_tid, k.insert->m_tid, req, size, error);
      return;
    }
    const int sys = state().next_order_sys();
    if (k.sys_is_int) set_int(*k.insert, req, k.sys, sys);
    else set_text(*k.insert, req, k.sys, std::to_string(sys));
    const QvexRspInfoField ok = rsp_info(0);
    answer(c, k.insert_rsp_tid, {{k.insert->m_tid, req, size}, {kLeafRspInfo, &ok, sizeof ok}});
    copy_by_name(*k.insert, req, *k.rtn, rtn);
    set_text(*k.rtn, rtn, "TradingDay", state().trading_day());
    set_int(*k.rtn, rtn, "FrontID", options().front_id);
    set_int(*k.rtn, rtn, "SessionID", c.m_session);
    if (k.sys_is_int) set_int(*k.rtn, rtn, k.sys, sys);
    else set_text(*k.rtn, rtn, k.sys, std::to_string(sys));
    set_char(*k.rtn, rtn, k.status, k.accepted);
    set_text(*k.rtn, rtn, "InvestorID", c.m_investor);
    set_text(*k.rtn, rtn, "InsertUserID", c.m_account->user_id);
    set_text(*k.rtn, rtn, "InsertDate", state().trading_day());
    char t[9];
    now_time(t);
    set_text(*k.rtn, rtn, "InsertTime", t);
    set_text(*k.rtn, rtn, "BusinessUnitID", "");
    state().append_private(c.m_investor, k.rtn_tid, {{rtn_leaf(k), rtn, static_cast<std::uint16_t>(k.rtn->m_size)}});
  }

  static std::uint16_t rtn_leaf(const OtherKind& k) { return k.rtn->m_tid; }

  void on_other_action(Connection& c, const OtherKind& k, const Leaves& l) {
    char act[1024] = {};
    std::memcpy(act, l.data[0], k.action->m_size);
    const auto size = static_cast<std::uint16_t>(k.action->m_size);
    std::string key = k.sys_is_int ? std::to_string(get_int(*k.action, act, k.sys))
                                   : std::string(get_text(*k.action, act, k.sys));
    std::string* found = nullptr;
    if (!key.empty() && key != "0") {
      found = state().find_other(k.rtn_tid, key);
    } else {
      const int front = get_int(*k.action, act, "FrontID");
      const int session = get_int(*k.action, act, "SessionID");
      const int ref = get_int(*k.action, act, k.ref);
      found = state().find_other_if(k.rtn_tid, [&](const std::string& rec) {
        return get_int(*k.rtn, rec.data(), "FrontID") == front && get_int(*k.rtn, rec.data(), "SessionID") == session &&
               get_int(*k.rtn, rec.data(), k.ref) == ref;
      });
    }
    int error = 0;
    if (!found || get_text(*k.rtn, found->data(), "InvestorID") != c.m_investor) {
      error = 4224;
    } else {
      const auto* m = find_member(*k.rtn, k.status);
      if (m && (*found)[m->offset] == k.cancelled) error = 12369;
    }
    const QvexRspInfoField info = rsp_info(error);
    answer(c, k.action_rsp_tid, {{k.action->m_tid, act, size}, {kLeafRspInfo, &info, sizeof info}});
    if (error) {
      private_error(c.m_investor, k.action_err_tid, k.action->m_tid, act, size, error);
      return;
    }
    std::string rec = *found;
    set_char(*k.rtn, rec.data(), k.status, k.cancelled);
    set_int(*k.rtn, rec.data(), "VolumeCanceled", get_int(*k.rtn, rec.data(), "Volume"));
    char t[9];
    now_time(t);
    set_text(*k.rtn, rec.data(), "CancelTime", t);
    set_text(*k.rtn, rec.data(), "CancelUserID", c.m_account->user_id);
    state().append_private(c.m_investor, k.rtn_tid,
                           {{rtn_leaf(k), rec.data(), static_cast<std::uint16_t>(k.rtn->m_size)}});
  }

  void on_inquiry(Connection& c, const InquiryKind& k, const Leaves& l) {
    char rsp[512] = {};
    copy_by_name(*k.req, l.data[0], *k.rsp, rsp);
    const std::string security(get_text(*k.req, l.data[0], "SecurityID"));
    const long position = state().position(c.m_investor, security);
    const double funds = state().funds(c.m_investor);
    set_int(*k.rsp, rsp, "Volume", position > 0 ? static_cast<int>(position) : 0);
    set_double(*k.rsp, rsp, "UsefulMoney", funds);
    set_double(*k.rsp, rsp, "FetchLimit", funds > 0 ? funds : 0);
    set_double(*k.rsp, rsp, "Balance", kBankBalance);
    set_int(*k.rsp, rsp, "CurrentPosition", static_cast<int>(position));
    set_int(*k.rsp, rsp, "AvailablePosition", position > 0 ? static_cast<int>(position) : 0);
    set_text(*k.rsp, rsp, "BusinessUnitID", "");
    const QvexRspInfoField info = rsp_info(0);
    answer(c, k.rsp_tid,
           {{k.rsp->m_tid, rsp, static_cast<std::uint16_t>(k.rsp->m_size)}, {kLeafRspInfo, &info, sizeof info}});
  }

  void on_transfer_fund(Connection& c, const Leaves& l) {
    QvexInputTransferFundField in;
    leaf(l, 0, in);
    const char d = in.TransferDirection;
    const bool into = d == kFundFromCounter || d == kFundFromBank;
    const bool known = into || d == kFundToCounter || d == kFundToBank;
    int error = 0;
    if (!known || !(in.Amount > 0) || !std::isfinite(in.Amount)) error = 28679;
    else if (!into && in.Amount > state().funds(c.m_investor)) error = 20496;
    answer2(c, pkg::kRspInputTransferFund, in, error);
    if (error) {
      private_error(c.m_investor, pkg::kErrRtnInputTransferFund, in, error);
      return;
    }
    QvexTransferFundField t{};
    copy_by_name(QvexInputTransferFundField::m_descriptor, &in, QvexTransferFundField::m_descriptor, &t);
    t.FundSerial = state().next_serial();
    t.FrontID = options().front_id;
    t.SessionID = c.m_session;
    t.TransferStatus = kTransferAccepted;
    put_text(t.OperatorID, c.m_account->user_id);
    put_text(t.OperateDate, state().trading_day());
    now_time(t.OperateTime);
    state().append_private(c.m_investor, pkg::kRtnTransferFund, {leaf_of(t)});
  }

  void on_transfer_stock(Connection& c, const Leaves& l) {
    QvexInputTransferStockPositionField in;
    leaf(l, 0, in);
    int error = 0;
    if (!own_investor(c, text_of(in.InvestorID))) error = 16480;
    else if (in.Volume <= 0) error = 28680;
    answer2(c, pkg::kRspInputTransferStockPosition, in, error);
    if (error) {
      private_error(c.m_investor, pkg::kErrRtnInputTransferStockPosition, in, error);
      return;
    }
    QvexTransferStockPositionField t{};
    copy_by_name(QvexInputTransferStockPositionField::m_descriptor, &in, QvexTransferStockPositionField::m_descriptor,
                 &t);
    t.PositionSerial = state().next_serial();
    t.FrontID = options().front_id;
    t.SessionID = c.m_session;
    put_text(t.InvestorID, c.m_investor);
    put_text(t.TradingDay, state().trading_day());
    t.HistoryVolume = in.Volume;
    t.TransferStatus = kTransferAccepted;
    put_text(t.OperatorID, c.m_account->user_id);
    put_text(t.OperateDate, state().trading_day());
    now_time(t.OperateTime);
    std::memset(t.BusinessUnitID, 0, sizeof t.BusinessUnitID);
    state().append_private(c.m_investor, pkg::kRtnTransferStockPosition, {leaf_of(t)});
  }

  void flood(const std::string& investor, int n) {
    log("flooding the private flow of " + investor + " with " + std::to_string(n) + " notices");
    QvexTradingNoticeField notice{};
    put_text(notice.InsertDate, state().trading_day());
    now_time(notice.InsertTime);
    put_text(notice.InvestorID, investor);
    put_text(notice.OperatorID, "front");
    for (int i = 0; i < n; ++i) {
      const int serial = state().next_serial();
      put_text(notice.NoticeSerial, std::to_string(serial));
      std::snprintf(notice.Content, sizeof notice.Content, "notice %d", serial);
      state().append_private(investor, pkg::kRtnTradingNotice, {leaf_of(notice)});
    }
  }
};

// ---------------------------------------------------------------------------

int TradeFront::Connection::read() {
  if (m_dead) return -1;
  const int n = m_socket.recv(m_in + m_in_len, static_cast<int>(sizeof m_in - m_in_len));
  if (n < 0 && BaseSocket::would_block()) return 0;
  if (n <= 0) {
    m_engine->drop(*this, n == 0 ? "client closed" : "receive failed");
    return -1;
  }
  m_in_len += static_cast<std::size_t>(n);
  std::size_t at = 0;
  while (m_in_len - at >= wire::kHeaderSize) {
    char* pkg = m_in + at;
    const std::uint16_t body = wire::body_length(pkg);
    if (body > wire::kMaxBody) {
      m_engine->drop(*this, "client package over 4096 bytes");
      return -1;
    }
    if (m_in_len - at < std::size_t{wire::kHeaderSize} + body) break;
    at += wire::kHeaderSize + body;
    std::uint16_t flow = wire::flow_id(pkg);
    if (flow & wire::kScrambledBit) {
      flow &= ~wire::kScrambledBit;
      wire::store16(pkg + 2, flow);
      wire::unscramble(pkg + 8, body, wire::sequence(pkg));
      m_scramble = true;
    }
    const std::uint32_t seq = wire::sequence(pkg);
    if (body == 0) {
      if (flow == 0 && seq != 0) {
        m_engine->drop(*this, "control package on flow 0 with a sequence");
        return -1;
      }
      if (flow != 0) m_engine->on_subscription(*this, flow, seq);
      continue;
    }
    if (flow != kQvexDialogFlow) {
      m_engine->drop(*this, "data package on a flow the front did not subscribe");
      return -1;
    }
    if (seq != m_last_request + 1) {
      m_engine->drop(*this, "request sequence gap");
      return -1;
    }
    if (wire::check_tree(pkg + 8, body) != 0) {
      m_engine->drop(*this, "malformed request package");
      return -1;
    }
    m_last_request = seq;
    m_engine->on_package(*this, pkg);
    if (m_dead) return -1;
    // Each request's answer goes out with its reports, not after every
    // answer of the read: a client waits for both.
    pump();
  }
  std::memmove(m_in, m_in + at, m_in_len - at);
  m_in_len -= at;
  // Sent in this pass rather than after another poll for writability.
  return write();
}

void TradeFront::Connection::pump() {
  const int close_after = m_engine->m_faults.close_after;
  CachedFlow::Iterator* its[3] = {m_dialog_it.get(), m_private_it.get(), m_public_it.get()};
  for (CachedFlow::Iterator* it : its) {
    if (!it) continue;
    while (m_out.size() - m_out_head < kOutHigh) {
      if (close_after > 0 && m_sent_data >= close_after) {
        m_closing = true;
        return;
      }
      FlowItem* item = it->next();
      if (!item) break;
      const std::size_t at = m_out.size();
      m_out.insert(m_out.end(), item->data, item->data + item->length);
      char* p = m_out.data() + at;
      ++m_sent_data;
      if (m_engine->logging())
        m_engine->log("conn " + std::to_string(m_id) + " send flow " + std::to_string(wire::flow_id(p)) + " seq " +
                      std::to_string(wire::sequence(p)) + " tid " + tid_text(wire::load16(p + 10)));
      if (m_scramble) {
        const std::uint16_t body = wire::body_length(p);
        wire::store16(p + 2, wire::flow_id(p) | wire::kScrambledBit);
        wire::scramble(p + 8, p + 8, body, wire::sequence(p));
      }
    }
  }
}

int TradeFront::Connection::write() {
  if (m_dead) return -1;
  pump();
  while (has_output()) {
    const int n = m_socket.send(m_out.data() + m_out_head, static_cast<int>(m_out.size() - m_out_head));
    if (n < 0 && BaseSocket::would_block()) return 0;
    if (n <= 0) {
      m_engine->drop(*this, "send failed");
      return -1;
    }
    m_out_head += static_cast<std::size_t>(n);
    m_last_send_us = now_us();
    if (!has_output()) {
      m_out.clear();
      m_out_head = 0;
      pump();
    }
  }
  if (m_closing) {
    m_engine->drop(*this, "closed after the set number of packages");
    return -1;
  }
  return 0;
}

void TradeFront::Connection::get_fds(SOCKET& r, SOCKET& w) {
  if (m_engine->m_faults.silent) {
    r = w = NO_SOCKET;
    return;
  }
  r = m_socket.handle();
  bool pending = has_output() || m_closing;
  if (!pending) {
    for (CachedFlow::Iterator* it : {m_dialog_it.get(), m_private_it.get(), m_public_it.get()})
      if (it && !it->at_end()) pending = true;
  }
  w = pending ? m_socket.handle() : NO_SOCKET;
}

// ---------------------------------------------------------------------------

TradeFront::TradeFront(TradeFrontOptions options) : m_options(std::move(options)), m_reactor(nullptr, 150) {
  if (m_options.accounts.empty() && !m_options.investors_file.empty()) {
    std::string error;
    if (!load_accounts(m_options.investors_file, m_options.accounts, error))
      throw std::runtime_error("tradefront: " + error);
  }
  if (m_options.accounts.empty()) throw std::runtime_error("tradefront: no accounts");
  // The book and the flows keep everything and grow with every order: their
  // fresh memory is written ahead on a helper thread, not on this front's one.
  platform::prepare_pages_ahead();
  m_state = std::make_unique<TradeState>(m_options.trading_day, m_options.state_dir, m_options.accounts,
                                         m_options.log);
  std::string error;
  if (!m_state->open(error)) throw std::runtime_error("tradefront: " + error);
  // Held so that no other test takes the port while the front is stopped or
  // refusing; a picked port comes with the query front's port after it, so
  // the trader API's query session never reaches another test's peer there.
  if (m_options.port == 0) m_held = HeldPort::consecutive(2);
  if (m_held.empty()) m_held.emplace_back(m_options.port, true);
  if (!m_held.front().held())
    throw std::runtime_error(cannot_listen("tradefront", m_options.port, m_held.front().error()));
  m_port = m_held.front().port();
  m_engine = std::make_unique<Engine>(*this);
  const bool refuse = m_engine->m_faults.refuse;
  m_engine->m_faults.refuse = false;
  m_engine->open_listener();  // binds now, so the port is known even while refusing
  m_engine->m_faults.refuse = refuse;
  if (refuse) m_engine->close_listener();
  m_engine->m_timer = m_reactor.add_timer(1, 100'000, true, m_engine.get());
  m_engine->m_delay_timer = m_reactor.add_timer(2, 1'000, false, m_engine.get());
  m_reactor.start();
}

TradeFront::~TradeFront() {
  run([&] {
    m_engine->drop_all();
    m_engine->close_listener();
  });
  m_reactor.stop();
  m_reactor.join();
}

void TradeFront::run(const std::function<void()>& fn) { run_on(m_reactor, fn); }

void TradeFront::stop() {
  run([&] {
    m_engine->drop_all();
    m_engine->close_listener();
    m_engine->m_delayed.clear();
  });
}

void TradeFront::restart() {
  run([&] { m_engine->open_listener(); });
}

FrontFaults TradeFront::faults() {
  FrontFaults f;
  run([&] { f = m_engine->m_faults; });
  return f;
}

void TradeFront::set_faults(const FrontFaults& faults) {
  run([&] {
    const bool was_refusing = m_engine->m_faults.refuse;
    m_engine->m_faults = faults;
    if (faults.refuse && !was_refusing) m_engine->close_listener();
    if (!faults.refuse && was_refusing) m_engine->open_listener();
  });
}

void TradeFront::set_rules(std::vector<OrderRule> rules, OrderRule default_rule) {
  run([&] {
    m_engine->m_rules = std::move(rules);
    m_engine->m_default_rule = default_rule;
  });
}

void TradeFront::push_rate_change(const FrontRates& r) {
  run([&] {
    QvexNtfCommFluxChangedField n{};
    n.OrderInsertCommFlux = r.order_insert;
    n.OrderActionCommFlux = r.order_action;
    n.SSEOrderInsertCommFlux = r.sse_order_insert;
    n.SSEOrderActionCommFlux = r.sse_order_action;
    n.SZSEOrderInsertCommFlux = r.szse_order_insert;
    n.SZSEOrderActionCommFlux = r.szse_order_action;
    for (auto& c : m_engine->m_connections)
      if (c->m_logged_in) m_engine->answer(*c, pkg::kNtfCommFluxChanged, {leaf_of(n)});
  });
}

int TradeFront::push_market_status(char market, char status, bool private_too) {
  int seq = 0;
  run([&] {
    QvexMarketStatusField m{};
    m.MarketID = market;
    m.MarketStatus = status;
    seq = m_state->append_public(pkg::kRtnMarketStatus, {leaf_of(m)});
    if (private_too)
      for (const std::string& investor : m_state->investors())
        m_state->append_private(investor, pkg::kRtnMarketStatus, {leaf_of(m)});
  });
  return seq;
}

int TradeFront::push_trading_notice(const std::string& investor, const std::string& text) {
  int seq = 0;
  run([&] {
    QvexTradingNoticeField n{};
    put_text(n.NoticeSerial, std::to_string(m_state->next_serial()));
    put_text(n.InsertDate, m_state->trading_day());
    now_time(n.InsertTime);
    put_text(n.InvestorID, investor);
    put_text(n.Content, text);
    put_text(n.OperatorID, "front");
    seq = m_state->append_private(investor, pkg::kRtnTradingNotice, {leaf_of(n)});
  });
  return seq;
}

int TradeFront::push_transfer_position(const std::string& investor, const std::string& security, int volume,
                                       bool yesterday) {
  int seq = 0;
  run([&] {
    QvexTransferPositionField t{};
    t.PositionSerial = m_state->next_serial();
    t.FrontID = m_options.front_id;
    put_text(t.InvestorID, investor);
    t.ExchangeID = '1';
    put_text(t.SecurityID, security);
    put_text(t.TradingDay, m_state->trading_day());
    t.PosiDirection = kPositionLong;
    t.HedgeFlag = '1';
    t.TransferDirection = kTransferIn;
    (yesterday ? t.HistoryVolume : t.TodayVolume) = volume;
    t.TransferPositionType = yesterday ? '1' : '2';  // yesterday's, or today's bought and sold
    // Accepted, as the fund and stock transfer returns.
    t.TransferStatus = kTransferAccepted;
    put_text(t.OperatorID, "front");
    put_text(t.OperateDate, m_state->trading_day());
    now_time(t.OperateTime);
    seq = m_state->append_private(investor, pkg::kRtnTransferPosition, {leaf_of(t)});
  });
  return seq;
}

int TradeFront::push_transfer_position_error(const std::string& investor, const std::string& security,
                                             int error_id) {
  int seq = 0;
  run([&] {
    QvexInputTransferPositionField t{};
    put_text(t.InvestorID, investor);
    put_text(t.SecurityID, security);
    t.TransferDirection = kTransferIn;
    seq = m_engine->private_error(investor, pkg::kErrRtnInputTransferPosition, t, error_id);
  });
  return seq;
}

void TradeFront::flood_private(const std::string& investor, int n) {
  run([&] { m_engine->flood(investor, n); });
}

void TradeFront::send_sequence_gap() {
  run([&] {
    for (auto& c : m_engine->m_connections)
      if (c->m_logged_in) {
        c->pump();
        m_engine->send_gap(*c);
      }
  });
}

void TradeFront::send_oversize() {
  run([&] {
    for (auto& c : m_engine->m_connections)
      if (c->m_logged_in) {
        c->pump();
        m_engine->send_oversize(*c);
      }
  });
}

void TradeFront::send_pointer_node() {
  run([&] {
    for (auto& c : m_engine->m_connections)
      if (c->m_logged_in) {
        c->pump();
        m_engine->send_pointer(*c);
      }
  });
}

void TradeFront::close_connections() {
  run([&] { m_engine->drop_all(); });
}

std::string peer_address_of(int fd) {
  char text[16] = {};
  int port = 0;
  if (!KirvBase::platform::peer_endpoint(fd, text, sizeof text, port)) return {};
  return text;
}

std::vector<FrontConnectionInfo> TradeFront::connections() {
  std::vector<FrontConnectionInfo> out;
  run([&] {
    for (auto& c : m_engine->m_connections)
      out.push_back({c->m_id, c->m_logged_in, c->m_investor, c->m_account ? c->m_account->user_id : std::string(),
                     m_options.front_id, c->m_session, c->m_requests, peer_address_of(c->get_socket())});
  });
  return out;
}

}  // namespace KirvTest
