// The loopback trading front, driven by a raw framework client session: the
// packages on the wire are what is checked.
#include "tradefront.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "frontoptions.h"
#include "heldport.h"
#include "kirv_fake_clock.h"
#include "kirv_socket.h"
#include "qvex_packages.h"
#include "qvexpackets.h"
#include "qvexpeer.h"
#include "qvexwire.h"
#include "recordcopy.h"
#include "testclient.h"

namespace KirvTest {
namespace {

using namespace KirvBase;
using namespace std::chrono_literals;

// EXPECT_STREQ compares both texts with ErrorMsg byte for byte. The hex escapes keep the expected
// bytes the same whatever encoding the source file is saved in.
const char kOk[] = "ZORVI:\xD5\xFD\xC8\xB7";
const char kWrongPassword[] = "ZORVI:\xC3\xDC\xC2\xEB\xB2\xBB\xD5\xFD\xC8\xB7";

// One package, decoded into memory of its own: the leaves are copies, so a Pkg stays good after
// the flow item or receive buffer it came from is gone. leaf_tids[i] and leaves[i] describe the
// same child node.
struct Pkg {
  std::uint16_t flow = 0;
  std::uint32_t seq = 0;
  std::uint16_t tid = 0;
  std::vector<std::uint16_t> leaf_tids;
  std::vector<std::string> leaves;

  // Copies the leaf into a zeroed record instead of casting the pointer, so alignment does not
  // matter. T must be trivially copyable. A missing or short leaf fails the test without ending
  // it, and the caller goes on with a record whose uncovered bytes are zero.
  template <class T>
  T leaf(std::size_t i) const {
    T rec{};
    EXPECT_LT(i, leaves.size());
    if (i < leaves.size()) {
      EXPECT_GE(leaves[i].size(), sizeof(T));
      // The smaller of the two sizes is copied: a leaf longer than T loses its tail, and a shorter
      // one is not read past its end.
      std::memcpy(&rec, leaves[i].data(), std::min(sizeof(T), leaves[i].size()));
    }
    return rec;
  }
  // Answers and error returns carry the error record as their second leaf, after the echoed
  // record. A gateway error (kRspError) is different: its QvexGwRspInfoField is leaf 0 and has to
  // be read with leaf<>(0).
  QvexRspInfoField info() const { return leaf<QvexRspInfoField>(1); }
};

// Walks the node tree of one package. After the 8-byte package header comes the root node, whose
// own 8-byte header has the tid at offset 2 and the length of all its children at offset 6; each
// child has the same layout. The caller must pass a whole package with consistent lengths.
Pkg parse(const char* p) {
  Pkg out;
  out.flow = wire::flow_id(p);
  out.seq = wire::sequence(p);
  const char* root = p + 8;
  out.tid = wire::load16(root + 2);
  const std::uint32_t end = wire::load16(root + 6);
  // Each step skips a child's header and data. With children of 100 and 20 bytes the root length
  // is 136: at is 0, then 108, then 136, where no further header fits and the loop ends.
  for (std::uint32_t at = 0; at + 8 <= end;) {
    const char* child = root + 8 + at;
    const std::uint16_t len = wire::load16(child + 6);
    out.leaf_tids.push_back(wire::load16(child + 2));
    out.leaves.emplace_back(child + 8, len);
    at += 8u + len;
  }
  return out;
}

// A client session with the flows of an API session; the private and
// public flows may start at a stored sequence, as after a resume.
class Client {
 public:
  // The start values go into the two flows here and into their iterators in the body; the two must
  // agree. Only the dialog flows are attached to the session now, the private and public ones wait
  // for subscribe_returns().
  explicit Client(int private_start = 0, int public_start = 0)
      : m_reactor(nullptr, 150),
        m_requests(kQvexDialogFlow, kSegment, kSegment, nullptr, nullptr, 0, true, nullptr),
        m_responses(kQvexDialogFlow, kSegment, kSegment, nullptr, nullptr, 0, true, nullptr),
        m_private(kQvexPrivateFlow, kSegment, kSegment, nullptr, nullptr, private_start, false, nullptr),
        m_public(kQvexPublicFlow, kSegment, kSegment, nullptr, nullptr, public_start, false, nullptr),
        m_session(std::make_unique<TcpQvexClientSession>(&m_reactor, &m_events)),
        m_writer(&m_requests, false),
        m_dialog_it(&m_responses, nullptr, nullptr),
        m_private_it(&m_private, nullptr, nullptr),
        m_public_it(&m_public, nullptr, nullptr) {
    // With a start of 2 the first package read is number 3, as the restart test expects of a
    // client that already held two.
    m_private_it.seek(private_start);
    m_public_it.seek(public_start);
    m_session->publish(&m_requests, nullptr);
    m_session->subscribe(&m_responses);
  }
  // The session goes first because it holds pointers to the reactor, the recorder and the flows.
  // Stopping and joining the reactor then leaves no thread running when the flows and the recorder
  // are destroyed after this body.
  ~Client() {
    m_session.reset();
    m_reactor.stop();
    m_reactor.join();
  }

  // Returns the result of the first attempt. The reactor is started even when that attempt failed,
  // since the session's retries need it, and it is started once: a connect() after disconnect()
  // finds it running.
  bool connect(std::uint16_t port) {
    const bool ok = m_session->connect("127.0.0.1", port);
    if (!m_reactor.is_running()) m_reactor.start();
    return ok;
  }
  // The flows 2 and 3 are asked for (again), as a client does after login.
  void subscribe_returns() {
    // Resuming goes on from what each flow already holds: a client that has private 1 to 3 gets
    // number 4 next after a reconnect. It may also be called before connect(), which is how one
    // test asks for returns ahead of a login.
    m_session->resubscribe(&m_private);
    m_session->resubscribe(&m_public);
  }
  // The session is given reason 0, and that is the value the event recorder shows afterwards for a
  // close made from this side.
  void disconnect() {
    int reason = 0;
    m_session->disconnect(reason);
  }

  // Two ids are in play: tid names the package, while T::kTid names the leaf record inside it.
  template <class T>
  void send(std::uint16_t tid, const T& rec) {
    send_raw(tid, T::kTid, &rec, sizeof rec);
  }
  // Sends a package with exactly one leaf. rec must hold at least size bytes, and they are copied
  // before end_package(), so the caller's record may go out of scope right after the call.
  void send_raw(std::uint16_t tid, std::uint16_t leaf_tid, const void* rec, std::uint16_t size) {
    QvexNodeWriter* root = m_writer.begin_package(tid);
    std::memcpy(root->add_node(leaf_tid, size), rec, size);
    m_writer.end_package();
  }

  // Polls because packages arrive on the reactor's thread. The iterator is asked before the time
  // is checked, so even a tiny limit gets one look. The limit runs on the standard steady clock,
  // which a test's FakeClock for the framework does not stop.
  std::optional<Pkg> next(CachedFlow::Iterator& it, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (FlowItem* item = it.next()) return parse(item->data);
      if (std::chrono::steady_clock::now() > end) return std::nullopt;
      std::this_thread::sleep_for(1ms);
    }
  }
  // The defaults bound a hang, not a speed: on a busy machine under a
  // sanitizer a package may take seconds. A test that expects nothing names
  // its own short limit.
  std::optional<Pkg> dialog(std::chrono::milliseconds limit = 60s) { return next(m_dialog_it, limit); }
  std::optional<Pkg> private_next(std::chrono::milliseconds limit = 60s) { return next(m_private_it, limit); }
  std::optional<Pkg> public_next(std::chrono::milliseconds limit = 60s) { return next(m_public_it, limit); }

  // Takes the next dialog package as the answer, whatever it is, so earlier answers must have been
  // read first. On a timeout the test is marked failed and an empty Pkg with tid 0 comes back,
  // which keeps callers free of a null check.
  Pkg login(const std::string& account, const std::string& password, int request_id = 1) {
    QvexReqUserLoginField req{};
    put_text(req.LogInAccount, account);
    put_text(req.Password, password);
    req.RequestID = request_id;
    send(pkg::kReqUserLogin, req);
    auto answer = dialog();
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(Pkg{});
  }

  EventRecorder& events() { return m_events; }
  QvexFlow& private_flow() { return m_private; }

 private:
  static constexpr int kSegment = 1 << 20;
  // The declaration order matters, as members are built from top to bottom: the session takes
  // pointers to the reactor and the recorder, and the writer and iterators take pointers to the
  // flows, so those must exist first. Destruction runs in reverse for the same reason.
  ChannelReactor m_reactor;
  EventRecorder m_events;
  QvexFlow m_requests, m_responses, m_private, m_public;
  std::unique_ptr<TcpQvexClientSession> m_session;
  QvexFlowWriter m_writer;
  CachedFlow::Iterator m_dialog_it, m_private_it, m_public_it;
};

// The common start of the tests: the fixture's accounts, a fixed trading day and known rates. No
// port is set, so tests ask the running front for port() instead of assuming one.
TradeFrontOptions options() {
  TradeFrontOptions o;
  std::string error;
  EXPECT_TRUE(load_accounts(TRADEFRONT_FIXTURE, o.accounts, error)) << error;
  o.trading_day = "20261214";
  // Six different values let a shifted slot show: the login test looks for the first, 10, in
  // OrderInsertCommFlux and for the last, 15, in SZSEOrderActionCommFlux.
  o.rates = {10, 11, 12, 13, 14, 15};
  return o;
}

// A limit buy for INV001. The offset flag stays zero, and the tests rely on the front treating
// that as an opening buy: it holds cash while it rests and adds to the position when it fills.
QvexInputOrderField order(const std::string& security, double price, int volume, int ref, int request_id) {
  QvexInputOrderField o{};
  put_text(o.SecurityID, security);
  o.OrderRef = ref;
  o.OrderPriceType = '2';  // limit
  o.Direction = '0';
  o.LimitPrice = price;
  o.VolumeTotalOriginal = volume;
  o.RequestID = request_id;
  put_text(o.InvestorID, "INV001");
  o.ExchangeID = '1';
  return o;
}

// An order that says what it does: direction '0' buy or '1' sell, offset
// '0' open or '1' close.
QvexInputOrderField order_of(const std::string& security, char direction, char offset, double price, int volume,
                             int ref) {
  // The request id is kept apart from the reference, 107 for reference 7, so an answer that mixes
  // up the two fields is noticed.
  QvexInputOrderField o = order(security, price, volume, ref, 100 + ref);
  o.Direction = direction;
  o.CombOffsetFlag[0] = offset;
  return o;
}

// A connected, logged-in client of account 10001 with flows 2 and 3 asked for.
struct Session {
  // Login comes before subscribe_returns() because the front streams the returns only to a
  // logged-in connection, unless stream_before_login is set. The checks are EXPECT, since a
  // constructor cannot use the ASSERT macros, which return from the function.
  explicit Session(TradeFront& front, int private_start = 0, int public_start = 0)
      : client(private_start, public_start) {
    EXPECT_TRUE(client.connect(front.port()));
    login = client.login("10001", "pass10001");
    EXPECT_EQ(login.info().ErrorID, 0);
    client.subscribe_returns();
  }
  Client client;
  Pkg login;
};

// The process id keeps test programs that run side by side apart. Whatever an earlier run left
// under the name is deleted, so a test starts without state; the folder itself is not created
// here.
std::filesystem::path temp_dir(const char* name) {
  auto dir = std::filesystem::temp_directory_path() /
             (std::string("tradefront-") + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  return dir;
}

// The answer's UserID is the account's investor, as the trading system has
// them, so that a client naming it as the investor of its requests (as the
// API's quick start and the desk do) is taken.
TEST(TradeFrontLogin, AnswersEachAccountAndPasswordCase) {
  // One front serves all cases, each with a new connection, so the session ids can be compared
  // from one successful login to the next.
  TradeFront front(options());
  struct Case {
    const char* account;
    const char* password;
    int error;
    const char* text;
    // Stays empty for the refused logins, where the user id is not compared.
    const char* user_id = "";
  } cases[] = {
      {"10001", "pass10001", 0, kOk, "INV001"},
      {"10002", "pass10002", 0, kOk, "INV002"},
      {"10003", "pass10003", 0, kOk, "INV003"},
      {"10001", "wrong", 12400, kWrongPassword},
      {"10001", "pass1000", 12400, kWrongPassword},  // a prefix is not the password
      {"99999", "pass10001", 12400, kWrongPassword},  // unknown account: same answer
  };
  // Holds the last session id handed out. Starting from 0 also requires the first id to be
  // positive, and each later successful login must get a higher one.
  int session = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.account) + "/" + c.password);
    Client client;
    ASSERT_TRUE(client.connect(front.port()));
    const Pkg answer = client.login(c.account, c.password, 7);
    EXPECT_EQ(answer.tid, pkg::kRspUserLogin);
    // A refused login has the same two leaves as an accepted one, with the request id, trading day
    // and rates filled in; what tells them apart is the ErrorID.
    ASSERT_EQ(answer.leaf_tids, (std::vector<std::uint16_t>{QvexRspUserLoginField::kTid, QvexRspInfoField::kTid}));
    EXPECT_EQ(answer.info().ErrorID, c.error);
    EXPECT_STREQ(answer.info().ErrorMsg, c.text);
    const auto rsp = answer.leaf<QvexRspUserLoginField>(0);
    EXPECT_EQ(rsp.RequestID, 7);
    EXPECT_STREQ(rsp.TradingDay, "20261214");
    EXPECT_EQ(rsp.OrderInsertCommFlux, 10);
    EXPECT_EQ(rsp.SZSEOrderActionCommFlux, 15);
    if (c.error == 0) {
      EXPECT_EQ(rsp.FrontID, 1);
      EXPECT_GT(rsp.SessionID, session);
      session = rsp.SessionID;
      EXPECT_STREQ(rsp.UserID, c.user_id);
    }
  }
}

