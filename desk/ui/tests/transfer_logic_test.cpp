// The transfers' direction table, the checks of a fund transfer and the
// request records of both transfers.
#include "transfer_logic.h"

#include <gtest/gtest.h>

#include "desk_util.h"

namespace desk {
namespace {

using orv::desk::field;
using orv::desk::set_field;

TEST(TransferLogic, FundDirectionsByTheirFirstCharacter) {
  struct Case {
    const char* text;
    char transfer;
    BalanceSource balance;
    bool passwords;
  };
  // Rows follow the indices of kFundDirections, so reordering that table breaks them. The
  // passwords flag is true just for '6' and '7', whichever balance source the row has.
  const Case cases[] = {{kFundDirections[0], '2', BalanceSource::jz_fund, false},
                        {kFundDirections[1], '3', BalanceSource::account, false},
                        {kFundDirections[2], '6', BalanceSource::bank, true},
                        {kFundDirections[3], '7', BalanceSource::account, true}};
  for (const Case& c : cases) {
    const auto d = fund_direction(c.text);
    // An assertion that ends the test, because the next lines dereference d and an empty optional
    // must not be read.
    ASSERT_TRUE(d) << c.text;
    EXPECT_EQ(d->transfer, c.transfer) << c.text;
    EXPECT_EQ(d->balance, c.balance) << c.text;
    EXPECT_EQ(d->passwords, c.passwords) << c.text;
  }
  // Text without a known first character gives no direction: the empty string has none, and '5' is
  // not in the table.
  EXPECT_FALSE(fund_direction(""));
  EXPECT_FALSE(fund_direction("5--x"));
}

TEST(TransferLogic, FundTransferChecksInTheirOrder) {
  const std::string none;
  struct Case {
    const char* direction;
    const char* amount;
    const char* bank;
    const char* fund;
    const char* message;  // "" passes
  };
  // Rows with several bad inputs pin the order. Amount "0" with both passwords empty on a bank
  // direction gives the password message, so passwords are checked before the amount's value,
  // while an empty amount or direction comes first. The lower bound lies between "0.00005",
  // refused, and "0.0001", accepted.
  const Case cases[] = {
      {"", "10", "", "", "划转金额有误或划转方向未选！"},
      {kFundDirections[1], "", "", "", "划转金额有误或划转方向未选！"},
      {kFundDirections[2], "10", "", "f", "请输入银行密码和资金密码！"},
      {kFundDirections[3], "10", "b", "", "请输入银行密码和资金密码！"},
      {kFundDirections[2], "0", "", "", "请输入银行密码和资金密码！"},
      {kFundDirections[1], "0.00005", "", "", "划转金额有误！"},
      {kFundDirections[1], "abc", "", "", "划转金额有误！"},
      {kFundDirections[1], "-5", "", "", "划转金额有误！"},
      {kFundDirections[1], "0.0001", "", "", ""},
      {kFundDirections[2], "10", "b", "f", ""},
  };
  for (const Case& c : cases) {
    // A passing check returns no value, which value_or turns into the "" of the table.
    const auto r = check_fund_transfer(c.direction, c.amount, c.bank, c.fund);
    EXPECT_EQ(r.value_or(""), c.message) << c.direction << " " << c.amount;
  }
}

TEST(TransferLogic, FundTransferRecordCarriesPasswordsOnlyForBankDirections) {
  ::CKIRVQvexJQTradingAccountField a{};
  set_field(a.AccountID, "ACC1");
  set_field(a.DepartmentID, "D9");
  a.CurrencyID = '1';
  a.BankID = 'B';
  // The direction is dereferenced unchecked, which holds as long as this table entry is
  // recognised.
  const auto bank = fund_transfer_request(a, *fund_direction(kFundDirections[2]), 1234.5, "bpw", "fpw", 17);
  EXPECT_EQ(bank.TransferDirection, '6');
  EXPECT_EQ(field(bank.AccountID), "ACC1");
  EXPECT_EQ(field(bank.DepartmentID), "D9");
  EXPECT_EQ(bank.CurrencyID, '1');
  EXPECT_EQ(bank.BankID, 'B');
  EXPECT_EQ(field(bank.BankAccountPassword), "bpw");
  EXPECT_EQ(field(bank.TradingAccountPassword), "fpw");
  EXPECT_EQ(bank.Amount, 1234.5);
  EXPECT_EQ(bank.ApplySerial, 17);
  // The same account and passwords go in again, so the empty bank fields below show that the
  // request drops them for direction '2', not that the input lacked them.
  const auto counter = fund_transfer_request(a, *fund_direction(kFundDirections[0]), 1, "bpw", "fpw", 3);
  EXPECT_EQ(counter.TransferDirection, '2');
  EXPECT_EQ(counter.BankID, 0);
  EXPECT_EQ(field(counter.BankAccountPassword), "");
  EXPECT_EQ(field(counter.TradingAccountPassword), "");
}

// The Shenzhen row comes first so that taking the first element would fail. The two Shanghai rows
// share investor INV1 and differ in ShareholderID alone, which tells which was picked.
std::vector<Shareholder> holders() {
  Shareholder sz{}, sh1{}, sh2{};
  sz.ExchangeID = '2';
  set_field(sz.ShareholderID, "SZ1");
  set_field(sz.InvestorID, "INVSZ");
  sh1.ExchangeID = '1';
  set_field(sh1.ShareholderID, "SH1");
  set_field(sh1.InvestorID, "INV1");
  // Copied after sh1 is filled, so exchange and investor carry over.
  sh2 = sh1;
  set_field(sh2.ShareholderID, "SH2");
  return {sz, sh1, sh2};
}

TEST(TransferLogic, StockRequestsUseTheFirstShanghaiShareholder) {
  const ShareholderIds h = shanghai_holder(holders());
  EXPECT_EQ(h.investor, "INV1");
  EXPECT_EQ(h.shareholder, "SH1");

  const auto in = stock_inquiry_request(h, "20261214", "510050");
  EXPECT_EQ(field(in.InvestorID), "INV1");
  EXPECT_EQ(field(in.ShareholderID), "SH1");
  EXPECT_EQ(field(in.TradingDay), "20261214");
  EXPECT_EQ(field(in.SecurityID), "510050");
  EXPECT_EQ(in.ExchangeID, '1');
  EXPECT_EQ(in.MarketID, '1');
  EXPECT_EQ(field(in.BusinessUnitID), "");

  const auto q = stock_query_request(h, "510050");
  EXPECT_EQ(field(q.InvestorID), "INV1");
  EXPECT_EQ(q.ExchangeID, '1');
  EXPECT_EQ(q.MarketID, '1');

  // The investor comes from the separate argument, U77, not from the holder's INV1; the
  // shareholder still comes from h.
  const auto t = stock_transfer_request(h, "U77", "510050", '1', "1500", 9);
  EXPECT_EQ(t.ApplySerial, 9);
  EXPECT_EQ(field(t.InvestorID), "U77");
  EXPECT_EQ(field(t.ShareholderID), "SH1");
  EXPECT_EQ(t.JQStockTransferReason, 'a');
  EXPECT_EQ(t.Volume, 1500);
  EXPECT_EQ(t.TransferPositionType, '0');
  EXPECT_EQ(t.ExchangeID, '1');
  EXPECT_EQ(t.MarketID, '1');
}

TEST(TransferLogic, WithoutAShanghaiShareholderTheIdsStayEmpty) {
  // Relies on holders() putting its Shenzhen row at index 0.
  std::vector<Shareholder> only_sz = {holders()[0]};
  const ShareholderIds h = shanghai_holder(only_sz);
  EXPECT_EQ(h.investor, "");
  EXPECT_EQ(h.shareholder, "");
  EXPECT_EQ(field(stock_query_request(h, "510050").ShareholderID), "");
}

TEST(TransferLogic, StockVolumeIsTheTextTruncated) {
  // The fraction is cut, not rounded: "1500.9" gives 1500. Text that is no number, a negative, and
  // 99999999999, too large for a 32-bit int, all give 0.
  const std::pair<const char*, int> cases[] = {
      {"1500", 1500}, {"1500.9", 1500}, {"0", 0}, {"x", 0}, {"-5", 0}, {"99999999999", 0}};
  for (auto [text, volume] : cases)
    EXPECT_EQ(stock_transfer_request({}, "", "510050", '2', text, 1).Volume, volume) << text;
  // Direction '2' maps to reason 'b', the counterpart of '1' and 'a' in the request test above.
  EXPECT_EQ(stock_transfer_request({}, "", "510050", '2', "1", 1).JQStockTransferReason, 'b');
}

}  // namespace
}  // namespace desk
