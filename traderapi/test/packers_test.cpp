// The request packers end to end through a loopback front: the package and
// leaf each operation writes, the member copy, RequestID, BusinessUnitID, the
// login's own fills and the checks before anything is written.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "client_fixture.h"
#include "qvex_packages.h"
#include "qvex_records.h"

namespace {

using KirvTest::Client;
using KirvTest::MiniFront;
using KirvTest::ReceivedPackage;

using Api = KIRVJQAPI::CKIRVQvexJQTraderApiImpl;

// Every public record of the table filled with 'A' from end to end: no text
// member has its NUL, every number is 0x41 bytes.
template <class Public>
Public filled() {
  Public p;
  // The fill goes over the raw bytes, so padding and the last byte of each text member are set
  // too. This works only for plain records that can be overwritten bytewise.
  std::memset(&p, 'A', sizeof p);
  return p;
}

// One row of the table that the tests below walk. The call takes the object and a request id,
// builds its own filled record and returns the operation's result code. The two TIDs and the
// descriptor are what the front should then find: the first in the package header, the second on
// the package's first leaf, the third as the layout of that leaf's payload.
struct Operation {
  const char* name;
  std::function<int(Api*, int)> call;
  std::uint16_t package_tid;
  std::uint16_t leaf_tid;
  // Points at the wire record's static descriptor, so the row owns nothing and can be copied
  // freely.
  const KirvBase::QvexFieldDescriptor* wire;
};

// Each operation writes the package of its own name.
#define JQ_OP(Name, Public, Wire)                                                                 \
  Operation {                                                                                   \
    #Name, [](Api* api, int id) { const Public p = filled<Public>(); return api->Name(&p, id); }, \
        KirvBase::pkg::k##Name, Wire::kTid, &Wire::m_descriptor                                 \
  }

// The order of the rows is the order of sending, and EveryOperationWritesItsPackage matches row i
// with the recorded request i + 1. The 23 rows leave out the login, which has its own test because
// it fills members itself.
std::vector<Operation> trading_operations() {
  return {
      JQ_OP(ReqUserPasswordUpdate, CKIRVQvexJQUserPasswordUpdateField, QvexUserPasswordUpdateField),
      JQ_OP(ReqInputDeviceSerial, CKIRVQvexJQReqInputDeviceSerialField, QvexReqInputDeviceSerialField),
      JQ_OP(ReqInputOrder, CKIRVQvexJQInputOrderField, QvexInputOrderField),
      JQ_OP(ReqInputOrderAction, CKIRVQvexJQInputOrderActionField, QvexInputOrderActionField),
      JQ_OP(ReqInputExercise, CKIRVQvexJQInputExerciseField, QvexInputExerciseField),
      JQ_OP(ReqInputExerciseAction, CKIRVQvexJQInputExerciseActionField, QvexInputExerciseActionField),
      JQ_OP(ReqInputLock, CKIRVQvexJQInputLockField, QvexInputLockField),
      JQ_OP(ReqInputLockAction, CKIRVQvexJQInputLockActionField, QvexInputLockActionField),
      JQ_OP(ReqInputCombOrder, CKIRVQvexJQInputCombOrderField, QvexInputCombOrderField),
      JQ_OP(ReqInputCombOrderAction, CKIRVQvexJQInputCombOrderActionField, QvexInputCombOrderActionField),
      JQ_OP(ReqInputCondOrder, CKIRVQvexJQInputCondOrderField, QvexInputCondOrderField),
      JQ_OP(ReqInputCondOrderAction, CKIRVQvexJQInputCondOrderActionField, QvexInputCondOrderActionField),
      JQ_OP(ReqInputCombExercise, CKIRVQvexJQInputCombExerciseField, QvexInputCombExerciseField),
      JQ_OP(ReqInputCombExerciseAction, CKIRVQvexJQInputCombExerciseActionField, QvexInputCombExerciseActionField),
      JQ_OP(ReqInquiryMaxLockVolume, CKIRVQvexJQReqInquiryMaxLockVolumeField, QvexReqInquiryMaxLockVolumeField),
      JQ_OP(ReqInquiryMaxCoverVolume, CKIRVQvexJQReqInquiryMaxCoverVolumeField, QvexReqInquiryMaxCoverVolumeField),
      JQ_OP(ReqInquirySplitCombMarginDifference, CKIRVQvexJQReqInquirySplitCombMarginDifferenceField, QvexReqInquirySplitCombMarginDifferenceField),
      JQ_OP(ReqInputTransferFund, CKIRVQvexJQInputTransferFundField, QvexInputTransferFundField),
      JQ_OP(ReqInputTransferStockPosition, CKIRVQvexJQInputTransferStockPositionField, QvexInputTransferStockPositionField),
      JQ_OP(ReqInquiryJZFund, CKIRVQvexJQReqInquiryJZFundField, QvexReqInquiryJZFundField),
      JQ_OP(ReqInquiryBankAccountFund, CKIRVQvexJQReqInquiryBankAccountFundField, QvexReqInquiryBankAccountFundField),
      JQ_OP(ReqInquiryStockPosition, CKIRVQvexJQReqInquiryStockPositionField, QvexReqInquiryStockPositionField),
      // Last: its answer logs the object out.
      JQ_OP(ReqUserLogout, CKIRVQvexJQUserLogoutField, QvexUserLogoutField),
  };
}
#undef JQ_OP

// Checks a wire leaf built from an all-'A' record, member by member.
void expect_wire(const std::string& leaf, const KirvBase::QvexFieldDescriptor& d, int request_id,
                 const char* op) {
  // The size has to match before any member is cut out, since substr throws when an offset lies
  // past the end of a short leaf. A failed ASSERT leaves only this function, so the caller goes on
  // to its next operation.
  ASSERT_EQ(leaf.size(), static_cast<size_t>(d.m_size)) << op;
  for (int i = 0; i < d.m_member_count; ++i) {
    const auto& m = d.m_members[i];
    const std::string bytes = leaf.substr(m.offset, m.size);
    const std::string name = m.field_name;
    // The two special members are picked out by name before the type is looked at, otherwise they
    // would be held to the general rules below. RequestID must hold the id passed to the call, not
    // the filler bytes.
    if (name == "RequestID") {
      int value;
      std::memcpy(&value, bytes.data(), 4);
      EXPECT_EQ(value, request_id) << op;
    } else if (name == "BusinessUnitID") {
      // Only the first 12 characters are expected to survive and the rest of the member is zero,
      // unlike other text, which is kept up to its last byte but one.
      EXPECT_EQ(bytes, std::string(12, 'A') + std::string(m.size - 12, '\0')) << op;
    } else if (m.type == KirvBase::DT_STRING) {
      // The source text has no NUL, so the packer has to cut it and end it itself: a 9-byte
      // member, for example, arrives as eight 'A's and a NUL.
      EXPECT_EQ(bytes, std::string(m.size - 1, 'A') + '\0') << op << "." << name;
    } else {
      // Numbers and single characters are compared as bytes, which needs no decoding by type. A
      // 4-byte integer, for instance, must still be 0x41414141, that is 1094795585.
      EXPECT_EQ(bytes, std::string(m.size, 'A')) << op << "." << name;
    }
  }
}

// Takes one connection through three states: not logged in, login refused, logged in. In the first
// two the operations give -1, and the refused login must not keep the later one from succeeding.
TEST(Packers, ChecksBeforeAnythingIsWritten) {
  MiniFront front;
  KirvTest::TempDir dir;
  Client client(front.address(), dir.path);
  client.init_and_wait_connected();
  const auto ops = trading_operations();
  for (const auto& op : ops) EXPECT_EQ(op.call(client.api, 5), -1) << op.name << " before login";
  // The connection query needs no login. It is sent after the refused calls on the same
  // connection, so once its answer is back, anything they had written would have reached the front
  // too; the count of 1 below therefore shows that they wrote nothing.
  EXPECT_EQ(client.api->ReqConnectionInfo(6), 0);
  ASSERT_TRUE(client.spi.wait_for("OnRspConnectionInfo"));
  EXPECT_EQ(front.peer.requests().size(), 1u);

  // The null check comes before the login state is of interest: this gives -3 although no login
  // has been made yet.
  EXPECT_EQ(client.api->ReqUserLogin(nullptr, 1), -3);
  EXPECT_FALSE(client.login("wrong"));
  EXPECT_EQ(client.spi.named("OnRspUserLogin").back().error_id, 12400);
  // The answer with error 12400 has been delivered by now, so this shows that a login answer
  // carrying an error does not open the object for requests.
  for (const auto& op : ops) EXPECT_EQ(op.call(client.api, 5), -1) << op.name << " after a refused login";
  ASSERT_TRUE(client.login());
  CKIRVQvexJQInputOrderField* none = nullptr;
  EXPECT_EQ(client.api->ReqInputOrder(none, 1), -3);
}

// A null record is a caller's mistake, told apart from "not now" (-1) in
// every state of the object, before Init included; nothing is written.
TEST(Packers, NullRecordsAreRefusedAsBadArgumentsInEveryState) {
  std::vector<std::pair<const char*, std::function<int(Api*)>>> calls;
// The cast gives the null the record type that belongs to the operation, so a row that names the
// wrong record does not compile. The id is a fixed 7, as no request should go out to carry it.
#define JQ_NULL(Name, Public) calls.push_back({#Name, [](Api* api) { return api->Name(static_cast<const Public*>(nullptr), 7); }})
  JQ_NULL(ReqUserLogin, CKIRVQvexJQReqUserLoginField);
  JQ_NULL(ReqUserLogout, CKIRVQvexJQUserLogoutField);
  JQ_NULL(ReqUserPasswordUpdate, CKIRVQvexJQUserPasswordUpdateField);
  JQ_NULL(ReqInputDeviceSerial, CKIRVQvexJQReqInputDeviceSerialField);
  JQ_NULL(ReqInputOrder, CKIRVQvexJQInputOrderField);
  JQ_NULL(ReqInputOrderAction, CKIRVQvexJQInputOrderActionField);
  JQ_NULL(ReqInputExercise, CKIRVQvexJQInputExerciseField);
  JQ_NULL(ReqInputExerciseAction, CKIRVQvexJQInputExerciseActionField);
  JQ_NULL(ReqInputLock, CKIRVQvexJQInputLockField);
  JQ_NULL(ReqInputLockAction, CKIRVQvexJQInputLockActionField);
  JQ_NULL(ReqInputCombOrder, CKIRVQvexJQInputCombOrderField);
  JQ_NULL(ReqInputCombOrderAction, CKIRVQvexJQInputCombOrderActionField);
  JQ_NULL(ReqInputCondOrder, CKIRVQvexJQInputCondOrderField);
  JQ_NULL(ReqInputCondOrderAction, CKIRVQvexJQInputCondOrderActionField);
  JQ_NULL(ReqInputCombExercise, CKIRVQvexJQInputCombExerciseField);
  JQ_NULL(ReqInputCombExerciseAction, CKIRVQvexJQInputCombExerciseActionField);
  JQ_NULL(ReqInquiryMaxLockVolume, CKIRVQvexJQReqInquiryMaxLockVolumeField);
  JQ_NULL(ReqInquiryMaxCoverVolume, CKIRVQvexJQReqInquiryMaxCoverVolumeField);
  JQ_NULL(ReqInquirySplitCombMarginDifference, CKIRVQvexJQReqInquirySplitCombMarginDifferenceField);
  JQ_NULL(ReqInputTransferFund, CKIRVQvexJQInputTransferFundField);
  JQ_NULL(ReqInputTransferStockPosition, CKIRVQvexJQInputTransferStockPositionField);
  JQ_NULL(ReqInquiryJZFund, CKIRVQvexJQReqInquiryJZFundField);
  JQ_NULL(ReqInquiryBankAccountFund, CKIRVQvexJQReqInquiryBankAccountFundField);
  JQ_NULL(ReqInquiryStockPosition, CKIRVQvexJQReqInquiryStockPositionField);
// The included list expands this macro once per query kind, adding a ReqQry call for each. The two
// TID parameters are part of the list's form and are not used here.
#define JQ_QUERY_KIND(X, param_tid, row_tid) JQ_NULL(ReqQry##X, CKIRVQvexJQQry##X##Field);
#include "qvex_query_kinds.inc"
#undef JQ_QUERY_KIND
#undef JQ_NULL
  // 24 calls are written out above and 41 come from the query list. A kind added to the list fails
  // here until the number is raised, which keeps the coverage a deliberate count.
  ASSERT_EQ(calls.size(), 24u + 41u);
  auto expect_all_refused = [&](Api* api, const char* state) {
    for (const auto& [name, call] : calls) EXPECT_EQ(call(api), -3) << name << " " << state;
  };

  {
    // No Client holds this object, so the block releases it itself, before the front and the
    // connected client are set up.
    auto* idle = static_cast<Api*>(KIRVJQAPI::CKIRVQvexJQTraderApi::CreateQvexJQTraderApi("", false));
    expect_all_refused(idle, "before Init");
    idle->Release();
  }
  MiniFront front;
  KirvTest::TempDir dir;
  Client client(front.address(), dir.path);
  client.init_and_wait_connected();
  expect_all_refused(client.api, "connected, not logged in");
  ASSERT_TRUE(client.login());
  expect_all_refused(client.api, "logged in");
  ASSERT_EQ(front.peer.requests().size(), 1u);  // the login alone
  EXPECT_EQ(front.requests_with(KirvBase::pkg::kReqUserLogin).size(), 1u);
}

// Sends every operation first and checks afterwards, pairing calls and recorded packages by
// position alone. That relies on the front recording them in the order they were sent.
TEST(Packers, EveryOperationWritesItsPackage) {
  MiniFront front;
  KirvTest::TempDir dir;
  Client client(front.address(), dir.path);
  client.init_and_wait_connected();
  ASSERT_TRUE(client.login());
  const auto ops = trading_operations();
  // The 23 operations use the ids -3 to 19. The counter is set back to -3 before the checks so
  // that it runs through the same ids again.
  int id = -3;  // negative and zero ids go out unchanged
  for (const auto& op : ops) EXPECT_EQ(op.call(client.api, id++), 0) << op.name;
  // A result of 0 does not mean that the front has the package yet, so the test waits for all of
  // them plus the login, 24 in all. The ASSERT also keeps the indexing below within the list.
  ASSERT_TRUE(KirvTest::eventually([&] { return front.peer.requests().size() >= ops.size() + 1; }));
  const auto requests = front.peer.requests();
  id = -3;
  for (size_t i = 0; i < ops.size(); ++i) {
    const ReceivedPackage& r = requests[i + 1];  // after the login
    EXPECT_EQ(KirvTest::package_tid(r), ops[i].package_tid) << ops[i].name;
    EXPECT_EQ(KirvTest::leaf_tid(r), ops[i].leaf_tid) << ops[i].name;
    expect_wire(KirvTest::leaf_payload(r), *ops[i].wire, id++, ops[i].name);
  }
}

TEST(Packers, LoginCarriesProtocolAndDetectedAddresses) {
  MiniFront front;
  KirvTest::TempDir dir;
  Client client(front.address(), dir.path);
  client.init_and_wait_connected();
  // The first case leaves the addresses empty and Lang zero, so the object has to supply them; the
  // second gives its own, which must go out untouched.
  struct Case {
    const char* mac;
    const char* ip;
    char lang;
    char expected_lang;
  } cases[] = {{"", "", 0, '0'}, {"AA-BB", "10.9.8.7", 'x', 'x'}};
  int id = 40;
  for (const Case& c : cases) {
    CKIRVQvexJQReqUserLoginField req{};
    std::strcpy(req.LogInAccount, "u1");
    std::strcpy(req.Password, "pw");
    // ProtocolInfo and GWInnerIPAddress are given values that must not arrive: the object
    // overwrites both, whatever the caller put there.
    std::strcpy(req.ProtocolInfo, "caller");
    std::strcpy(req.MacAddress, c.mac);
    std::strcpy(req.InnerIPAddress, c.ip);
    std::strcpy(req.GWInnerIPAddress, "1.1.1.1");
    req.Lang = c.lang;
    ASSERT_EQ(client.api->ReqUserLogin(&req, id), 0);
    // Ids start at 40, so id - 39 is the number of logins sent so far: 1 for id 40, 2 for id 41.
    // Waiting for that count makes the last recorded login the one just sent.
    ASSERT_TRUE(KirvTest::eventually([&] { return front.requests_with(KirvBase::pkg::kReqUserLogin).size() == size_t(id - 39); }));
    QvexReqUserLoginField w{};
    const std::string leaf = KirvTest::leaf_payload(front.requests_with(KirvBase::pkg::kReqUserLogin).back());
    std::memcpy(&w, leaf.data(), sizeof w);
    EXPECT_STREQ(w.ProtocolInfo, "zv1.3.3");
    EXPECT_STREQ(w.GWInnerIPAddress, "127.0.0.1");
    // The detected hardware address differs from machine to machine, so only its length is
    // checked: six pairs of digits and five separators make 17.
    EXPECT_EQ(std::strlen(w.GWMacAddress), 17u);
    EXPECT_STREQ(w.InnerIPAddress, c.ip[0] ? c.ip : "127.0.0.1");
    // With no address from the caller, the detected one is expected in both members, so the test
    // compares them with each other.
    EXPECT_STREQ(w.MacAddress, c.mac[0] ? c.mac : w.GWMacAddress);
    EXPECT_EQ(w.Lang, c.expected_lang);
    EXPECT_EQ(w.AuthMode, '0');
    EXPECT_EQ(w.RequestID, id);
    ++id;
  }
}

TEST(Packers, RateLimitsPerExchange) {
  MiniFront front;
  KirvTest::LoginScript script;
  // Insert: 3 overall, 1 on exchange '1'; action: 1 overall.
  script.rates[0] = 3;
  // The three rates not set here stay 0, which means no limit of their own rather than nothing
  // allowed: the action on '1' below passes with an SSE action rate of 0.
  script.rates[1] = 1;
  script.rates[2] = 1;
  // The rates travel in the login answer, so the script has to be in place before the client logs
  // in.
  front.set_login(script);
  KirvTest::TempDir dir;
  Client client(front.address(), dir.path);
  client.init_and_wait_connected();
  ASSERT_TRUE(client.login());
  // Only the exchange is filled in, as it is what selects the limiter besides the overall one. The
  // lambda returns the result code: 0 for sent, -2 for over the rate.
  auto order = [&](char exchange) {
    CKIRVQvexJQInputOrderField o{};
    o.ExchangeID = exchange;
    return client.api->ReqInputOrder(&o, 1);
  };
  auto action = [&](char exchange) {
    CKIRVQvexJQInputOrderActionField a{};
    a.ExchangeID = exchange;
    return client.api->ReqInputOrderAction(&a, 1);
  };
  // One second is ample for these few calls.
  EXPECT_EQ(order('1'), 0);   // overall 1, SSE 1
  EXPECT_EQ(order('1'), -2);  // SSE full; the overall limiter has counted it (2)
  EXPECT_EQ(order('3'), 0);   // overall 3: no exchange limit for '3'
  EXPECT_EQ(order('2'), -2);  // overall full
  EXPECT_EQ(action('1'), 0);  // actions have their own limiters
  // The single action allowed overall went to exchange '1', and the overall limiter is shared by
  // all exchanges.
  EXPECT_EQ(action('2'), -2);
  // A rate change from the front: positive rates replace (and empty) a
  // limiter, zero keeps it.
  auto* session = client.api->user_session();
  // Calls the session directly instead of sending a package from the front. Only the first rate,
  // the overall insert one, is positive, so it goes from 3 to 5 and the others stay as the login
  // set them.
  session->SetCommFlux(5, 0, 0, 0, 0, 0);
  EXPECT_EQ(session->rate(KIRVJQAPI::UserApiSession::kInsertAll), 5);
  EXPECT_EQ(session->rate(KIRVJQAPI::UserApiSession::kActionAll), 1);
  EXPECT_EQ(session->rate(KIRVJQAPI::UserApiSession::kInsertSse), 1);
  EXPECT_EQ(order('3'), 0);
  // The action limiter has kept its earlier stamp as well as its rate of 1, so the action counted
  // above still fills it.
  EXPECT_EQ(action('3'), -2);
}

}  // namespace