// Follows one connection through its states: not logged in, logged in, logged out. The gateway
// error must name the refused request's own id, 42 and later 43, because the client has nothing
// else to match it by.
TEST(TradeFrontLogin, RequestBeforeLoginGetsGatewayErrorWithItsRequestId) {
  TradeFront front(options());
  Client client;
  ASSERT_TRUE(client.connect(front.port()));
  client.send(pkg::kReqInputOrder, order("10000001", 1.5, 1, 1, 42));
  auto answer = client.dialog();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->tid, pkg::kRspError);
  // The gateway error has a single leaf that holds both the error and the request id, so info(),
  // which reads the second leaf, does not fit here.
  const auto gw = answer->leaf<QvexGwRspInfoField>(0);
  EXPECT_EQ(gw.ErrorID, 16416);
  EXPECT_EQ(gw.RequestID, 42);
  // Connection information needs no login.
  QvexConnectionInfoField info{};
  info.RequestID = 5;
  client.send(pkg::kReqConnectionInfo, info);
  answer = client.dialog();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->tid, pkg::kRspConnectionInfo);
  EXPECT_EQ(answer->leaf<QvexConnectionInfoField>(0).RequestID, 5);
  EXPECT_STREQ(answer->leaf<QvexConnectionInfoField>(0).OuterIPAddress, "127.0.0.1");
  // The refused insert must have stopped before the book: an answer alone would not show that no
  // order was stored.
  EXPECT_TRUE(front.state().orders().empty());
  // After a logout the gateway error comes back.
  client.login("10001", "pass10001");
  // Logging out ends the login but not the connection, so the next order still gets an answer on
  // the same dialog flow.
  QvexUserLogoutField logout{};
  logout.RequestID = 8;
  client.send(pkg::kReqUserLogout, logout);
  answer = client.dialog();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->tid, pkg::kRspUserLogout);
  client.send(pkg::kReqInputOrder, order("10000001", 1.5, 1, 2, 43));
  answer = client.dialog();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->tid, pkg::kRspError);
  EXPECT_EQ(answer->leaf<QvexGwRspInfoField>(0).RequestID, 43);
}

// The change is made under the investor's UserID, while the logins name the account. A wrong old
// password must leave the stored one as it was, or the second request, which gives the right one,
// would fail.
TEST(TradeFrontLogin, PasswordChangeNeedsTheOldPasswordAndTakesEffect) {
  TradeFront front(options());
  Session s(front);
  QvexUserPasswordUpdateField change{};
  put_text(change.UserID, "INV001");
  put_text(change.OldPassword, "nope");
  put_text(change.NewPassword, "fresh");
  s.client.send(pkg::kReqUserPasswordUpdate, change);
  auto answer = s.client.dialog();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->tid, pkg::kRspUserPasswordUpdate);
  EXPECT_EQ(answer->info().ErrorID, 12400);
  put_text(change.OldPassword, "pass10001");
  s.client.send(pkg::kReqUserPasswordUpdate, change);
  answer = s.client.dialog();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->info().ErrorID, 0);
  // A second connection shows that the new password belongs to the account and not to the session
  // that changed it. It also logs in after a refusal without reconnecting.
  Client other;
  ASSERT_TRUE(other.connect(front.port()));
  EXPECT_EQ(other.login("10001", "pass10001").info().ErrorID, 12400);
  EXPECT_EQ(other.login("10001", "fresh").info().ErrorID, 0);
}

TEST(TradeFrontOrders, ScriptsAcceptFillAndRejectPerSecurityOrPrice) {
  TradeFrontOptions o = options();
  OrderRule r;
  // Rules are tried in list order and the first match decides. An order for 10000002 at 9.99
  // therefore meets this rejection before its fill rule; listed last, this rule would not be
  // reached for that security.
  ASSERT_TRUE(parse_order_rule("*@9.99=reject:12439", r));
  o.rules.push_back(r);
  ASSERT_TRUE(parse_order_rule("10000001=accept", r));
  o.rules.push_back(r);
  // The number is the largest single trade: a volume of 10 is cut into 3, 3 and 4. The reports
  // after the first two trades say partly traded, the last one all traded.
  ASSERT_TRUE(parse_order_rule("10000002=fill:3", r));
  o.rules.push_back(r);
  // One trade of 4, after which the other 6 stay in the book, so the last report is still partly
  // traded.
  ASSERT_TRUE(parse_order_rule("10000003=partial:4", r));
  o.rules.push_back(r);
  TradeFront front(o);
  Session s(front);

  // A case with an error expects no order reports, only the error return. Otherwise statuses
  // starts with the acceptance, followed by one entry for each trade, so it is one longer than
  // trade_volumes.
  struct Case {
    const char* security;
    double price;
    int volume;
    int error;
    std::vector<char> statuses;       // of the RtnOrderTrade reports, in order
    std::vector<int> trade_volumes;   // of the reports that carry a trade
  } cases[] = {
      // The trading system's letters: '1' accepted, '2' partly traded, '3'
      // all traded.
      {"10000001", 1.5, 10, 0, {'1'}, {}},
      {"10000002", 2.0, 10, 0, {'1', '2', '2', '3'}, {3, 3, 4}},
      {"10000002", 9.99, 10, 12439, {}, {}},  // the price rule is listed first
      {"10000003", 3.0, 10, 0, {'1', '2'}, {4}},
      {"10000009", 4.0, 5, 0, {'1', '3'}, {5}},  // no rule: filled at once
      {"10000001", 1.5, 0, 12464, {}, {}},       // no volume
  };
  int ref = 0;
  std::vector<std::string> trade_ids;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.security) + " @" + std::to_string(c.price));
    ++ref;
    // Cases use references 1 to 6 with request ids 101 to 106, which ties each echo and return to
    // its own case.
    s.client.send(pkg::kReqInputOrder, order(c.security, c.price, c.volume, ref, 100 + ref));
    auto echo = s.client.dialog();
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->tid, pkg::kRspInputOrder);
    const auto in = echo->leaf<QvexInputOrderField>(0);
    EXPECT_EQ(in.RequestID, 100 + ref);
    EXPECT_EQ(in.OrderRef, ref);
    EXPECT_EQ(echo->info().ErrorID, c.error);
    if (c.error) {
      // A refusal is told twice, as the dialog answer and as an error return on the private flow.
      // The return has to be read here, or the next case would take it for its own first report.
      auto rtn = s.client.private_next();
      ASSERT_TRUE(rtn);
      EXPECT_EQ(rtn->tid, pkg::kErrRtnInputOrder);
      EXPECT_EQ(rtn->leaf<QvexInputOrderField>(0).RequestID, 100 + ref);
      EXPECT_EQ(rtn->info().ErrorID, c.error);
      continue;
    }
    std::vector<int> volumes;
    for (char status : c.statuses) {
      auto rtn = s.client.private_next();
      ASSERT_TRUE(rtn);
      ASSERT_EQ(rtn->tid, pkg::kRtnOrderTrade);
      const auto rec = rtn->leaf<QvexOrderTradeField>(0);
      EXPECT_EQ(rec.OrderStatus, status);
      // The insert was accepted: not a cancel under way ('1') nor refused.
      EXPECT_EQ(rec.OrderOperateStatus, '2');
      EXPECT_EQ(rec.OrderRef, ref);
      EXPECT_EQ(rec.SessionID, s.login.leaf<QvexRspUserLoginField>(0).SessionID);
      EXPECT_STREQ(rec.OrderSysID, in.OrderSysID);
      EXPECT_STREQ(rec.InvestorID, "INV001");
      // The acceptance report has an empty trade id, and that is how a report with a trade is told
      // from one without.
      if (rec.LastTradeID[0]) {
        volumes.push_back(rec.LastTradeVolume);
        EXPECT_EQ(rec.LastTradePrice, c.price);
        trade_ids.emplace_back(rec.LastTradeID);
      }
    }
    EXPECT_EQ(volumes, c.trade_volumes);
  }
  // Every trade has its own id, and the book holds each once.
  std::vector<std::string> sorted = trade_ids;
  // Sorting brings equal ids together, so unique() returns the end only if no id occurs twice.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
  EXPECT_EQ(front.state().trades().size(), trade_ids.size());
  // Just the order at 2.0 counts, with 3 + 3 + 4 = 10; the one at 9.99 was rejected and must not
  // move the position.
  EXPECT_EQ(front.state().position("INV001", "10000002"), 10);
  // Six cases less the rejected one and the one without volume leave four stored orders.
  EXPECT_EQ(front.state().orders().size(), 4u);
  // Nothing may be left on the private flow: an extra report for any case would turn up here.
  EXPECT_FALSE(s.client.private_next(100ms));
}

// A long session's book: every order stays where it was stored while the
// book grows (nothing is copied to make room), and each lookup still finds
// the right one, the latest of a reused reference included.
TEST(TradeFrontBook, OrdersKeepTheirPlaceAndLookupsAsTheBookGrows) {
  // Works on TradeState directly, without a front or a socket. The book is filled through
  // append_private(), because the book is made from the same return packages that clients receive.
  std::vector<FrontAccount> accounts;
  std::string error;
  ASSERT_TRUE(load_accounts(TRADEFRONT_FIXTURE, accounts, error)) << error;
  TradeState book("20261214", "", accounts, {});
  ASSERT_TRUE(book.open(error)) << error;
  constexpr int kOrders = 40000;  // several storage chunks
  // Taken right after the first append and compared after the last. If the storage moved its
  // records while growing, find_order("1") would give another address.
  QvexOrderTradeField* first = nullptr;
  for (int i = 1; i <= kOrders; ++i) {
    QvexOrderTradeField o{};
    put_text(o.OrderSysID, std::to_string(i));
    put_text(o.InvestorID, i % 2 ? "INV001" : "INV002");
    o.FrontID = 1;
    o.SessionID = 1;
    // Reference 7 is used by orders 7, 1007, 2007 and so on up to 39007, so a lookup by reference
    // has forty candidates and must pick the last.
    o.OrderRef = i % 1000;  // each reference reused across the whole book
    o.VolumeTotalOriginal = i;
    book.append_private(text_of(o.InvestorID), pkg::kRtnOrderTrade,
                        {{QvexOrderTradeField::kTid, &o, sizeof o}});
    if (i == 1) first = book.find_order("1");
  }
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(book.find_order("1"), first);
  EXPECT_EQ(first->VolumeTotalOriginal, 1);
  // Besides the first and last order, these numbers lie on both sides of 16384 and just past twice
  // that, where an off-by-one in finding the storage place would show.
  for (int i : {1, 16383, 16384, 16385, 32769, kOrders}) {
    SCOPED_TRACE(i);
    const QvexOrderTradeField* o = book.find_order(std::to_string(i));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->VolumeTotalOriginal, i);
  }
  EXPECT_EQ(book.find_order(std::to_string(kOrders + 1)), nullptr);
  // The latest order under a reused reference is the one a cancel names.
  const QvexOrderTradeField* latest = book.find_order(1, 1, 7);
  ASSERT_NE(latest, nullptr);
  EXPECT_STREQ(latest->OrderSysID, "39007");
  // The session is part of the key: the same front and reference under session 2 must find
  // nothing, since references are unique only within a session.
  EXPECT_EQ(book.find_order(1, 2, 7), nullptr);
  const auto all = book.orders();
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kOrders));
  EXPECT_STREQ(all.back().OrderSysID, "40000");
  // The even numbers went to INV002, which makes 20000 of the 40000. The odd ones went to INV001,
  // so its highest reference is that of order 999.
  EXPECT_EQ(book.orders_of("INV002").size(), static_cast<std::size_t>(kOrders / 2));
  EXPECT_EQ(book.max_order_ref("INV001"), 999);
}

