// The dialogs' ports over a real desk context with the fake trader API: the
// requests they send, the inquiry answers and kept transfer returns they
// read (written by the callback thread), and the export list hand-over.
#include "dialog_ports.h"

#include <gtest/gtest.h>

#include "desk_util.h"
#include "fake_desk.h"
#include "fake_trader_api.h"
#include "recording_port.h"
#include "trader_adapter.h"
#include "trader_spi.h"

namespace desk {
namespace {

using namespace orv::desk;
using namespace orv::desk::testkit;

// Declaration order matters: ctx is built from dir.path and clock, so both must come before it,
// and they outlive it because members are destroyed in reverse order.
struct PortsTest : ::testing::Test {
  TempDir dir;
  ManualClock clock{{2026, 12, 14, 10, 0, 0}};
  FakeTraderFactory factory;
  DeskContext ctx{dir.path, clock};
  RecordingView view;
  FakeTraderApi* api = nullptr;

  void SetUp() override {
    api = attach_fake_trader(ctx, factory, "SER1");
    api->logged_in = true;
    ctx.state->m_bLoggedIn = 1;
    ctx.state->m_pTradeSpi->set_view(&view);
    // Held to the end of SetUp, since the login and account fields are state shared with the
    // callback thread.
    std::lock_guard<std::mutex> lock(ctx.state->m_stateLock);
    set_field(ctx.state->m_loginInfo.UserID, "U77");
    set_field(ctx.state->m_tradingAccount.AccountID, "ACC1");
    set_field(ctx.state->m_tradingAccount.DepartmentID, "D1");
    ctx.state->m_tradingAccount.CurrencyID = '1';
    ctx.state->m_tradingAccount.UsefulMoney = 100;
  }
  // One test has already released the API when this runs, so TdReleaseApi must tolerate a second
  // call.
  void TearDown() override { TdReleaseApi(ctx); }

