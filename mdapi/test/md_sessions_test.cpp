#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "error_message_table.h"
#include "flow_packages.h"
#include "md_records_compare.h"
#include "md_api_session.h"
#include "md_copy.h"
#include "md_multicast_session.h"
#include "md_packages.h"

namespace KIRVJQAPI {
namespace {

using mdtest::packages_of;

// A session whose front refuses. Its connection events are played here (the
// network reactor never runs) and answered as the API object answers them,
// so that its requests go into the request flow, where the packing can be
// read.
class OfflineSession : public ::testing::Test {
 protected:
  struct Api : KirvBase::Handler {
    MdApiSession* session = nullptr;
    std::atomic<std::uint64_t> announced{0};
    int handle_event(const int& code, void* arg) override {
      std::unique_ptr<ConnectionNote> note(static_cast<ConnectionNote*>(arg));
      if (code == kEventFrontConnected) {
        session->announce(note->number);
        announced = note->number;
      }
      return 0;
    }
  };
  OfflineSession() : network(nullptr, 150), callback(nullptr), session(&api, &network, "127.0.0.1", 1, &callback) {
    api.session = &session;
    callback.start();
  }
  ~OfflineSession() override {
    callback.stop();
    callback.join();
  }
  // A connection as the caller hears of it, and its login answered.
  void connected() {
    session.on_connected();
    // A bound for hangs; the callback thread may be slow to run on a busy machine.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (api.announced.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_NE(api.announced.load(), 0u);
  }
  void logged_in() {
    connected();
    ASSERT_TRUE(session.take_login());
  }

  Api api;
  KirvBase::ChannelReactor network;
  KirvBase::Reactor callback;
  MdApiSession session;
};

TEST_F(OfflineSession, SubscribePacksFiftyLeavesPerPackage) {
  std::vector<std::string> ids;
  for (int i = 0; i < 120; ++i) ids.push_back(std::to_string(10000000 + i));
  ids[7] = std::string(35, '7');
  std::vector<char*> ptrs;
  for (std::string& s : ids) ptrs.push_back(s.data());
  ptrs[8] = nullptr;
  struct Case {
    int count;
    std::vector<std::size_t> sizes;
  } cases[] = {{120, {50, 50, 20}}, {50, {50}}, {0, {}}, {-3, {}}, {1, {1}}};
  EXPECT_EQ(session.SubscribeMarketData(ptrs.data(), 1, '1'), -1);  // before the login
  logged_in();
  std::size_t seen = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(session.SubscribeMarketData(ptrs.data(), c.count, '1'), 0);
    auto all = packages_of(session.request_flow());
    std::vector<std::size_t> sizes;
    for (std::size_t i = seen; i < all.size(); ++i) {
      EXPECT_EQ(all[i].tid, pkg::kSubMarketData);
      sizes.push_back(all[i].leaves.size());
    }
    EXPECT_EQ(sizes, c.sizes) << c.count;
    seen = all.size();
  }
  auto all = packages_of(session.request_flow());
  QvexSpecificSecurityField leaf;
  std::memcpy(&leaf, all[0].leaves[7].bytes.data(), sizeof leaf);
  EXPECT_EQ(std::string(leaf.SecurityID), std::string(30, '7'));
  EXPECT_EQ(leaf.ExchangeID, '1');
  std::memcpy(&leaf, all[0].leaves[8].bytes.data(), sizeof leaf);
  EXPECT_STREQ(leaf.SecurityID, "");
  // Unsubscribe packs the same way; the exchange goes out unchanged.
  session.UnSubscribeMarketData(ptrs.data(), 2, '0');
  all = packages_of(session.request_flow());
  EXPECT_EQ(all.back().tid, pkg::kUnSubMarketData);
  std::memcpy(&leaf, all.back().leaves[1].bytes.data(), sizeof leaf);
  EXPECT_EQ(leaf.ExchangeID, '0');
  EXPECT_STREQ(leaf.SecurityID, "10000001");
}

TEST_F(OfflineSession, RequestsGoOutOnlyOnTheConnectionTheCallerWasToldOf) {
  char mac[64] = {}, ip[64] = {};
  EXPECT_EQ(session.GetLocalAddress(mac, ip), -1);
  EXPECT_STREQ(ip, "");
  CKIRVQvexJQReqUserLoginField req{};
  std::strcpy(req.LogInAccount, "a");
  CKIRVQvexJQUserLogoutField out{};
  std::strcpy(out.UserID, "u");
  // No connection: a login written now would go out on whichever came next.
  EXPECT_EQ(session.ReqUserLogin(&req, 6), -1);
  EXPECT_EQ(session.ReqUserLogout(&out, 6), -1);
  EXPECT_TRUE(packages_of(session.request_flow()).empty());

  connected();
  EXPECT_EQ(session.ReqUserLogin(&req, 7), 0);
  EXPECT_EQ(session.ReqUserLogout(&out, 8), 0);
  auto all = packages_of(session.request_flow());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].tid, pkg::kReqUserLogin);
  ASSERT_EQ(all[0].leaves.size(), 1u);
  EXPECT_EQ(all[0].leaves[0].tid, QvexReqUserLoginField::kTid);
  QvexReqUserLoginField login;
  ASSERT_EQ(all[0].leaves[0].bytes.size(), sizeof login);
  std::memcpy(&login, all[0].leaves[0].bytes.data(), sizeof login);
  EXPECT_EQ(login.RequestID, 7);
  EXPECT_EQ(all[1].tid, pkg::kReqUserLogout);
  QvexUserLogoutField logout;
  std::memcpy(&logout, all[1].leaves[0].bytes.data(), sizeof logout);
  EXPECT_STREQ(logout.UserID, "u");
  EXPECT_EQ(logout.RequestID, 8);

  // The connection the caller was told of ended: nothing more goes, until
  // it hears of the next.
  session.withdraw(api.announced.load());
  EXPECT_EQ(session.ReqUserLogin(&req, 9), -1);
  EXPECT_EQ(packages_of(session.request_flow()).size(), 2u);
}