// The account's money in the book, step by step: premiums of fills (x10000
// for an option, x1 for a stock), what resting buys hold back until they
// trade or are cancelled, the margin a short holds and a buy-back frees, and
// fund transfers. A restart on the state folder rebuilds the same money and
// positions, those pushed in by transfer included.
TEST(TradeFrontBook, MoneyFollowsFillsRestingBuysShortsAndTransfersAcrossARestart) {
  const auto dir = temp_dir("money");
  TradeFrontOptions o = options();
  o.state_dir = dir.string();
  OrderRule r;
  ASSERT_TRUE(parse_order_rule("10000002=accept", r));
  o.rules.push_back(r);
  ASSERT_TRUE(parse_order_rule("10000003=partial:1", r));
  o.rules.push_back(r);
  // The figures are the account's totals after the step, not the change it makes. The steps build
  // on each other and cannot be reordered or run alone.
  struct Step {
    const char* what;
    std::function<void(Session&, TradeFront&)> act;
    double royalty_in, royalty_out, frozen, frozen_margin, margin, deposit, withdraw;
  };
  // Carries the system id from a step that leaves an order resting to the later step that cancels
  // it. The resting sell-open overwrites the id of the first buy, which is already cancelled by
  // then.
  std::string resting;
  // Returns the system id the front gave the order, or an empty string without an answer. It reads
  // the dialog answer only; the private returns stay unread, as this test looks at the book
  // itself.
  auto send_order = [](Session& s, QvexInputOrderField in) {
    s.client.send(pkg::kReqInputOrder, in);
    auto echo = s.client.dialog();
    EXPECT_TRUE(echo);
    if (echo) {
      EXPECT_EQ(echo->info().ErrorID, 0);
    }
    return echo ? std::string(echo->leaf<QvexInputOrderField>(0).OrderSysID) : std::string();
  };
  // Names the account, 10001, while the checks ask for the funds of its investor, INV001: the
  // front has to map one to the other.
  auto transfer = [](Session& s, char direction, double amount) {
    QvexInputTransferFundField t{};
    put_text(t.AccountID, "10001");
    t.TransferDirection = direction;
    t.Amount = amount;
    s.client.send(pkg::kReqInputTransferFund, t);
    EXPECT_EQ(s.client.dialog()->info().ErrorID, 0);
  };
  // The first buy holds 0.5 x 2 x 10000 = 10,000. The second trades 1 of its 3 lots for 5,000 and
  // holds 10,000 for the other two, 20,000 in all. Cancelling the first leaves 10,000 held to the
  // end, by the untraded rest of the second order.
  const Step steps[] = {
      {"a resting buy holds its cost", [&](Session& s, TradeFront&) { resting = send_order(s, order("10000002", 0.5, 2, 1, 1)); },
       0, 0, 10'000, 0, 0, 0, 0},
      {"a part fill pays for its trade and holds the rest",
       [&](Session& s, TradeFront&) { send_order(s, order("10000003", 0.5, 3, 2, 2)); }, 0, 5'000, 20'000, 0, 0, 0, 0},
      {"a cancel frees what the order held",
       [&](Session& s, TradeFront&) {
         QvexInputOrderActionField a{};
         put_text(a.OrderSysID, resting);
         s.client.send(pkg::kReqInputOrderAction, a);
         EXPECT_EQ(s.client.dialog()->info().ErrorID, 0);
       },
       0, 5'000, 10'000, 0, 0, 0, 0},
      {"a pushed position transfer moves no money",
       [&](Session&, TradeFront& front) { front.push_transfer_position("INV001", "600000", 300); }, 0, 5'000, 10'000, 0,
       0, 0, 0},
      {"a stock sold to close receives price x volume",
       [&](Session& s, TradeFront&) { send_order(s, order_of("600000", '1', '1', 10, 100, 3)); }, 1'000, 5'000, 10'000,
       0, 0, 0, 0},
      {"a resting sell-open holds the margin it will need",
       [&](Session& s, TradeFront&) { resting = send_order(s, order_of("10000002", '1', '0', 0.2, 3, 4)); }, 1'000,
       5'000, 10'000, 15'000, 0, 0, 0},
      {"its cancel frees it", [&](Session& s, TradeFront&) {
         // This cancels the sell-open of 3 lots at 0.2, which held 3 x (0.2 + 0.3) x 10000 =
         // 15,000 of margin. The filled one after it, 2 lots, receives 4,000 and holds 10,000;
         // buying one lot back at 0.1 pays 1,000 and frees 5,000.
         QvexInputOrderActionField a{};
         put_text(a.OrderSysID, resting);
         s.client.send(pkg::kReqInputOrderAction, a);
         EXPECT_EQ(s.client.dialog()->info().ErrorID, 0);
       },
       1'000, 5'000, 10'000, 0, 0, 0, 0},
      {"a filled sell-open receives its premium and holds (premium + 0.3) x 10000 a lot",
       [&](Session& s, TradeFront&) { send_order(s, order_of("10000009", '1', '0', 0.2, 2, 5)); }, 5'000, 5'000,
       10'000, 0, 10'000, 0, 0},
      {"buying one lot back frees half of it",
       [&](Session& s, TradeFront&) { send_order(s, order_of("10000009", '0', '1', 0.1, 1, 6)); }, 5'000, 6'000,
       10'000, 0, 5'000, 0, 0},
      {"money in from the bank", [&](Session& s, TradeFront&) { transfer(s, '6', 500); }, 5'000, 6'000, 10'000, 0,
       5'000, 500, 0},
      {"money out to the counter", [&](Session& s, TradeFront&) { transfer(s, '3', 200); }, 5'000, 6'000, 10'000, 0,
       5'000, 500, 200},
  };
  // Copies of the money and positions, declared outside the block because the first front is
  // destroyed at its end.
  AccountFunds last;
  std::vector<FrontPosition> held;
  {
    TradeFront front(o);
    Session s(front);
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      step.act(s, front);
      const AccountFunds f = front.state().account_funds("INV001");
      EXPECT_DOUBLE_EQ(f.pre_deposit, 1'000'000);
      EXPECT_DOUBLE_EQ(f.royalty_in, step.royalty_in);
      EXPECT_DOUBLE_EQ(f.royalty_out, step.royalty_out);
      EXPECT_DOUBLE_EQ(f.frozen_cash, step.frozen);
      // The margins are sums of decimal fractions such as 0.2 + 0.3 times 10000, so they are
      // compared with a small tolerance.
      EXPECT_NEAR(f.frozen_margin, step.frozen_margin, 1e-6);
      EXPECT_NEAR(f.margin, step.margin, 1e-6);
      EXPECT_DOUBLE_EQ(f.deposit, step.deposit);
      EXPECT_DOUBLE_EQ(f.withdraw, step.withdraw);
      // The balance counts money that has really moved, and held amounts reduce only what is
      // available. After the last step the balance is 1,000,000 + 500 - 200 + 5,000 - 6,000 =
      // 999,300, and the available funds are 999,300 - 10,000 - 5,000 = 984,300.
      const double balance = 1'000'000 + step.deposit - step.withdraw + step.royalty_in - step.royalty_out;
      EXPECT_DOUBLE_EQ(f.balance(), balance);
      EXPECT_NEAR(front.state().funds("INV001"), balance - step.frozen - step.frozen_margin - step.margin, 1e-6);
    }
    // 300 were pushed in and 100 sold. The next check expects -1, since position() is net: two
    // lots sold open less one bought back is a short of one.
    EXPECT_EQ(front.state().position("INV001", "600000"), 200);
    EXPECT_EQ(front.state().position("INV001", "10000009"), -1);
    last = front.state().account_funds("INV001");
    held = front.state().positions_of("INV001");
  }
  // Built only after the first front is gone, on the same state folder. No client connects, so
  // whatever it knows of the day's trading was read back from the stored flows.
  TradeFront again(o);
  const AccountFunds f = again.state().account_funds("INV001");
  EXPECT_DOUBLE_EQ(f.balance(), last.balance());
  EXPECT_DOUBLE_EQ(f.frozen_cash, last.frozen_cash);
  EXPECT_DOUBLE_EQ(f.margin, last.margin);
  EXPECT_DOUBLE_EQ(f.available(), last.available());
  EXPECT_DOUBLE_EQ(f.deposit, 500);
  EXPECT_DOUBLE_EQ(f.withdraw, 200);
  EXPECT_EQ(again.state().position("INV001", "600000"), 200);
  // The part-filled order comes back with its one traded lot in the position, while its two open
  // lots are in the frozen cash compared above.
  EXPECT_EQ(again.state().position("INV001", "10000003"), 1);
  // The rows are compared index by index, so positions_of() must also return them in the same
  // order after a rebuild. The size is asserted first to keep the loop inside both lists.
  const std::vector<FrontPosition> rebuilt = again.state().positions_of("INV001");
  ASSERT_EQ(rebuilt.size(), held.size());
  for (std::size_t i = 0; i < held.size(); ++i) {
    SCOPED_TRACE(held[i].security + " " + held[i].direction);
    EXPECT_EQ(rebuilt[i].exchange, held[i].exchange);
    EXPECT_EQ(rebuilt[i].history, held[i].history);
    EXPECT_EQ(rebuilt[i].today, held[i].today);
    EXPECT_EQ(rebuilt[i].frozen, held[i].frozen);
    EXPECT_EQ(rebuilt[i].open_volume, held[i].open_volume);
    EXPECT_EQ(rebuilt[i].close_volume, held[i].close_volume);
    EXPECT_DOUBLE_EQ(rebuilt[i].cost, held[i].cost);
    EXPECT_DOUBLE_EQ(rebuilt[i].margin, held[i].margin);
  }
  std::filesystem::remove_all(dir);
}

// Orders the account's money or position cannot cover are refused the way a
// trading system refuses them (the answer and the error return carry the
// error and its text), and leave the book as it was; closes count what
// resting closes already hold, and yesterday's volume closes as today's does.
// A stock is sold from what is held: sold open, it is refused as a close of
// nothing would be, held or not, while there is money for a short's margin.
// An order neither buy nor sell is refused, also when there is no money.
TEST(TradeFrontOrders, RefusesWhatMoneyOrPositionCannotCover) {
  TradeFrontOptions o = options();
  OrderRule r;
  // A price of 0.9 marks the orders meant to rest. All others match no rule and fill at once, and
  // the loop below uses the price to know how many reports to read.
  ASSERT_TRUE(parse_order_rule("*@0.9=accept", r));  // closes at 0.9 rest
  o.rules.push_back(r);
  TradeFront front(o);
  // The last argument makes these 3 lots yesterday's volume, counted in history; the stock pushed
  // next without it counts as today's.
  front.push_transfer_position("INV001", "10000005", 3, true);
  front.push_transfer_position("INV001", "600000", 300);
  Session s(front);
  // Both transfers were pushed before the client logged in and wait on the private flow. They are
  // read away here so that the loop meets only the returns of its own orders.
  for (int i = 0; i < 2; ++i) {
    auto transferred = s.client.private_next();
    ASSERT_TRUE(transferred);
    ASSERT_EQ(transferred->tid, pkg::kRtnTransferPosition);
  }
  const char kFunds[] = "ZORVI:\xD7\xCA\xBD\xF0\xB2\xBB\xD7\xE3";
  const char kVolume[] = "ZORVI:\xCA\xFD\xC1\xBF\xB2\xBB\xD7\xE3";
  const char kMargin[] = "ZORVI:\xBF\xC9\xD3\xC3\xB1\xA3\xD6\xA4\xBD\xF0\xB2\xBB\xD7\xE3";
  const char kKind[] = "ZORVI:\xCE\xDE\xD0\xA7\xB5\xC4\xB1\xA8\xB5\xA5\xC0\xE0\xB1\xF0";
  std::string resting_close;
  // The cases depend on one another through the account's money. The first leaves 400,000; closing
  // 40 lots at 0.5 brings it to 600,000. Then 121 lots at 0.5 would cost 605,000 and 51 short lots
  // would need 612,000, both too much, while 50 short lots take exactly 600,000.
  struct Case {
    const char* what;
    const char* security;
    char direction, offset;
    double price;
    int volume;
    int error;
    const char* text;
  } cases[] = {
      {"a buy-open that costs 600,000", "10000001", '0', '0', 0.6, 100, 0, kOk},
      {"closing more than the long", "10000001", '1', '1', 0.5, 101, 20512, kVolume},
      {"closing what is not held", "10000002", '1', '1', 0.5, 1, 20512, kVolume},
      {"buying back a short that is not held", "10000001", '0', '1', 0.5, 1, 20512, kVolume},
      {"a close of 60 that rests", "10000001", '1', '1', 0.9, 60, 0, kOk},
      {"a close of what the resting close holds", "10000001", '1', '1', 0.5, 41, 20512, kVolume},
      {"a close of the rest", "10000001", '1', '1', 0.5, 40, 0, kOk},
      {"a stock sold open, none held", "510050", '1', '0', 2.75, 100, 20512, kVolume},
      {"a stock sold open, a long of it held", "600000", '1', '0', 10, 100, 20512, kVolume},
      // 400,000 + 200,000 received: 600,000 available.
      {"a buy one lot above the money", "10000002", '0', '0', 0.5, 121, 20496, kFunds},
      // (0.9 + 0.3) x 10000 = 12,000 margin a lot.
      {"a sell-open whose margin is above the money", "10000003", '1', '0', 0.9, 51, 20592, kMargin},
      {"a resting sell-open whose margin is all the money", "10000003", '1', '0', 0.9, 50, 0, kOk},
      {"then any buy", "10000002", '0', '0', 0.0001, 1, 20496, kFunds},
      {"an order neither buy nor sell", "10000002", '2', '0', 0.0001, 1, 12352, kKind},
      {"an order of no direction", "10000002", '\0', '0', 0.0001, 1, 12352, kKind},
      {"a close line's 'C' for a direction", "10000001", 'C', '1', 0.5, 1, 12352, kKind},
      {"yesterday's long closes, whatever the money", "10000005", '1', '1', 0.5, 3, 0, kOk},
  };
  int ref = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken just before the order, so that a refusal can be checked to have changed neither the
    // available money nor the number of orders.
    const AccountFunds before = front.state().account_funds("INV001");
    const std::size_t orders = front.state().orders().size();
    s.client.send(pkg::kReqInputOrder, order_of(c.security, c.direction, c.offset, c.price, c.volume, ++ref));
    auto echo = s.client.dialog();
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->tid, pkg::kRspInputOrder);
    EXPECT_EQ(echo->info().ErrorID, c.error);
    EXPECT_STREQ(echo->info().ErrorMsg, c.text);
    auto rtn = s.client.private_next();
    ASSERT_TRUE(rtn);
    if (c.error) {
      EXPECT_EQ(rtn->tid, pkg::kErrRtnInputOrder);
      EXPECT_EQ(rtn->info().ErrorID, c.error);
      EXPECT_STREQ(rtn->info().ErrorMsg, c.text);
      EXPECT_EQ(front.state().orders().size(), orders);
      EXPECT_DOUBLE_EQ(front.state().account_funds("INV001").available(), before.available());
      continue;
    }
    EXPECT_EQ(rtn->tid, pkg::kRtnOrderTrade);
    // An order that fills sends a second report after its acceptance. Left unread, it would be
    // taken for the next case's first return.
    if (c.price != 0.9) {
      EXPECT_TRUE(s.client.private_next());  // its fill
    }
  }
  // 100 lots were opened and 40 closed, and the close at 0.9 still rests on the other 60. All 60
  // are frozen, so nothing is left to close.
  const FrontPosition held = front.state().position_of("INV001", "10000001", kPositionLong);
  EXPECT_EQ(held.today, 60);
  EXPECT_EQ(held.frozen, 60);
  EXPECT_EQ(held.closable(), 0);
  EXPECT_EQ(front.state().position_of("INV001", "10000005", kPositionLong).history, 0);
  EXPECT_EQ(front.state().position("INV001", "600000"), 300);  // no short stock
  EXPECT_EQ(front.state().position("INV001", "510050"), 0);
  // The resting sell-open had tied up all the money, so what is available now comes from the last
  // case alone: 3 x 0.5 x 10000 = 15,000.
  EXPECT_NEAR(front.state().funds("INV001"), 15'000, 1e-6);  // the last close's premium
  EXPECT_FALSE(s.client.private_next(100ms));
}

// A market order trades at its contract's quote, the ask for a buy and the
// bid for a sell (the last price where the side has none), and the book
// moves by that price as by a limit order's: premiums, the cash a resting
// buy holds, a short's margin, also once rebuilt from the flows. A limit
// order needs a price of its own; a market order without a quote, or an
// order of another price type, is refused.
TEST(TradeFrontOrders, MarketOrdersTradeAtTheQuoteAndTheBookMovesByIt) {
  const auto dir = temp_dir("market");
  TradeFrontOptions o = options();
  o.state_dir = dir.string();
  // The three contracts differ in what they quote: the first has a bid, an ask and a last price,
  // the second only a last price, the third only the previous close. That close is not a price to
  // trade at, so a market order on the third is refused.
  o.contracts = {
      {.exchange = '1', .security = "10000001", .pre_close = 0.3, .bid = 0.29, .ask = 0.31, .last = 0.3},
      {.exchange = '1', .security = "10000002", .pre_close = 0.05, .last = 0.05},
      {.exchange = '1', .security = "10000003", .pre_close = 0.2},
  };
  OrderRule r;
  ASSERT_TRUE(parse_order_rule("10000002=accept", r));
  o.rules.push_back(r);
  // The money columns are running totals. The buy pays 0.31 x 2 x 10000 = 6,200; the two sells at
  // 0.29 receive 2,900 each, 5,800 in all, and the short one holds 5,900 of margin. The resting
  // buy holds 0.05 x 3 x 10000 = 1,500, and the refused orders repeat the last figures.
  struct Case {
    const char* what;
    const char* security;
    char type, direction, offset;
    double price;
    int volume;
    int error;
    double priced_at;  // what the order is taken at (0: refused)
    bool fills;        // else it rests
    double royalty_in, royalty_out, frozen, margin;
  } cases[] = {
      {"a market buy pays the ask", "10000001", '1', '0', '0', 0, 2, 0, 0.31, true, 0, 6'200, 0, 0},
      {"a market sell-close receives the bid", "10000001", '1', '1', '1', 0, 1, 0, 0.29, true, 2'900, 6'200, 0, 0},
      // (0.29 + 0.3) x 10000 a lot.
      {"a market sell-open holds the margin of the bid", "10000001", '1', '1', '0', 0, 1, 0, 0.29, true, 5'800, 6'200,
       0, 5'900},
      {"a resting market buy holds the cost at the last price", "10000002", '1', '0', '0', 0, 3, 0, 0.05, false, 5'800,
       6'200, 1'500, 5'900},
      {"a market order without a quote", "10000003", '1', '0', '0', 0, 1, 4256, 0, false, 5'800, 6'200, 1'500, 5'900},
      {"a limit order at no price", "10000001", '2', '0', '0', 0, 1, 37102, 0, false, 5'800, 6'200, 1'500, 5'900},
      {"a price type the trading system has not", "10000001", 'Z', '0', '0', 0.3, 1, 12320, 0, false, 5'800, 6'200,
       1'500, 5'900},
      {"no price type", "10000001", '\0', '0', '0', 0.3, 1, 12320, 0, false, 5'800, 6'200, 1'500, 5'900},
  };
  AccountFunds last;
  {
    TradeFront front(o);
    Session s(front);
    int ref = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      QvexInputOrderField in = order_of(c.security, c.direction, c.offset, c.price, c.volume, ++ref);
      // order_of() always makes a limit order, so the type is replaced afterwards. The market
      // cases have a price of 0, which leaves the quote as the one source of the price they trade
      // at.
      in.OrderPriceType = c.type;
      s.client.send(pkg::kReqInputOrder, in);
      auto echo = s.client.dialog();
      ASSERT_TRUE(echo);
      EXPECT_EQ(echo->info().ErrorID, c.error);
      auto rtn = s.client.private_next();
      ASSERT_TRUE(rtn);
      if (c.error) {
        EXPECT_EQ(rtn->tid, pkg::kErrRtnInputOrder);
      } else {
        ASSERT_EQ(rtn->tid, pkg::kRtnOrderTrade);
        const auto accepted = rtn->leaf<QvexOrderTradeField>(0);
        // The report keeps the market type the client sent but puts the price taken from the quote
        // into Price, so a client can see what the order was valued at.
        EXPECT_EQ(accepted.OrderPriceType, '1');
        EXPECT_DOUBLE_EQ(accepted.Price, c.priced_at);
      }
      // The resting buy on 10000002 sends its acceptance and nothing more; reading for a fill
      // there would wait out the whole limit.
      if (c.fills) {
        auto fill = s.client.private_next();
        ASSERT_TRUE(fill);
        const auto traded = fill->leaf<QvexOrderTradeField>(0);
        EXPECT_DOUBLE_EQ(traded.LastTradePrice, c.priced_at);
        // TradeAmount is price times volume without the contract's 10000: two lots at 0.31 give
        // 0.62, while the account pays 6,200.
        EXPECT_DOUBLE_EQ(traded.TradeAmount, c.priced_at * c.volume);
        EXPECT_DOUBLE_EQ(front.state().trades().back().price, c.priced_at);
      }
      const AccountFunds f = front.state().account_funds("INV001");
      EXPECT_NEAR(f.royalty_in, c.royalty_in, 1e-6);
      EXPECT_NEAR(f.royalty_out, c.royalty_out, 1e-6);
      EXPECT_NEAR(f.frozen_cash, c.frozen, 1e-6);
      EXPECT_NEAR(f.margin, c.margin, 1e-6);
    }
    EXPECT_FALSE(s.client.private_next(100ms));
    last = front.state().account_funds("INV001");
  }
  // The resting market buy must come back with the price it was valued at, or its 1,500 of held
  // cash would be lost in the rebuild.
  TradeFront again(o);
  const AccountFunds f = again.state().account_funds("INV001");
  EXPECT_NEAR(f.royalty_out, last.royalty_out, 1e-6);
  EXPECT_NEAR(f.frozen_cash, last.frozen_cash, 1e-6);
  EXPECT_NEAR(f.margin, last.margin, 1e-6);
  std::filesystem::remove_all(dir);

  // Without contracts the front knows no quote, and no limits: a market
  // order finds no price, a limit order at 0 is no price.
  TradeFrontOptions bare = options();
  TradeFront front(bare);
  Session s(front);
  // The limit order at 0 gets 12448 here but 37102 above, where the contract is known, so the
  // error depends on whether the front has contract data. A limit order with a price passes either
  // way.
  const struct {
    char type;
    double price;
    int error;
  } without[] = {{'1', 0, 4256}, {'2', 0, 12448}, {'2', 0.3, 0}};
  int ref = 100;
  for (const auto& c : without) {
    ++ref;
    QvexInputOrderField in = order("10000001", c.price, 1, ref, ref);
    in.OrderPriceType = c.type;
    s.client.send(pkg::kReqInputOrder, in);
    auto echo = s.client.dialog();
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->info().ErrorID, c.error) << "type '" << c.type << "' at " << c.price;
  }
}

// A cancel can name its order by system id or by front, session and reference; both ways are
// tried. Every cancel, taken or refused, gives one dialog answer and one private return, and both
// are read to keep the flows in step.
TEST(TradeFrontOrders, CancelAnswersAndReportsOrRefuses) {
  TradeFrontOptions o = options();
  OrderRule r;
  ASSERT_TRUE(parse_order_rule("*=accept", r));
  o.rules.push_back(r);
  TradeFront front(o);
  Session s(front);
  s.client.send(pkg::kReqInputOrder, order("10000001", 1.5, 10, 1, 1));
  // The answer to the insert carries the system id the front assigned, and that is what the cancel
  // cases below use.
  const auto sys = s.client.dialog()->leaf<QvexInputOrderField>(0);
  ASSERT_TRUE(s.client.private_next());

  // The order of the cases matters: the second repeats the first and is refused only because the
  // first has already cancelled the order.
  struct Case {
    const char* name;
    std::string order_sys_id;
    int order_ref;
    int error;
  } cases[] = {
      {"by system id", sys.OrderSysID, 0, 0},
      {"again: already cancelled", sys.OrderSysID, 0, 12369},
      {"unknown order", "987654", 0, 4224},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QvexInputOrderActionField a{};
    put_text(a.OrderSysID, c.order_sys_id);
    a.OrderRef = c.order_ref;
    a.RequestID = 9;
    s.client.send(pkg::kReqInputOrderAction, a);
    auto answer = s.client.dialog();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->tid, pkg::kRspInputOrderAction);
    EXPECT_EQ(answer->info().ErrorID, c.error);
    auto rtn = s.client.private_next();
    ASSERT_TRUE(rtn);
    if (c.error) {
      EXPECT_EQ(rtn->tid, pkg::kErrRtnInputOrderAction);
      EXPECT_EQ(rtn->info().ErrorID, c.error);
      EXPECT_EQ(rtn->leaf<QvexInputOrderActionField>(0).RequestID, 9);
    } else {
      EXPECT_EQ(rtn->tid, pkg::kRtnOrderTrade);
      const auto rec = rtn->leaf<QvexOrderTradeField>(0);
      EXPECT_EQ(rec.OrderStatus, '5');
      EXPECT_EQ(rec.OrderOperateStatus, '2');  // the cancel was accepted
      EXPECT_EQ(rec.VolumeCanceled, 10);
    }
  }
  // By FrontID, SessionID and OrderRef.
  s.client.send(pkg::kReqInputOrder, order("10000001", 1.5, 10, 2, 2));
  ASSERT_TRUE(s.client.dialog());
  ASSERT_TRUE(s.client.private_next());
  // The system id stays empty here, so the front has to find the order by the other three fields.
  // The session id is the one given at login.
  QvexInputOrderActionField a{};
  a.FrontID = 1;
  a.SessionID = s.login.leaf<QvexRspUserLoginField>(0).SessionID;
  a.OrderRef = 2;
  s.client.send(pkg::kReqInputOrderAction, a);
  EXPECT_EQ(s.client.dialog()->info().ErrorID, 0);
  EXPECT_EQ(s.client.private_next()->leaf<QvexOrderTradeField>(0).OrderStatus, '5');
}

// With 3 of 10 lots traded, the cancel report shows 7 cancelled and 3 traded. Under the fault it
// also repeats the id of the earlier trade, so a client that counts a trade for every report with
// an id would count this one twice.
TEST(TradeFrontOrders, CancelAfterPartialFillKeepsOrClearsLastTradeId) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "keep" : "clear");
    TradeFrontOptions o = options();
    OrderRule r;
    ASSERT_TRUE(parse_order_rule("*=partial:3", r));
    o.rules.push_back(r);
    o.faults.keep_last_trade_id = keep;
    TradeFront front(o);
    Session s(front);
    s.client.send(pkg::kReqInputOrder, order("10000001", 1.5, 10, 1, 1));
    const auto in = s.client.dialog()->leaf<QvexInputOrderField>(0);
    ASSERT_TRUE(s.client.private_next());                  // accepted
    const auto fill = s.client.private_next()->leaf<QvexOrderTradeField>(0);
    ASSERT_TRUE(fill.LastTradeID[0]);
    QvexInputOrderActionField a{};
    put_text(a.OrderSysID, in.OrderSysID);
    s.client.send(pkg::kReqInputOrderAction, a);
    ASSERT_TRUE(s.client.dialog());
    const auto cancelled = s.client.private_next()->leaf<QvexOrderTradeField>(0);
    EXPECT_EQ(cancelled.OrderStatus, '5');
    EXPECT_EQ(cancelled.VolumeCanceled, 7);
    EXPECT_EQ(cancelled.VolumeTraded, 3);
    EXPECT_STREQ(cancelled.LastTradeID, keep ? fill.LastTradeID : "");
    // The front's own book counts the trade once either way.
    EXPECT_EQ(front.state().trades().size(), 1u);
  }
}