  // Plays a transfer return through the SPI and waits until the fake is idle, so the caller can
  // read the result at once. The struct lives only inside the lambda, so the handler has to copy
  // whatever it keeps.
  void deliver_return(int serial, double amount) {
    api->deliver([serial, amount](CKIRVQvexJQTraderSpi& spi) {
      CKIRVQvexJQTransferFundField t{};
      t.ApplySerial = serial;
      set_field(t.AccountID, "ACC1");
      t.CurrencyID = '1';
      t.TransferDirection = '2';
      t.Amount = amount;
      t.TransferStatus = '1';
      spi.OnRtnTransferFund(&t);
    });
    ASSERT_TRUE(api->wait_idle());
  }
};

TEST_F(PortsTest, InquiriesClearTheReadyFlagsAndAnswersFillTheBalances) {
  // Both flags start at 1 so that the empty answers below prove inquire_funds cleared them;
  // starting from 0 would pass even if it did nothing.
  ctx.jz_fund_ready = 1;
  ctx.bank_fund_ready = 1;
  FundsPorts p = desk_funds_ports(ctx, {}, {});
  p.inquire_funds(p.account());
  EXPECT_FALSE(p.transfer.jz_fetch_limit());
  EXPECT_FALSE(p.transfer.bank_balance());
  const auto jz = api->requests("ReqInquiryJZFund");
  const auto bank = api->requests("ReqInquiryBankAccountFund");
  ASSERT_EQ(jz.size(), 1u);
  ASSERT_EQ(bank.size(), 1u);
  EXPECT_EQ(field(jz[0].as<CKIRVQvexJQReqInquiryJZFundField>().AccountID), "ACC1");
  EXPECT_EQ(field(bank[0].as<CKIRVQvexJQReqInquiryBankAccountFundField>().DepartmentID), "D1");
  EXPECT_EQ(field(bank[0].as<CKIRVQvexJQReqInquiryBankAccountFundField>().BankAccountPassword), "");
  // Pins the order of sending: the JZ inquiry takes the lower request id.
  EXPECT_LT(jz[0].request_id, bank[0].request_id);

  api->deliver([](CKIRVQvexJQTraderSpi& spi) {
    CKIRVQvexJQRspInquiryJZFundField r{};
    r.FetchLimit = 321.5;
    spi.OnRspInquiryJZFund(&r, nullptr, 1);
    CKIRVQvexJQRspInquiryBankAccountFundField b{};
    b.Balance = 99;
    spi.OnRspInquiryBankAccountFund(&b, nullptr, 2);
  });
  ASSERT_TRUE(api->wait_idle());
  // The fallback of -1 turns a missing answer into a failed comparison instead of a read from an
  // empty optional.
  EXPECT_EQ(p.transfer.jz_fetch_limit().value_or(-1), 321.5);
  EXPECT_EQ(p.transfer.bank_balance().value_or(-1), 99);
}

TEST_F(PortsTest, KeptFundTransferIsZeroedUnderTheLockAndRefilledByTheCallback) {
  FundsPorts p = desk_funds_ports(ctx, {}, {});
  deliver_return(5, 10);
  EXPECT_EQ(p.kept_fund_transfer().ApplySerial, 5);
  // Zeroing lets a reader tell a fresh return from the previous one: serial 5 becomes 0, and 6
  // appears only once the next return arrives.
  p.transfer.reset_kept_fund_transfer();
  EXPECT_EQ(p.kept_fund_transfer().ApplySerial, 0);
  EXPECT_EQ(p.kept_fund_transfer().Amount, 0);
  deliver_return(6, 20);
  EXPECT_EQ(p.kept_fund_transfer().ApplySerial, 6);
  // The argument is a signed change, not a new balance: 100 from SetUp plus -30 gives 70. The two
  // returns of 10 and 20 leave UsefulMoney untouched.
  p.add_useful_money(-30);
  EXPECT_EQ(ctx.state->copy_trading_account().UsefulMoney, 70);
}

TEST_F(PortsTest, TransferRequestsGoToTheApiAndFailWithoutOne) {
  TransferPorts p = desk_transfer_ports(ctx);
  FundTransferRequest r{};
  r.ApplySerial = 4;
  EXPECT_EQ(p.send_fund_transfer(r, 8), 0);
  ASSERT_EQ(api->requests("ReqInputTransferFund").size(), 1u);
  // The caller picks the request id and the port passes it on unchanged.
  EXPECT_EQ(api->requests("ReqInputTransferFund")[0].request_id, 8);
  EXPECT_EQ(p.query_transfer_details(), 0);
  const auto q = api->requests("ReqQryStockPositionTransferDetail");
  ASSERT_EQ(q.size(), 1u);
  const auto filter = q[0].as<CKIRVQvexJQQryStockPositionTransferDetailField>();
  EXPECT_EQ(field(filter.InvestorID), "U77");
  EXPECT_EQ(field(filter.ShareholderID), "");
  EXPECT_EQ(filter.ExchangeID, 0);

  // The ports were made while the API existed, yet must answer -1 afterwards, so they have to
  // check for it on each call rather than keep the pointer from creation.
  TdReleaseApi(ctx);
  EXPECT_EQ(p.send_fund_transfer(r, 9), -1);
  EXPECT_EQ(p.send_stock_transfer(StockTransferRequest{}, 10), -1);
}

TEST_F(PortsTest, ExportOrdersAreHandedOverOnce) {
  bool asked = false;
  FundsPorts p = desk_funds_ports(ctx, {}, [&] { asked = true; });
  p.set_order_export(true);
  EXPECT_EQ(ctx.order_export.load(), 1);
  p.query_orders();
  EXPECT_TRUE(asked);
  CKIRVQvexJQOrderField o{};
  set_field(o.SecurityID, "10001234");
  // The same order pushed twice counts as two, as the list does not merge duplicates.
  ctx.export_orders.push(o);
  ctx.export_orders.push(o);
  // Switching the export off must not drop what was already collected: both orders are still there
  // for the first take, which empties the list for the second.
  p.set_order_export(false);
  EXPECT_EQ(p.take_export_orders().size(), 2u);
  EXPECT_TRUE(p.take_export_orders().empty());
  EXPECT_EQ(p.today(), "20261214");
}

TEST_F(PortsTest, QuotePortsAnswerNothingForWhatTheMapsDoNotHold) {
  QuotePanelPorts p = desk_quote_ports(ctx);
  // A null pointer and unknown keys must yield an empty result rather than a crash or a
  // default-filled record.
  EXPECT_FALSE(p.copy(nullptr));
  EXPECT_FALSE(p.quote("10000001_1"));
  EXPECT_FALSE(p.contract("10000001_1"));
}

TEST_F(PortsTest, RefreshSetsThePositionsDueFlagBeforeAskingTheView) {
  // Reading the flag inside the callback captures its value at that moment, which a check after
  // query_funds could not show. The initial -1 separates a callback that never ran from one that
  // saw 0.
  int due_when_asked = -1;
  FundsPorts p = desk_funds_ports(ctx, [&] { due_when_asked = ctx.positions_due.load(); }, {});
  p.query_funds();
  EXPECT_EQ(due_when_asked, 1);
}

}  // namespace
}  // namespace desk