// The multicast session driven without a network: answers, keys, filter.
class MulticastSessionTest : public ::testing::Test {
 protected:
  MulticastSessionTest() : callback(nullptr), session(&api, "239.255.0.1", 30001, "", "", &callback) {}

  // Datagram bytes: TID, then the record.
  static std::string datagram(char exchange, const char* code, std::size_t length = 410,
                              std::uint16_t tid = kDatagramTid) {
    auto r = mdtest::full_record<QvexMarketDataField>(exchange, code, 5);
    std::string bytes(std::max<std::size_t>(length, 2 + sizeof r), '\0');
    std::memcpy(bytes.data(), &tid, 2);
    std::memcpy(bytes.data() + 2, &r, sizeof r);
    bytes.resize(length);
    return bytes;
  }
  // How many records got through since the last call.
  int passed() {
    auto all = packages_of(session.flow());
    int n = 0;
    for (std::size_t i = m_seen; i < all.size(); ++i) n += all[i].tid == pkg::kRtnMarketData;
    m_seen = all.size();
    return n;
  }
  int feed(char exchange, const char* code) {
    const std::string d = datagram(exchange, code);
    session.on_data(int(d.size()), d.data());
    return passed();
  }

  KirvBase::Handler api;
  KirvBase::Reactor callback;
  MDMulticastSession session;
  std::size_t m_seen = 0;
};

TEST_F(MulticastSessionTest, SubscriptionKeysAndWildcards) {
  char code1[] = "10000001";
  char empty[] = "";
  char* one[] = {code1};
  char* blank[] = {empty};
  // Exchange '0' (or NUL) lets every security of '1' and '2' through.
  session.SubscribeMarketData(one, 1, '0');
  EXPECT_EQ(session.subscription_count(), 2);
  EXPECT_EQ(feed('1', "10000009") + feed('2', "90000001"), 2);
  EXPECT_EQ(feed('3', "10000001"), 0);
  // One code on '1': that code passes on '1' only, and survives removing the wildcards.
  session.SubscribeMarketData(one, 1, '1');
  session.SubscribeMarketData(one, 1, '1');  // not added twice
  session.UnSubscribeMarketData(nullptr, 0, 0);
  EXPECT_EQ(session.subscription_count(), 1);
  EXPECT_EQ(feed('1', "10000001"), 1);
  EXPECT_EQ(feed('1', "10000002"), 0);
  EXPECT_EQ(feed('2', "10000001"), 0);
  // An empty id means the whole exchange.
  session.SubscribeMarketData(blank, 1, '2');
  EXPECT_EQ(feed('2', "12345678"), 1);
  session.UnSubscribeMarketData(one, 1, '1');
  EXPECT_EQ(feed('1', "10000001"), 0);
  // A code longer than a key holds is cut, the same way on both sides.
  std::string longer(80, 'L');
  char* longs[] = {longer.data()};
  session.SubscribeMarketData(longs, 1, '1');
  EXPECT_EQ(session.subscription_count(), 2);
  session.UnSubscribeMarketData(longs, 1, '1');
  EXPECT_EQ(session.subscription_count(), 1);
}