// One loop drives five kinds of request that share a pattern: an insert is echoed and returned, a
// cancel is answered and returned, a second cancel is refused. Field descriptors stand in for the
// record types, so members are reached by name and a new kind needs just a table row.
TEST(TradeFrontOrders, OtherRequestsEchoAndReturnThenCancel) {
  TradeFront front(options());
  Session s(front);
  struct Case {
    std::uint16_t insert, insert_answer, rtn, action, action_answer, action_err;
    const QvexFieldDescriptor* insert_desc;
    const QvexFieldDescriptor* action_desc;
    const QvexFieldDescriptor* rtn_desc;
    // The name of the member that holds the request's system id. It must be the same in the return
    // record and in the cancel record, since the loop reads it from one and writes it to the
    // other.
    const char* sys;
    const char* status;
    // True where that id is an integer member instead of text, as CondOrderID is; it selects how
    // the id is read and written below.
    bool sys_int;
    char accepted;  // the return's status once accepted
  } cases[] = {
      {pkg::kReqInputExercise, pkg::kRspInputExercise, pkg::kRtnExercise, pkg::kReqInputExerciseAction,
       pkg::kRspInputExerciseAction, pkg::kErrRtnInputExerciseAction, &QvexInputExerciseField::m_descriptor,
       &QvexInputExerciseActionField::m_descriptor, &QvexExerciseField::m_descriptor, "ExerciseSysID",
       "ExerciseStatus", false, '4'},
      {pkg::kReqInputLock, pkg::kRspInputLock, pkg::kRtnLock, pkg::kReqInputLockAction, pkg::kRspInputLockAction,
       pkg::kErrRtnInputLockAction, &QvexInputLockField::m_descriptor, &QvexInputLockActionField::m_descriptor,
       &QvexLockField::m_descriptor, "LockSysID", "LockStatus", false, '3'},
      {pkg::kReqInputCombOrder, pkg::kRspInputCombOrder, pkg::kRtnCombOrder, pkg::kReqInputCombOrderAction,
       pkg::kRspInputCombOrderAction, pkg::kErrRtnInputCombOrderAction, &QvexInputCombOrderField::m_descriptor,
       &QvexInputCombOrderActionField::m_descriptor, &QvexCombOrderField::m_descriptor, "CombOrderSysID",
       "CombOrderStatus", false, '1'},
      {pkg::kReqInputCondOrder, pkg::kRspInputCondOrder, pkg::kRtnConditionOrder, pkg::kReqInputCondOrderAction,
       pkg::kRspInputCondOrderAction, pkg::kErrRtnInputCondOrderAction, &QvexInputCondOrderField::m_descriptor,
       &QvexInputCondOrderActionField::m_descriptor, &QvexConditionOrderField::m_descriptor, "CondOrderID",
       "CondOrderStatus", true, '3'},
      {pkg::kReqInputCombExercise, pkg::kRspInputCombExercise, pkg::kRtnCombExercise,
       pkg::kReqInputCombExerciseAction, pkg::kRspInputCombExerciseAction, pkg::kErrRtnInputCombExerciseAction,
       &QvexInputCombExerciseField::m_descriptor, &QvexInputCombExerciseActionField::m_descriptor,
       &QvexCombExerciseField::m_descriptor, "CombExerciseSysID", "ExerciseStatus", false, '4'},
  };

  int request = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sys);
    // Raw memory in place of a typed record. It must be at least as large as the biggest record in
    // the table, because send() reads m_size bytes from it.
    char req[1024] = {};
    set_text(*c.insert_desc, req, "InvestorID", "INV001");
    set_text(*c.insert_desc, req, "SecurityID", "10000001");
    set_int(*c.insert_desc, req, "Volume", 2);
    set_int(*c.insert_desc, req, "VolumeTotalOriginal", 2);
    set_int(*c.insert_desc, req, "RequestID", ++request);
    // The package id comes from the table, the leaf's id and length from the descriptor, so the
    // front receives the same layout a typed record would give.
    auto send = [&](std::uint16_t tid, const QvexFieldDescriptor& desc, const char* rec) {
      s.client.send_raw(tid, desc.m_tid, rec, static_cast<std::uint16_t>(desc.m_size));
    };
    send(c.insert, *c.insert_desc, req);
    auto echo = s.client.dialog();
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->tid, c.insert_answer);
    EXPECT_EQ(echo->info().ErrorID, 0);
    EXPECT_EQ(get_int(*c.insert_desc, echo->leaves[0].data(), "RequestID"), request);
    auto rtn = s.client.private_next();
    ASSERT_TRUE(rtn);
    EXPECT_EQ(rtn->tid, c.rtn);
    // The id is kept as text for both kinds, which allows one check that it is present; an integer
    // id is turned back into a number for the cancel.
    const std::string key = c.sys_int ? std::to_string(get_int(*c.rtn_desc, rtn->leaves[0].data(), c.sys))
                                      : std::string(get_text(*c.rtn_desc, rtn->leaves[0].data(), c.sys));
    EXPECT_FALSE(key.empty());
    // The status is a single character, so it is read straight from the leaf at the offset the
    // descriptor gives.
    EXPECT_EQ(rtn->leaves[0][find_member(*c.rtn_desc, c.status)->offset], c.accepted);

    char act[1024] = {};
    if (c.sys_int) set_int(*c.action_desc, act, c.sys, std::stoi(key));
    else set_text(*c.action_desc, act, c.sys, key);
    set_int(*c.action_desc, act, "RequestID", ++request);
    // The same cancel record is sent twice. The first time the return shows the record as
    // cancelled, '5'; the second time the front answers 12369 and sends the error return in place
    // of another status.
    for (int error : {0, 12369}) {
      send(c.action, *c.action_desc, act);
      auto answer = s.client.dialog();
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->tid, c.action_answer);
      EXPECT_EQ(answer->info().ErrorID, error);
      rtn = s.client.private_next();
      ASSERT_TRUE(rtn);
      if (error == 0) {
        EXPECT_EQ(rtn->tid, c.rtn);
        EXPECT_EQ(rtn->leaves[0][find_member(*c.rtn_desc, c.status)->offset], '5');
      } else {
        EXPECT_EQ(rtn->tid, c.action_err);
        EXPECT_EQ(rtn->info().ErrorID, error);
      }
    }
  }
}

TEST(TradeFrontOrders, InquiriesAndTransfersAnswerAndReturn) {
  TradeFront front(options());
  Session s(front);
  // Each row pairs a request with its answer and the descriptors of both, as the two records are
  // of different types.
  struct Inquiry {
    std::uint16_t tid, answer_tid;
    const QvexFieldDescriptor* desc;
    const QvexFieldDescriptor* answer_desc;
  } inquiries[] = {
      {pkg::kReqInquiryMaxLockVolume, pkg::kRspInquiryMaxLockVolume, &QvexReqInquiryMaxLockVolumeField::m_descriptor,
       &QvexRspInquiryMaxLockVolumeField::m_descriptor},
      {pkg::kReqInquiryMaxCoverVolume, pkg::kRspInquiryMaxCoverVolume,
       &QvexReqInquiryMaxCoverVolumeField::m_descriptor, &QvexRspInquiryMaxCoverVolumeField::m_descriptor},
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

  int request = 0;
  for (const Inquiry& q : inquiries) {
    SCOPED_TRACE(q.tid);
    char rec[256] = {};
    set_text(*q.desc, rec, "InvestorID", "INV001");
    set_int(*q.desc, rec, "RequestID", ++request);
    s.client.send_raw(q.tid, q.desc->m_tid, rec, static_cast<std::uint16_t>(q.desc->m_size));
    auto answer = s.client.dialog();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->tid, q.answer_tid);
    // Comparing the whole list of leaf ids also rules out extra leaves and fixes their order: the
    // answer record first, the error record second.
    ASSERT_EQ(answer->leaf_tids, (std::vector<std::uint16_t>{q.answer_desc->m_tid, QvexRspInfoField::kTid}));
    EXPECT_EQ(answer->info().ErrorID, 0);
    EXPECT_EQ(get_int(*q.answer_desc, answer->leaves[0].data(), "RequestID"), request);
    // No order has been sent on this front, so the answer must show the fixture's full 1,000,000.
    if (q.tid == pkg::kReqInquiryJZFund) {
      EXPECT_EQ(answer->leaf<QvexRspInquiryJZFundField>(0).UsefulMoney, 1'000'000.0);
    }
  }
  // Each inquiry has exactly one answer; a second one to any of them would still be waiting here.
  EXPECT_FALSE(s.client.dialog(100ms));
}

TEST(TradeFrontOrders, FundTransfersMoveFundsOrAreRefused) {
  TradeFront front(options());
  Session s(front);
  // The balance runs on from case to case: 1,000,000 + 500 + 100 = 1,000,600, unchanged by the
  // three refusals, then - 300 - 200 = 1,000,100. A zero amount and an unknown direction share one
  // error code, too little money has another.
  struct Case {
    char direction;
    double amount;
    int error;
    std::uint16_t rtn;
    double funds_after;
  } cases[] = {
      // The desk's directions: '2' and '6' bring money in, '3' and '7' take it out.
      {'2', 500, 0, pkg::kRtnTransferFund, 1'000'500},
      {'6', 100, 0, pkg::kRtnTransferFund, 1'000'600},
      {'3', 2'000'000, 20496, pkg::kErrRtnInputTransferFund, 1'000'600},  // more than the account holds
      {'3', 0, 28679, pkg::kErrRtnInputTransferFund, 1'000'600},
      {'1', 50, 28679, pkg::kErrRtnInputTransferFund, 1'000'600},  // no such direction
      {'3', 300, 0, pkg::kRtnTransferFund, 1'000'300},
      {'7', 200, 0, pkg::kRtnTransferFund, 1'000'100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amount);
    QvexInputTransferFundField t{};
    put_text(t.AccountID, "10001");
    t.TransferDirection = c.direction;
    t.Amount = c.amount;
    t.RequestID = 3;
    s.client.send(pkg::kReqInputTransferFund, t);
    auto answer = s.client.dialog();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->tid, pkg::kRspInputTransferFund);
    EXPECT_EQ(answer->info().ErrorID, c.error);
    auto rtn = s.client.private_next();
    ASSERT_TRUE(rtn);
    EXPECT_EQ(rtn->tid, c.rtn);
    if (c.rtn == pkg::kRtnTransferFund) {
      EXPECT_EQ(rtn->leaf<QvexTransferFundField>(0).Amount, c.amount);
      // The desk closes its transfer dialog on an accepted ('1') return only.
      EXPECT_EQ(rtn->leaf<QvexTransferFundField>(0).TransferStatus, '1');
      EXPECT_EQ(rtn->leaf<QvexTransferFundField>(0).TransferDirection, c.direction);
    }
    // Exact comparison is fine here, as whole numbers of this size have no rounding in a double.
    EXPECT_EQ(front.state().funds("INV001"), c.funds_after);
  }
  // The stock transfer has its own package ids but follows the same pattern: an answer on the
  // dialog flow, then an accepted return on the private flow.
  QvexInputTransferStockPositionField p{};
  put_text(p.InvestorID, "INV001");
  put_text(p.SecurityID, "600000");
  p.Volume = 100;
  s.client.send(pkg::kReqInputTransferStockPosition, p);
  EXPECT_EQ(s.client.dialog()->tid, pkg::kRspInputTransferStockPosition);
  auto stock = s.client.private_next();
  ASSERT_TRUE(stock);
  EXPECT_EQ(stock->tid, pkg::kRtnTransferStockPosition);
  EXPECT_EQ(stock->leaf<QvexTransferStockPositionField>(0).TransferStatus, '1');
}