TEST_F(MulticastSessionTest, DatagramLengthsAndTids) {
  char* none[] = {nullptr};
  session.SubscribeMarketData(none, 0, '0');
  struct Case {
    std::size_t length;
    std::uint16_t tid;
    int passes;
  } cases[] = {{409, kDatagramTid, 0}, {410, kDatagramTid, 1}, {500, kDatagramTid, 1},
               {4096, kDatagramTid, 1}, {410, kDatagramTid + 1, 0}, {1, kDatagramTid, 0}};
  for (const Case& c : cases) {
    const std::string d = datagram('1', "10000001", c.length, c.tid);
    session.on_data(int(d.size()), d.data());
    EXPECT_EQ(passed(), c.passes) << c.length << "/" << c.tid;
  }
  EXPECT_EQ(session.ignored(), 3u);
  // What passes is the 408 record bytes unchanged.
  const std::string d = datagram('1', "10000001", 500);
  session.on_data(int(d.size()), d.data());
  auto all = packages_of(session.flow());
  ASSERT_EQ(all.back().leaves.size(), 1u);
  EXPECT_EQ(all.back().leaves[0].tid, QvexMarketDataField::kTid);
  EXPECT_EQ(all.back().leaves[0].bytes, d.substr(2, 408));
}

// Answers are made here: one package per call with ErrorID 0 and the error
// table's text; login and logout need a joined group; logout empties the set.
TEST_F(MulticastSessionTest, AnswersAndTheJoinedState) {
  CKIRVQvexJQReqUserLoginField req{};
  std::strcpy(req.LogInAccount, "anyone");
  std::strcpy(req.Password, "not-checked");
  std::strcpy(req.DepartmentID, "d1");
  CKIRVQvexJQUserLogoutField out{};
  EXPECT_EQ(session.ReqUserLogin(&req, 1), -1);
  EXPECT_EQ(session.ReqUserLogout(&out, 2), -1);
  session.on_connected();
  EXPECT_EQ(session.ReqUserLogin(&req, 3), 0);
  char* none[] = {nullptr};
  EXPECT_EQ(session.SubscribeMarketData(none, 0, '1'), 0);  // count 0: one answer, no key
  EXPECT_EQ(session.subscription_count(), 0);
  session.SubscribeMarketData(none, 0, '0');
  EXPECT_EQ(session.ReqUserLogout(&out, 4), 0);
  EXPECT_EQ(session.subscription_count(), 0);
  EXPECT_EQ(feed('1', "10000001"), 0);
  session.on_disconnected(-1);
  EXPECT_EQ(session.ReqUserLogin(&req, 5), -1);

  auto all = packages_of(session.flow());
  ASSERT_EQ(all.size(), 4u);
  const std::uint16_t tids[] = {pkg::kRspUserLogin, pkg::kRspSubMarketData, pkg::kRspSubMarketData, pkg::kRspUserLogout};
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].tid, tids[i]);
    ASSERT_EQ(all[i].leaves.size(), 2u);
    QvexRspInfoField info;
    std::memcpy(&info, all[i].leaves[1].bytes.data(), sizeof info);
    EXPECT_EQ(info.ErrorID, 0);
    EXPECT_STREQ(info.ErrorMsg, GetErrorMessage(*GetErrorMessageTable(), 0, '0'));
  }
  QvexRspUserLoginField login;
  std::memcpy(&login, all[0].leaves[0].bytes.data(), sizeof login);
  EXPECT_STREQ(login.LogInAccount, "anyone");
  EXPECT_STREQ(login.DepartmentID, "d1");
  EXPECT_EQ(login.RequestID, 3);
  EXPECT_EQ(std::string(all[0].leaves[0].bytes).find("not-checked"), std::string::npos);
  EXPECT_EQ(std::string(GetErrorMessage(*GetErrorMessageTable(), 0, '0')).rfind("ZORVI:", 0), 0u);
}

}  // namespace
}  // namespace KIRVJQAPI