// Two clients on one front show that dialog numbers are counted per connection: both logins are
// number 1, and what one client does leaves the other's count alone.
TEST(TradeFrontFlows, DialogFlowIsNumberedPerConnection) {
  TradeFront front(options());
  Client a, b;
  ASSERT_TRUE(a.connect(front.port()));
  ASSERT_TRUE(b.connect(front.port()));
  EXPECT_EQ(a.login("10001", "pass10001").seq, 1u);
  const Pkg b_login = b.login("10002", "pass10002");
  EXPECT_EQ(b_login.seq, 1u);
  // The live sessions, as a query side would check a query login against.
  bool listed = false;
  // All conditions must hold for the same connection, so the session id given to the second client
  // is matched together with its investor and login state.
  for (const FrontConnectionInfo& c : front.connections())
    listed |= c.logged_in && c.user_id == "INV002" && c.front_id == 1 &&
              c.session_id == b_login.leaf<QvexRspUserLoginField>(0).SessionID;
  EXPECT_TRUE(listed);
  QvexConnectionInfoField info{};
  a.send(pkg::kReqConnectionInfo, info);
  EXPECT_EQ(a.dialog()->seq, 2u);
  a.disconnect();
  // The same Client object connects again. Its answer flow has to start over with the new
  // connection, or the login answer numbered 1 would not fit after the 2 it already holds.
  ASSERT_TRUE(a.connect(front.port()));
  const Pkg again = a.login("10001", "pass10001");
  EXPECT_EQ(again.seq, 1u) << "a new connection starts its dialog flow at 1";
  EXPECT_EQ(again.info().ErrorID, 0);
  b.send(pkg::kReqConnectionInfo, info);
  // The other client's flow goes on at 2 although the first has reconnected in between.
  EXPECT_EQ(b.dialog()->seq, 2u);
  // Reason 0 is the one Client::disconnect() passes in, so this is a close by the client itself
  // and not one forced by the front.
  EXPECT_TRUE(a.events().disconnects().size() == 1 && a.events().disconnects()[0] == 0);
  EXPECT_TRUE(b.events().disconnects().empty());
}

TEST(TradeFrontFlows, PrivateAndPublicNumberingSurviveReconnectAndRestart) {
  const auto dir = temp_dir("restart");
  TradeFrontOptions o = options();
  o.state_dir = dir.string();
  OrderRule r;
  ASSERT_TRUE(parse_order_rule("*=fill:2", r));
  o.rules.push_back(r);
  // Held across both fronts, so that no other test takes it in between.
  const HeldPort held;
  ASSERT_TRUE(held.held());
  const std::uint16_t port = held.port();
  o.port = port;
  std::vector<std::string> first_trades;
  {
    TradeFront front(o);
    ASSERT_EQ(front.port(), port);
    Session s(front);
    EXPECT_EQ(s.login.leaf<QvexRspUserLoginField>(0).PrivateFlowCount, 0);
    s.client.send(pkg::kReqInputOrder, order("10000001", 1.5, 4, 1, 1));
    ASSERT_TRUE(s.client.dialog());
    // An order of 4 under fill:2 makes three private packages: the acceptance and two trades of 2.
    for (std::uint32_t seq = 1; seq <= 3; ++seq) EXPECT_EQ(s.client.private_next()->seq, seq);
    // The push returns the new public sequence. The last argument says whether the status also
    // goes to the private flows; here it does not, so the private count stays at 3.
    EXPECT_EQ(front.push_market_status('1', '2', false), 1);
    EXPECT_EQ(s.client.public_next()->seq, 1u);
    // Reconnect: the client resumes after what it holds.
    s.client.disconnect();
    ASSERT_TRUE(s.client.connect(port));
    const Pkg login = s.client.login("10001", "pass10001");
    // The counts in the login answer tell the client how far each flow has got, 3 private and 1
    // public, including packages it already holds.
    EXPECT_EQ(login.leaf<QvexRspUserLoginField>(0).PrivateFlowCount, 3);
    EXPECT_EQ(login.leaf<QvexRspUserLoginField>(0).PublicFlowCount, 1);
    s.client.subscribe_returns();
    // This time the status also goes to the private flows, which is where private package 4 comes
    // from.
    EXPECT_EQ(front.push_market_status('1', '3', true), 2);
    EXPECT_EQ(s.client.public_next()->seq, 2u);
    EXPECT_EQ(s.client.private_next()->seq, 4u);
    // The trade ids are kept for the second front, which must repeat them for the old trades and
    // not use them for new ones.
    for (const TradeRecord& t : front.state().trades()) first_trades.push_back(t.trade_id);
    EXPECT_EQ(first_trades.size(), 2u);
  }
  // A new front process on the same state: same numbering, same book.
  TradeFront front(o);
  // The order's three packages and the status make 4. A front that restarted at 0 would number new
  // returns with sequences a resuming client believes it already has.
  EXPECT_EQ(front.state().private_sequence("INV001"), 4);
  EXPECT_EQ(front.state().public_sequence(), 2);
  ASSERT_EQ(front.state().orders().size(), 1u);
  EXPECT_EQ(front.state().orders()[0].OrderStatus, '3');
  ASSERT_EQ(front.state().trades().size(), 2u);
  EXPECT_EQ(front.state().position("INV001", "10000001"), 4);
  // A client that held private 2 and public 1 gets exactly the rest.
  Session s(front, 2, 1);
  EXPECT_EQ(s.login.leaf<QvexRspUserLoginField>(0).PrivateFlowCount, 4);
  EXPECT_EQ(s.login.leaf<QvexRspUserLoginField>(0).MaxOrderRef, 1);
  auto p3 = s.client.private_next();
  ASSERT_TRUE(p3);
  EXPECT_EQ(p3->seq, 3u);
  // Private 1 is the acceptance and 2 the first trade, so package 3 is the second trade, with the
  // same id as before the restart.
  EXPECT_STREQ(p3->leaf<QvexOrderTradeField>(0).LastTradeID, first_trades[1].c_str());
  EXPECT_EQ(s.client.private_next()->seq, 4u);
  EXPECT_EQ(s.client.public_next()->seq, 2u);
  // New returns continue the numbering, and new ids do not repeat old ones.
  s.client.send(pkg::kReqInputOrder, order("10000001", 1.5, 2, 2, 2));
  ASSERT_TRUE(s.client.dialog());
  auto accepted = s.client.private_next();
  ASSERT_TRUE(accepted);
  // Numbering goes on after the 4 stored packages, so the new order's acceptance is 5 and its
  // first trade 6.
  EXPECT_EQ(accepted->seq, 5u);
  const auto fill = s.client.private_next()->leaf<QvexOrderTradeField>(0);
  EXPECT_NE(fill.LastTradeID, first_trades[0]);
  EXPECT_NE(fill.LastTradeID, first_trades[1]);
  EXPECT_GT(accepted->leaf<QvexOrderTradeField>(0).SessionID, 0);
  std::filesystem::remove_all(dir);
}

// Three fronts use one folder: the first on one day with all accounts, the second on the next day
// without the last account, the third on that same next day with all of them again.
TEST(TradeFrontFlows, StateOfAnotherTradingDayIsNotResumed) {
  const auto dir = temp_dir("day");
  TradeFrontOptions o = options();
  o.state_dir = dir.string();
  {
    TradeFront front(o);
    front.push_market_status('1', '2', true);
    EXPECT_EQ(front.state().private_sequence("INV002"), 1);
  }
  o.trading_day = "20261215";
  // An investor of the earlier day that today's accounts do not list keeps
  // no file that a later day could take for its own.
  o.accounts.pop_back();
  {
    TradeFront front(o);
    EXPECT_EQ(front.state().public_sequence(), 0);
    EXPECT_EQ(front.state().private_sequence("INV002"), 0);
  }
  // options() brings back the account that was dropped. If the second front had left that
  // investor's old file in place, this one would run on the folder's current day and could read
  // the old returns as today's.
  o = options();
  o.state_dir = dir.string();
  o.trading_day = "20261215";
  TradeFront front(o);
  EXPECT_EQ(front.state().private_sequence("INV003"), 0);
  std::filesystem::remove_all(dir);
}

// A write cut short must cost no more than the package it was writing. The file is shortened by
// hand, and fronts are then started on it twice.
TEST(TradeFrontFlows, ShortOrCorruptStateFileIsCutAtTheLastWholePackage) {
  const auto dir = temp_dir("cut");
  TradeFrontOptions o = options();
  o.state_dir = dir.string();
  {
    TradeFront front(o);
    for (int i = 0; i < 3; ++i) front.push_market_status('1', '2', false);
  }
  const auto file = dir / "public.flow";
  const auto size = std::filesystem::file_size(file);
  // Three bytes less leave the first two packages whole and the third incomplete.
  std::filesystem::resize_file(file, size - 3);  // the last package is short
  {
    TradeFront front(o);
    EXPECT_EQ(front.state().public_sequence(), 2);
    // The lost package's number is given out again, so the flow has no gap: 1 and 2 from the file,
    // then a new 3.
    EXPECT_EQ(front.push_market_status('1', '2', false), 3);
  }
  TradeFront front(o);
  // The second restart shows that the broken tail was removed from the file as well: had the new
  // package been written behind it, reading would stop at 2 again.
  EXPECT_EQ(front.state().public_sequence(), 3);
  std::filesystem::remove_all(dir);
}

TEST(TradeFrontFlows, ReturnsBeforeLoginOnlyWhenSwitchedOn) {
  for (bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "streams" : "waits for login");
    TradeFrontOptions o = options();
    o.faults.stream_before_login = stream;
    TradeFront front(o);
    front.push_market_status('1', '2', true);
    Client client;
    client.subscribe_returns();  // sent at connect, before any login
    ASSERT_TRUE(client.connect(front.port()));
    // The limit depends on what is expected. Where a package must come, 5 seconds allow for a slow
    // machine; where none may come, the test has to sit out the time, so it is short.
    EXPECT_EQ(client.public_next(stream ? 5000ms : 1500ms).has_value(), stream);
    // By now the wait on the public flow has given a wrongly sent package time to arrive, so a
    // brief look is enough for the case that expects none.
    EXPECT_EQ(client.private_next(stream ? 5000ms : 10ms).has_value(), stream);
  }
}

// None of these packages answers a request. The rate change comes on the dialog flow, the notice
// and the transfers on the investor's private flow, where they must keep the order in which they
// were pushed.
TEST(TradeFrontFlows, UnsolicitedRateChangeNoticeAndTransferPosition) {
  TradeFront front(options());
  Session s(front);
  front.push_rate_change({1, 2, 3, 4, 5, 6});
  auto rates = s.client.dialog();
  ASSERT_TRUE(rates);
  EXPECT_EQ(rates->tid, pkg::kNtfCommFluxChanged);
  EXPECT_EQ(rates->leaf<QvexNtfCommFluxChangedField>(0).SZSEOrderActionCommFlux, 6);
  front.push_trading_notice("INV001", "hello");
  front.push_transfer_position("INV001", "600000", 300);
  front.push_transfer_position_error("INV001", "600000", 28680);
  auto notice = s.client.private_next();
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->tid, pkg::kRtnTradingNotice);
  EXPECT_STREQ(notice->leaf<QvexTradingNoticeField>(0).Content, "hello");
  auto transfer = s.client.private_next();
  ASSERT_TRUE(transfer);
  EXPECT_EQ(transfer->tid, pkg::kRtnTransferPosition);
  // Accepted, as the fund and stock transfer returns.
  EXPECT_EQ(transfer->leaf<QvexTransferPositionField>(0).TransferStatus, '1');
  EXPECT_EQ(transfer->leaf<QvexTransferPositionField>(0).TodayVolume, 300);
  auto error = s.client.private_next();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->tid, pkg::kErrRtnInputTransferPosition);
  EXPECT_EQ(error->info().ErrorID, 28680);
  // Only the successful transfer counts; the error return names the same security but must leave
  // the position at 300.
  EXPECT_EQ(front.state().position("INV001", "600000"), 300);
}

TEST(TradeFrontFaults, MalformedPackagesAndClosesEndTheConnectionWithTheirReason) {
  // Each case switches on one fault before the front starts. The functions are lambdas without
  // captures, which is why they convert to plain function pointers.
  struct Case {
    const char* name;
    void (*set)(FrontFaults&);
    int reason;
    // The login answer is counted too. The three malformed packages come after it and are not
    // kept, giving 1; with close_after the connection information is still answered, giving 2.
    std::size_t answers;  // dialog packages the client keeps before the end
  } cases[] = {
      {"sequence gap", [](FrontFaults& f) { f.gap_after_login = true; }, kDisconnectSequenceGap, 1},
      {"oversize body", [](FrontFaults& f) { f.oversize_after_login = true; }, kDisconnectBadLength, 1},
      {"pointer node", [](FrontFaults& f) { f.pointer_after_login = true; }, kDisconnectPointerNode, 1},
      {"close after 2", [](FrontFaults& f) { f.close_after = 2; }, kDisconnectPeerClosed, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework clock stands still: the client's reconnect timer never
    // falls due, so no later connection sends the request again and adds
    // its answer to what the first one kept.
    FakeClock clock(1'000'000'000'000);
    TradeFrontOptions o = options();
    c.set(o.faults);
    TradeFront front(o);
    Client client;
    ASSERT_TRUE(client.connect(front.port()));
    EXPECT_EQ(client.login("10001", "pass10001").tid, pkg::kRspUserLogin);
    QvexConnectionInfoField info{};
    client.send(pkg::kReqConnectionInfo, info);
    // The disconnect is recorded on the reactor's thread, so the test waits for it and does not
    // look just once.
    ASSERT_TRUE(eventually([&] { return !client.events().disconnects().empty(); }));
    EXPECT_EQ(client.events().disconnects()[0], c.reason);
    // Starts at 1 for the login answer, which login() has already taken from the flow.
    std::size_t kept = 1;
    while (client.dialog(50ms)) ++kept;
    EXPECT_EQ(kept, c.answers);
  }
}

// Here the fault is sent on demand to running connections. The member pointers let one loop cover
// the three kinds.
TEST(TradeFrontFaults, OneShotMalformedPackagesReachLoggedInConnections) {
  struct Case {
    void (TradeFront::*send)();
    int reason;
  } cases[] = {
      {&TradeFront::send_sequence_gap, kDisconnectSequenceGap},
      {&TradeFront::send_oversize, kDisconnectBadLength},
      {&TradeFront::send_pointer_node, kDisconnectPointerNode},
  };
  for (const Case& c : cases) {
    TradeFront front(options());
    Session s(front);
    Client idle;  // not logged in: left alone
    ASSERT_TRUE(idle.connect(front.port()));
    // The front sees a new connection some time after the client's connect() returns. Without this
    // wait the bad package could go out before the idle connection exists, and the check that it
    // is left alone would prove nothing.
    ASSERT_TRUE(eventually([&] { return front.connections().size() == 2; }));
    (front.*c.send)();
    ASSERT_TRUE(eventually([&] { return !s.client.events().disconnects().empty(); }));
    EXPECT_EQ(s.client.events().disconnects()[0], c.reason);
    EXPECT_TRUE(idle.events().disconnects().empty());
  }
}

// Faults are changed while the front runs, each set before a new client connects, so the three
// parts need no restart.
TEST(TradeFrontFaults, RefuseSilenceAndDelay) {
  TradeFront front(options());
  FrontFaults f;
  f.refuse = true;
  front.set_faults(f);
  {
    Client client;
    // The result is not checked: the recorder shows below that no session came up and that at
    // least one attempt failed.
    client.connect(front.port());
    std::this_thread::sleep_for(1500ms);  // the first attempt and one retry
    EXPECT_EQ(client.events().connected(), 0);
    EXPECT_GE(client.events().connect_failed(), 1);
    EXPECT_EQ(front.connections_accepted(), 0);
  }
  f.refuse = false;
  f.silent = true;
  front.set_faults(f);
  {
    Client client;
    ASSERT_TRUE(client.connect(front.port()));
    QvexReqUserLoginField req{};
    put_text(req.LogInAccount, "10001");
    put_text(req.Password, "pass10001");
    // Sent by hand because login() would wait a minute for the answer and then fail the test, and
    // here no answer is the right outcome.
    client.send(pkg::kReqUserLogin, req);
    EXPECT_FALSE(client.dialog(1500ms)) << "a silent front neither answers";
    EXPECT_TRUE(client.events().disconnects().empty()) << "nor closes";
  }
  f.silent = false;
  f.delay_ms = 300;
  front.set_faults(f);
  Client client;
  ASSERT_TRUE(client.connect(front.port()));
  // The clock starts after connecting, so the 300 ms are measured on the login and its answer
  // alone.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.login("10001", "pass10001").info().ErrorID, 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST(TradeFrontFaults, FloodFillsThePrivateFlowAtTheFirstLogin) {
  TradeFrontOptions o = options();
  o.faults.flood = 500;
  TradeFront front(o);
  // Both rounds start from sequence 0 and read the same 500 stored notices. A second flood at the
  // second login would raise the count to 1000.
  for (int round = 0; round < 2; ++round) {
    Session s(front);
    EXPECT_EQ(s.login.leaf<QvexRspUserLoginField>(0).PrivateFlowCount, 500) << "flooded once per investor";
    for (std::uint32_t seq = 1; seq <= 500; ++seq) {
      auto p = s.client.private_next();
      ASSERT_TRUE(p);
      ASSERT_EQ(p->seq, seq);
      ASSERT_EQ(p->tid, pkg::kRtnTradingNotice);
    }
  }
  // Investor INV002 has no connection here; the notices still go into its flow and are numbered,
  // ready for a later login.
  front.flood_private("INV002", 3);
  EXPECT_EQ(front.state().private_sequence("INV002"), 3);
}

// A plain socket to the front, for bytes no framework client would send.
struct RawClient {
  TcpSocket socket;
  // Bytes received but not yet used. A read may end inside a package or bring several at once, so
  // the rest is kept here for the next call.
  std::string in;

  // The control package for the dialog flow at sequence 0 asks the front for its answers from the
  // start, which a framework session would do by itself.
  explicit RawClient(std::uint16_t port) {
    socket.create();
    EXPECT_TRUE(socket.connect("127.0.0.1", port));
    send(control_package(kQvexDialogFlow, 0));
  }
  void send(const std::string& bytes) {
    EXPECT_EQ(socket.send(bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
  }
  // The next data package (unscrambled), or nothing at the limit (a bound
  // for hangs); closed is set when the front ended the connection.
  std::optional<Pkg> next(bool& closed, std::chrono::milliseconds limit = 60s, bool* was_scrambled = nullptr) {
    closed = false;
    const auto end = std::chrono::steady_clock::now() + limit;
    char buf[8192];
    for (;;) {
      // A package is taken only once its 8-byte header and its whole body are there. With 30 bytes
      // held and a body length of 20, 28 bytes are cut off and 2 stay for the next round.
      while (in.size() >= 8 && in.size() >= 8u + wire::body_length(in.data())) {
        const std::string p = in.substr(0, 8u + wire::body_length(in.data()));
        in.erase(0, p.size());
        // Packages without a body are control packages, which carry nothing to compare, so they
        // are passed over.
        if (wire::body_length(p.data()) == 0) continue;
        // Has to be read from the bytes as received: the mark is a bit in the header's flow id,
        // and parse() is given the unscrambled copy.
        if (was_scrambled) *was_scrambled = wire::flow_id(p.data()) & wire::kScrambledBit;
        return parse(unscrambled(p).data());
      }
      if (std::chrono::steady_clock::now() > end) return std::nullopt;
      // Waits at most 50 ms at a time, so the loop comes back to check the overall limit even if
      // the front sends nothing.
      if (socket.wait_readable(0, 50) < 1) continue;
      const int n = socket.recv(buf, sizeof buf);
      // 0 is an orderly close and a negative result a broken connection; both count as ended by
      // the front. A timeout leaves closed false, which lets callers tell the two apart.
      if (n <= 0) {
        closed = true;
        return std::nullopt;
      }
      in.append(buf, static_cast<std::size_t>(n));
    }
  }
};

// Builds the login as bytes, so a test can scramble it or choose its number. seq must be the
// connection's next request number, because the front closes on a gap.
std::string login_package(std::uint32_t seq, const char* account, const char* password, int request_id) {
  QvexReqUserLoginField req{};
  put_text(req.LogInAccount, account);
  put_text(req.Password, password);
  req.RequestID = request_id;
  return data_package(kQvexDialogFlow, seq, pkg::kReqUserLogin,
                      {{QvexReqUserLoginField::kTid, std::string(reinterpret_cast<char*>(&req), sizeof req)}});
}

TEST(TradeFrontInput, MalformedClientPackagesCloseOnlyThatConnection) {
  TradeFront front(options());
  // Logged in before the bad connections arrive and used again after them, to show that their
  // closing did not touch it.
  Session bystander(front);
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"data on a flow the front did not subscribe", data_package(9, 1, pkg::kReqInputOrder)},
      {"request sequence gap", data_package(kQvexDialogFlow, 2, pkg::kReqInputOrder)},
      {"control package on flow 0 with a sequence", control_package(0, 5)},
      {"inconsistent lengths", malformed_package(kDisconnectBadLength, kQvexDialogFlow, 1)},
      {"pointer node", malformed_package(kDisconnectPointerNode, kQvexDialogFlow, 1)},
      {"body over 4096 bytes", [] {
         // One byte more than the 4096 allowed for a body, with a header that states the true
         // length, so the size itself is the reason for the close.
         std::string p(8 + 4097, '\0');
         wire::write_header(p.data(), 4097, kQvexDialogFlow, 1);
         return p;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient raw(front.port());
    raw.send(c.bytes);
    bool closed = false;
    // No data package may come before the close. The second check makes sure that next() returned
    // empty because of the close and not because its limit ran out.
    EXPECT_FALSE(raw.next(closed));
    EXPECT_TRUE(closed);
  }
  QvexConnectionInfoField info{};
  bystander.client.send(pkg::kReqConnectionInfo, info);
  auto answer = bystander.client.dialog();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->tid, pkg::kRspConnectionInfo);
  EXPECT_TRUE(bystander.client.events().disconnects().empty());
}

TEST(TradeFrontInput, ShortOrMissingLeavesGetAnErrorNotARead) {
  TradeFront front(options());
  // The same connection is used to the end. That is part of the test: a short leaf gets an error
  // answer but, unlike a malformed package, does not end the connection.
  RawClient raw(front.port());
  bool closed = false;
  struct Case {
    const char* name;
    std::uint16_t tid;
    std::string leaf;  // empty: no leaf at all
    std::uint16_t answer;
    int error;
  } cases[] = {
      {"login with a short leaf", pkg::kReqUserLogin, std::string(100, 'x'), pkg::kRspError, 13312},
      {"login without a leaf", pkg::kReqUserLogin, "", pkg::kRspError, 13312},
      {"connection info with a short leaf", pkg::kReqConnectionInfo, std::string(8, '\0'), pkg::kRspError, 13312},
  };
  // Counts the requests sent so far. Requests answered with an error use up a number too, so it
  // rises with each package.
  std::uint32_t seq = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Leaf> leaves;
    if (!c.leaf.empty()) leaves.push_back({QvexReqUserLoginField::kTid, c.leaf});
    raw.send(data_package(kQvexDialogFlow, ++seq, c.tid, leaves));
    auto answer = raw.next(closed);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->tid, c.answer);
    EXPECT_EQ(answer->leaf<QvexGwRspInfoField>(0).ErrorID, c.error);
  }
  // A proper login still works after three bad requests, so they left no harm in the connection's
  // state.
  raw.send(login_package(++seq, "10001", "pass10001", 4));
  auto login = raw.next(closed);
  ASSERT_TRUE(login);
  EXPECT_EQ(login->info().ErrorID, 0);
  // After login: a short order leaf, and a request the front does not know.
  raw.send(data_package(kQvexDialogFlow, ++seq, pkg::kReqInputOrder,
                        {{QvexInputOrderField::kTid, std::string(583, 'x')}}));
  auto answer = raw.next(closed);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->tid, pkg::kRspError);
  EXPECT_EQ(answer->leaf<QvexGwRspInfoField>(0).ErrorID, 13312);
  // An unknown request gets its own error, 16400, different from the 13312 of a known request
  // whose leaf is too short.
  raw.send(data_package(kQvexDialogFlow, ++seq, 0x7777, {{QvexInputOrderField::kTid, std::string(16, 'x')}}));
  answer = raw.next(closed);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->leaf<QvexGwRspInfoField>(0).ErrorID, 16400);
  EXPECT_TRUE(front.state().orders().empty());
}

TEST(TradeFrontFaults, ScrambledRequestsAreReadAndAnswersScrambled) {
  // A raw socket, so the bytes on the wire are seen as they are.
  TradeFront front(options());
  RawClient raw(front.port());
  raw.send(scrambled(login_package(1, "10001", "pass10001", 77)));
  bool closed = false, was_scrambled = false;
  auto answer = raw.next(closed, 60s, &was_scrambled);
  ASSERT_TRUE(answer);
  // The client scrambled its request, and the front is expected to answer in kind; the answer's
  // content is then checked on the unscrambled copy.
  EXPECT_TRUE(was_scrambled);
  EXPECT_EQ(answer->tid, pkg::kRspUserLogin);
  EXPECT_EQ(answer->leaf<QvexRspUserLoginField>(0).RequestID, 77);
  EXPECT_EQ(answer->info().ErrorID, 0);
}

// --- the program ---

// The program in a process of its own, judged as the kit judges a child
// (child_process.h); its lines with their newline.
struct Program : ChildProcess {
  explicit Program(std::vector<std::string> args) : ChildProcess(with_program(std::move(args))) {}
  // The program's path goes in front of its arguments, where a command line has it.
  static std::vector<std::string> with_program(std::vector<std::string> args) {
    args.insert(args.begin(), TRADEFRONT_PROGRAM);
    return args;
  }
  // Puts back the newline that read_line() takes off. An empty line thus reads as a newline, while
  // an empty string means that no line came within the limit.
  std::string line() {
    std::string l;
    return read_line(l, 60s) ? l + "\n" : std::string();
  }
  void command(const std::string& text) { EXPECT_TRUE(write_line(text)); }
};

TEST(TradeFrontProgram, ServesLogsWithoutPasswordsAndTakesConsoleCommands) {
  // Port 0 lets the system choose a free one, so the first output line is the only place the test
  // can learn it from.
  Program program({"--port", "0", "--investors", TRADEFRONT_FIXTURE, "--trading-day", "20261214", "--rule",
                   "*=accept"});
  const std::string first = program.line();
  unsigned port = 0;
  ASSERT_EQ(std::sscanf(first.c_str(), "listening on 127.0.0.1:%u", &port), 1) << first;
  {
    Client client;
    ASSERT_TRUE(client.connect(static_cast<std::uint16_t>(port)));
    // This password appears nowhere else, so finding it in the log at the end would show that a
    // refused login writes out what was typed.
    EXPECT_EQ(client.login("10001", "wrong-secret").info().ErrorID, 12400);
    const Pkg ok = client.login("10001", "pass10001");
    EXPECT_EQ(ok.info().ErrorID, 0);
    EXPECT_STREQ(ok.leaf<QvexRspUserLoginField>(0).TradingDay, "20261214");
    client.subscribe_returns();
    program.command("status 1 2");
    // The console answers each command with one line. It is read before the next command, which
    // also means that the status has been pushed by the time the client looks for it.
    EXPECT_EQ(program.line(), "public sequence 1\n");
    auto status = client.public_next();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->tid, pkg::kRtnMarketStatus);
    EXPECT_EQ(status->leaf<QvexMarketStatusField>(0).MarketStatus, '2');
  }
  program.command("sequences");
  // rfind() with position 0 tests for a prefix: the rest of the line is left open.
  EXPECT_EQ(program.line().rfind("public 1", 0), 0u);
  program.command("funds INV001");
  EXPECT_EQ(program.line(), "funds INV001 1000000.00\n");
  // Position transfers and the book's rows: exchange, security, side, then
  // yesterday's volume and its frozen part, today's and its frozen part,
  // and what may be closed.
  program.command("positions INV001");
  EXPECT_EQ(program.line(), "positions INV001 none\n");
  program.command("transfer INV001 10000001 3 yesterday");
  EXPECT_EQ(program.line().rfind("private sequence ", 0), 0u);
  program.command("transfer INV001 10000001 2");
  EXPECT_EQ(program.line().rfind("private sequence ", 0), 0u);
  // A negative volume gets the usage line and changes nothing; the positions asked for next still
  // show 3 and 2.
  program.command("transfer INV001 10000001 -2");
  EXPECT_EQ(program.line(), "usage: transfer INVESTOR SECURITY VOLUME [yesterday]\n");
  program.command("positions INV001");
  // After the side, 2, the figures are 3 and 0 for yesterday's volume and its frozen part, 2 and 0
  // for today's, and 5 that may be closed.
  EXPECT_EQ(program.line(), "position INV001 1 10000001 2 3 0 2 0 5\n");
  program.command("quit");
  // The command makes run_front_command() return false, and main() then returns 0.
  EXPECT_EQ(program.wait_exit(), 0);
  // Replies go to standard output and the log to standard error. It is read after the exit, when
  // the program can add nothing more. Both passwords must be missing, while the account and the
  // package names must be there.
  const std::string log = program.errors();
  EXPECT_NE(log.find("login account=10001 ok"), std::string::npos) << log;
  EXPECT_NE(log.find("(RspUserLogin)"), std::string::npos) << log;
  EXPECT_EQ(log.find("pass10001"), std::string::npos);
  EXPECT_EQ(log.find("wrong-secret"), std::string::npos);
}

// The program is killed without a chance to clean up, so the restart has just what was written as
// each return was made. The client then reads the whole private flow, and each sequence must come
// once and in order.
TEST(TradeFrontProgram, KilledMidStreamAndRestartedKeepsEveryReturnOnce) {
  const auto dir = temp_dir("kill");
  // Held by this process across both programs: the killed one's port could
  // go to another test before the second program binds it.
  const HeldPort held;
  ASSERT_TRUE(held.held());
  const std::uint16_t port = held.port();
  std::vector<std::string> base = {"--investors", TRADEFRONT_FIXTURE, "--trading-day", "20261214", "--state-dir",
                                   dir.string(), "--quiet", "--rule", "*=fill:2", "--port", std::to_string(port)};
  int before_kill = 0;
  {
    Program program(base);
    ASSERT_EQ(program.line(), "listening on 127.0.0.1:" + std::to_string(port) + "\n");
    Client client;
    ASSERT_TRUE(client.connect(port));
    ASSERT_EQ(client.login("10001", "pass10001").info().ErrorID, 0);
    client.send(pkg::kReqInputOrder, order("10000001", 1.5, 4, 1, 1));
    ASSERT_TRUE(client.dialog());
    program.command("flood INV001 2000");
    // The order made three returns, an acceptance and two trades, and the flood adds 2000. The
    // reply comes when the flood is done, so the count at the kill is known exactly.
    ASSERT_EQ(program.line(), "private sequence 2003\n");
    client.subscribe_returns();
    ASSERT_TRUE(client.private_next());  // the kill lands while the rest streams
    program.kill_now();
    before_kill = 3 + 2000;
  }
  Program program(base);
  ASSERT_EQ(program.line(), "listening on 127.0.0.1:" + std::to_string(port) + "\n");
  // A new client with empty flows: it has to be sent all 2003 packages and cannot pass by relying
  // on what the first one received.
  Client client;
  ASSERT_TRUE(client.connect(port));
  const Pkg login = client.login("10001", "pass10001");
  EXPECT_EQ(login.leaf<QvexRspUserLoginField>(0).PrivateFlowCount, before_kill);
  client.subscribe_returns();
  std::vector<std::string> trades;
  for (int seq = 1; seq <= before_kill; ++seq) {
    auto p = client.private_next();
    ASSERT_TRUE(p) << seq;
    ASSERT_EQ(p->seq, static_cast<std::uint32_t>(seq));
    if (p->tid == pkg::kRtnOrderTrade && p->leaf<QvexOrderTradeField>(0).LastTradeID[0])
      trades.emplace_back(p->leaf<QvexOrderTradeField>(0).LastTradeID);
  }
  // The notices of the flood carry no trades, so exactly the two trades of 2 lots remain, neither
  // lost nor repeated by the restart.
  EXPECT_EQ(trades.size(), 2u);
  // A package after number 2003 would mean that the restart had added returns of its own.
  EXPECT_FALSE(client.private_next(200ms));
  program.end();
  std::filesystem::remove_all(dir);
}

TEST(TradeFrontProgram, RefusesBadCommandLines) {
  const std::vector<std::vector<std::string>> cases = {
      {"--port", "0"},                                               // no investors file
      {"--investors", "/nonexistent/investors.txt"},
      {"--investors", TRADEFRONT_FIXTURE, "--rule", "10000001=explode"},
      {"--investors", TRADEFRONT_FIXTURE, "--rates", "1,2,3"},
      {"--investors", TRADEFRONT_FIXTURE, "--port", "70000"},
      {"--investors", TRADEFRONT_FIXTURE, "--trading-day", "2026-12-14"},
      {"--investors", TRADEFRONT_FIXTURE, "--bogus"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    // Fresh options for each case, so nothing parsed from one command line carries over to the
    // next.
    TradeFrontOptions o;
    bool quiet = false;
    std::string error;
    EXPECT_FALSE(parse_front_args(args, o, quiet, error));
    EXPECT_FALSE(error.empty());
  }
  // The cases above call the parser inside the test; this one runs the real program, where a
  // refused command line ends main() with 2, before a front is made.
  Program program({"--bogus"});
  EXPECT_EQ(program.wait_exit(), 2);
}

TEST(TradeFrontProgram, LibraryReadsTheInvestorsFileOrThrows) {
  TradeFrontOptions o;
  // Only the path is given and accounts stays empty, so the front has to load the three accounts
  // itself.
  o.investors_file = TRADEFRONT_FIXTURE;
  {
    TradeFront front(o);
    EXPECT_NE(front.port(), 0);
    EXPECT_EQ(front.state().accounts().size(), 3u);
  }
  o.investors_file = "/nonexistent/investors.txt";
  // A constructor has no return value to report the unreadable file with, so it throws, and main()
  // turns that into a message and exit code 1.
  EXPECT_THROW(TradeFront front(o), std::runtime_error);
}

TEST(TradeFrontProgram, InvestorsFileErrorsNameTheLine) {
  const auto path = std::filesystem::temp_directory_path() / ("tradefront-investors-" + std::to_string(::getpid()));
  struct Case {
    const char* text;
    const char* error_part;
  } cases[] = {
      {"10001 pw INV001 U1 a D01 A1\n", ":1: expected 8 fields"},
      {"# comment\n10001 pw INV001 U1 a D01 A1 lots\n", ":2: funds is not a number"},
      {"123456789012345678901 pw INV001 U1 a D01 A1 0\n", ":1: a field is longer"},
      {"# nothing\n", "no accounts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    {
      // The inner block closes the file, and so flushes it, before load_accounts() opens it.
      std::ofstream f(path);
      f << c.text;
    }
    std::vector<FrontAccount> accounts;
    std::string error;
    EXPECT_FALSE(load_accounts(path.string(), accounts, error));
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
  }
  std::filesystem::remove(path);
  std::vector<FrontAccount> accounts;
  std::string error;
  const std::string folder = std::filesystem::temp_directory_path().string();
  // A folder can be opened on some systems and then just fails to read, so it gets a message of
  // its own, compared here in full.
  EXPECT_FALSE(load_accounts(folder, accounts, error));
  EXPECT_EQ(error, folder + " is a folder, not a file");
}

// An editor may save the file with a byte-order mark: the first account is
// "10001", not the mark and "10001" (whose login would fail).
TEST(TradeFrontProgram, InvestorsFileByteOrderMarkAtTheStartIsSkipped) {
  const auto path = std::filesystem::temp_directory_path() / ("tradefront-investors-" + std::to_string(::getpid()));
  // In the first text the mark and the account are two literals: a hex escape takes in all the hex
  // digits that follow it, so joined together the account's digits would become part of the last
  // byte.
  const struct {
    const char* what;
    const char* text;
  } cases[] = {
      {"before the first account", "\xEF\xBB\xBF" "10001 pw INV001 INV001 a D01 A1 100\n"},
      {"before a comment, CR LF lines", "\xEF\xBB\xBF# accounts\r\n10001 pw INV001 INV001 a D01 A1 100\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The stream is a temporary and closes at the end of this statement, before the file is read.
    // Binary mode keeps the mark and the CR LF line ends exactly as written.
    std::ofstream(path, std::ios::binary) << c.text;
    std::vector<FrontAccount> accounts;
    std::string error;
    ASSERT_TRUE(load_accounts(path.string(), accounts, error)) << error;
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts[0].account, "10001");
    // The funds are the last field on the line, next to the CR in the second text, so this also
    // shows that the CR is not taken as part of the number.
    EXPECT_DOUBLE_EQ(accounts[0].funds, 100);
  }
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace KirvTest
