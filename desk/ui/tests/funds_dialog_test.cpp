// The funds dialog and its two transfer dialogs on the offscreen platform,
// over fake ports: rows and total assets, refresh, the fund transfer (its
// checks, records, a send while logged out, answers that are not its own),
// the spot-position transfer, the transfer records and the order export.
#include "funds_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <filesystem>
#include <map>

#include "desk_messages.h"
#include "desk_util.h"
#include "dialog_script.h"
#include "gbk_text.h"
#include "message_box_service.h"
#include "recording_port.h"
#include "window_port.h"

namespace desk {
namespace {

using orv::desk::field;
using orv::desk::set_field;
using orv::desk::testkit::slurp;
using orv::desk::testkit::TempDir;
using testing::MessageRecorder;

QString u8(const char* s) { return QString::fromUtf8(s); }

// Sends the key to the widget that holds the focus, so a test has to activate the window and set
// the focus first. A failed ASSERT here returns from this helper alone; the calling test runs on.
void key(int k) {
  QWidget* target = QApplication::focusWidget();
  ASSERT_NE(target, nullptr);
  QTest::keyClick(target, static_cast<Qt::Key>(k));
}

// Runs several passes, since handling one event may post another. The tests call it between the
// end of a transfer dialog and the check that its parent's pointer to it is null again.
void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// Value-initialised, so every field that is not set here is zero. The exchange '1' matters:
// together with the code 10000001 it gives the key "10000001_1", under which FakeDesk keeps its
// one contract.
Position position(const char* code, char direction, char hedge, int history, double price, double cost) {
  Position p{};
  p.ExchangeID = '1';
  set_field(p.SecurityID, code);
  p.PosiDirection = direction;
  p.HedgeFlag = hedge;
  p.HistoryPos = history;
  p.LastPrice = price;
  p.TotalPosCost = cost;
  return p;
}

// The desk as the dialogs see it.
struct FakeDesk {
  TempDir dir;
  ::CKIRVQvexJQTradingAccountField account{};
  std::vector<Position> positions;
  // Keyed by code, underscore and exchange, as in "10000001_1".
  std::map<std::string, Security> contracts;
  std::vector<TransferDetail> details;
  std::vector<ExportOrder> export_orders;
  bool export_flag = false;
  bool logged_in = true;
  // Raised before it is handed out, so the first id is 1. A fund transfer takes two: the first
  // becomes its ApplySerial, the second goes with the call.
  int request_id = 0;
  int query_funds = 0, query_orders = 0, inquiries = 0, detail_queries = 0, requested = 0;
  // Empty until the matching balance has been answered; a test assigns a value to play the answer.
  std::optional<double> jz, bank;
  // The last fund transfer return as the desk keeps it. answer_transfer() fills it before the
  // dialog is told, and the dialog clears it through reset_kept_fund_transfer when it sends.
  KeptFundTransfer kept{};
  std::vector<std::pair<FundTransferRequest, int>> fund_sent;
  std::vector<StockTransferRequest> stock_sent;
  std::vector<StockInquiryRequest> inquired;
  std::vector<StockQueryRequest> queried;
  // Both are read by the dialogs when a message arrives, so a test sets them before it calls
  // desk_message(). last_message holds GBK bytes, hence the to_gbk() where Chinese text is
  // assigned.
  std::string transferable, last_message;
  std::vector<orv::desk::ui::OrderFill> fills;
  std::vector<std::string> logged;
  std::vector<Shareholder> holders;

  FakeDesk() {
    set_field(account.AccountID, "ACC1");
    account.CurrencyID = '1';
    account.UsefulMoney = 90000;
    // Three decimals, so that rounding shows: the dialog has to offer 80000.46.
    account.FetchLimit = 80000.456;
    // Differs from UsefulMoney so that a test can tell which of the two the total assets start
    // from: it is this one.
    account.PreDeposit = 100000;
    account.BankID = 'B';
    Security s{};
    set_field(s.SecurityID, "10000001");
    s.ExchangeID = '1';
    // The comma in the name makes the export put quotes around this field.
    set_field(s.SecurityName, wnd::to_gbk(u8("50ETF购,12月")));
    s.UnderlyingMultiple = 10000;
    contracts["10000001_1"] = s;
  }

  // The lambdas hold a pointer to this object, so it must stay where it is and outlive every
  // dialog built from these ports.
  FundsPorts ports() {
    FundsPorts p;
    TransferPorts& t = p.transfer;
    t.logged_in = [this] { return logged_in; };
    t.next_request_id = [this] { return ++request_id; };
    t.account = [this] { return account; };
    t.jz_fetch_limit = [this] { return jz; };
    t.bank_balance = [this] { return bank; };
    t.reset_kept_fund_transfer = [this] { kept = {}; };
    // Records the request with its call id and returns 0, which the dialog takes as sent: it then
    // waits for an answer. The other send and query ports return 0 in the same way.
    t.send_fund_transfer = [this](const FundTransferRequest& r, int id) {
      fund_sent.emplace_back(r, id);
      return 0;
    };
    t.shareholders = [this] { return holders; };
    t.trading_day = [] { return std::string("20261214"); };
    t.user_id = [] { return std::string("U77"); };
    t.transferable = [this] { return transferable; };
    t.last_message = [this] { return last_message; };
    t.reset_kept_stock_transfer = [] {};
    t.transfer_requested = [this] { ++requested; };
    t.inquire_stock = [this](const StockInquiryRequest& r, int) {
      inquired.push_back(r);
      return 0;
    };
    t.query_stock = [this](const StockQueryRequest& r, int) {
      queried.push_back(r);
      return 0;
    };
    t.send_stock_transfer = [this](const StockTransferRequest& r, int) {
      stock_sent.push_back(r);
      return 0;
    };
    t.query_transfer_details = [this] {
      ++detail_queries;
      return 0;
    };
    p.account = t.account;
    p.positions = [this] { return positions; };
    // An unknown key gives no contract rather than an error; the position list then shows the bare
    // code in place of a name.
    p.contract = [this](const std::string& k) -> std::optional<Security> {
      auto it = contracts.find(k);
      if (it == contracts.end()) return std::nullopt;
      return it->second;
    };
    p.quote_pre_close = [](const std::string&) { return std::nullopt; };
    p.user_id = t.user_id;
    p.transfer_details = [this] { return details; };
    p.query_funds = [this] { ++query_funds; };
    p.query_orders = [this] { ++query_orders; };
    p.set_order_export = [this](bool on) { export_flag = on; };
    // Hands the orders over and empties the store in one step. An empty export_orders therefore
    // tells the tests that the dialog has taken or dropped them.
    p.take_export_orders = [this] {
      auto o = export_orders;
      export_orders.clear();
      return o;
    };
    p.today = [] { return std::string("20261214"); };
    p.fills = [this] { return fills; };
    p.log = [this](const std::string& line) { logged.push_back(line); };
    // Maps a desk path into the temporary directory: the first two characters go and backslashes
    // become slashes, so ".\log\a.csv" ends as "log/a.csv" under dir. A path shorter than two
    // characters would make substr throw.
    p.path = [this](const std::string& desk_path) {
      std::string rel = desk_path.substr(2);
      for (char& c : rel)
        if (c == '\\') c = '/';
      return dir.path + "/" + rel;
    };
    p.inquire_funds = [this](const ::CKIRVQvexJQTradingAccountField&) { ++inquiries; };
    p.kept_fund_transfer = [this] { return kept; };
    // Changes the balance for real instead of counting calls, so a transfer booked twice shows up
    // as a wrong UsefulMoney.
    p.add_useful_money = [this](double change) { account.UsefulMoney += change; };
    return p;
  }
};

// Holds the fake desk and the dialog under test. desk is declared before dlg and so destroyed
// after it, which the ports need, as they point into desk.
struct FundsWindow : ::testing::Test {
  FakeDesk desk;
  int closed = 0;
  std::unique_ptr<CZjGfDlg> dlg;

  // May be called again in one test. The new dialog is then built before the old one is released,
  // and both work on the same desk.
  void open() {
    dlg = std::make_unique<CZjGfDlg>(desk.ports(), [this] { ++closed; });
    dlg->create_modeless();
  }
  CZjzzDlg* open_fund_transfer() {
    dlg->press(CZjGfDlg::kFundTransfer);
    return dlg->fund_transfer_dialog();
  }
  // Setting the index from code does not emit activated, which Qt keeps for a choice by the user,
  // so the helper emits it by hand.
  void choose(CZjzzDlg* t, int index) {
    t->direction_box()->setCurrentIndex(index);
    emit t->direction_box()->activated(index);
  }
  // A return of the trading system for the request sent last.
  void answer_transfer(char direction, double amount, int serial) {
    // Fills in a whole return, then delivers the message by a direct call, so its effect on the
    // balance can be checked on the next line. The account and currency match those of FakeDesk; a
    // test varies direction, amount and serial.
    set_field(desk.kept.AccountID, "ACC1");
    desk.kept.CurrencyID = '1';
    desk.kept.TransferDirection = direction;
    desk.kept.Amount = amount;
    desk.kept.ApplySerial = serial;
    dlg->desk_message(orv::desk::WM_FUND_TRANSFER_DONE);
  }
};

TEST_F(FundsWindow, ShowsFundsPositionsAndTotalAssetsAndRefreshesRowsInPlace) {
  desk.positions = {position("10000001", '2', '1', 3, 0.2, 5000), position("10000001", '3', '1', 1, 0.2, 0),
                    position("10000009", '2', '1', 0, 0.2, 0)};
  open();
  ASSERT_EQ(dlg->funds_list()->item_count(), 1);
  EXPECT_EQ(dlg->funds_list()->item_text(0, 0), "U77");
  EXPECT_EQ(dlg->funds_list()->item_text(0, 1), "CNY");
  EXPECT_EQ(dlg->funds_list()->item_text(0, 3), "90000.00");
  EXPECT_EQ(dlg->funds_list()->item_text(0, 7), "0.00");
  QApplication::setActiveWindow(dlg.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
  // The focus goes to the other list first, so that the later setFocus() is a real change of
  // focus. That change is what selects row 0 again after the selection was cleared.
  dlg->position_list()->setFocus();
  dlg->funds_list()->clearSelection();
  dlg->funds_list()->setFocus();
  EXPECT_EQ(dlg->funds_list()->selected_row(), 0);
  ASSERT_EQ(dlg->position_list()->item_count(), 3);
  EXPECT_EQ(dlg->position_list()->item_text(0, 2), u8("50ETF购,12月"));
  EXPECT_EQ(dlg->position_list()->item_text(2, 2), "10000009");  // unknown contract: its code
  EXPECT_EQ(dlg->position_list()->item_text(1, 3), u8("空"));
  // 100000 + 3 lots long - 1 lot short, at 0.2 with 10000 each; nothing for the empty one.
  EXPECT_EQ(dlg->total_text(), u8("总资产:104000.00\r\n"));
  EXPECT_EQ(dlg->position_list()->item_text(2, 13), "0.0000");

  dlg->press(CZjGfDlg::kRefresh);
  // The button stays disabled from the press until WM_POSITIONS_READY, which ends the refresh.
  EXPECT_FALSE(dlg->button(CZjGfDlg::kRefresh)->isEnabled());
  EXPECT_EQ(desk.query_funds, 1);
  desk.positions[0].HistoryPos = 5;
  Position covered = position("10000001", '3', '4', 2, 0.2, 0);
  desk.positions.push_back(covered);
  // The available money falls to 1 while the total below stays at 104000: it is built from
  // PreDeposit and the positions. Net lots are 5 - 1 - 2 = 2, worth 2 * 0.2 * 10000 = 4000, the
  // same as 3 - 1 before.
  desk.account.UsefulMoney = 1;
  dlg->desk_message(orv::desk::WM_POSITIONS_READY);
  EXPECT_TRUE(dlg->button(CZjGfDlg::kRefresh)->isEnabled());
  EXPECT_EQ(dlg->funds_list()->item_count(), 1);
  EXPECT_EQ(dlg->funds_list()->item_text(0, 3), "1.00");
  ASSERT_EQ(dlg->position_list()->item_count(), 4);  // the covered short has its own row
  EXPECT_EQ(dlg->position_list()->item_text(0, 4), "5");
  EXPECT_EQ(dlg->total_text(), u8("总资产:104000.00\r\n"));  // 100000 + 5 - 1 - 2 lots
}

TEST_F(FundsWindow, FundTransferOpensOnDirectionTwoAndShowsEachDirectionsBalance) {
  open();
  CZjzzDlg* t = open_fund_transfer();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(desk.inquiries, 1);
  EXPECT_FALSE(dlg->button(CZjGfDlg::kFundTransfer)->isEnabled());
  EXPECT_EQ(t->direction_box()->currentText(), u8("2--从Mireth交易划转到柜台"));
  EXPECT_EQ(t->balance_edit()->text(), "80000.46");
  // The value the dialog works with is the rounded one, equal to the text shown, not the raw
  // 80000.456.
  EXPECT_DOUBLE_EQ(t->transferable(), 80000.46);
  EXPECT_FALSE(t->bank_password_edit()->isVisible());
  EXPECT_FALSE(t->fund_password_edit()->isVisible());
  // The indexes start at 0 while the labels start at 1, so the direction the dialog opens on is
  // index 1. Indexes 1 and 3 show the fetch limit, 0 the JZ balance and 2 the bank balance.
  choose(t, 0);  // before the JZ-fund answer
  EXPECT_EQ(t->balance_edit()->text(), "0.00");
  desk.jz = 12.5;
  choose(t, 0);
  EXPECT_EQ(t->balance_edit()->text(), "12.50");
  desk.bank = 7;
  choose(t, 2);
  EXPECT_EQ(t->balance_edit()->text(), "7.00");
  EXPECT_TRUE(t->bank_password_edit()->isVisible());
  EXPECT_TRUE(t->fund_password_edit()->isVisible());
  // A typed password must not outlive its field: by the time direction index 1 hides the field,
  // its text is empty.
  t->bank_password_edit()->set_text("typed");
  choose(t, 3);
  EXPECT_EQ(t->balance_edit()->text(), "80000.46");
  choose(t, 1);
  EXPECT_FALSE(t->bank_password_edit()->isVisible());
  EXPECT_TRUE(t->bank_password_edit()->text().isEmpty());
}

TEST_F(FundsWindow, FundTransferChecksThenSendsAndCloseOnItsOwnAnswer) {
  open();
  CZjzzDlg* t = open_fund_transfer();
  MessageRecorder rec;
  // Refused here, while 0.0001 is sent in the next test, so the smallest accepted amount lies
  // above 0.00005 and at most at 0.0001.
  t->amount_edit()->set_text("0.00005");
  t->press(IDOK);
  EXPECT_TRUE(desk.fund_sent.empty());
  EXPECT_TRUE(t->button(IDOK)->isEnabled());
  choose(t, 2);
  t->amount_edit()->set_text("100");
  // One password of the two is not enough for this direction. The bank balance is still unanswered
  // at this point, and that does not stop the transfer of 100 further down.
  t->bank_password_edit()->set_text("b");
  t->press(IDOK);
  ASSERT_EQ(rec.texts.size(), 2u);
  EXPECT_EQ(rec.texts[0], u8("划转金额有误！"));
  EXPECT_EQ(rec.texts[1], u8("请输入银行密码和资金密码！"));

  t->fund_password_edit()->set_text("f");
  desk.kept.ApplySerial = 99;  // left from before: zeroed at the send
  t->press(IDOK);
  ASSERT_EQ(desk.fund_sent.size(), 1u);
  const FundTransferRequest& r = desk.fund_sent[0].first;
  // The box index is not the code sent: index 2 goes out as '6', and the direction the dialog
  // opens on as '3'.
  EXPECT_EQ(r.TransferDirection, '6');
  EXPECT_EQ(field(r.BankAccountPassword), "b");
  EXPECT_EQ(field(r.TradingAccountPassword), "f");
  EXPECT_EQ(r.BankID, 'B');
  EXPECT_EQ(r.Amount, 100);
  EXPECT_EQ(r.ApplySerial, 1);
  EXPECT_EQ(desk.fund_sent[0].second, 2);  // a second id for the call
  EXPECT_EQ(desk.kept.ApplySerial, 0);
  EXPECT_EQ(desk.requested, 1);  // refused checks tell the hub nothing
  EXPECT_TRUE(t->waiting());
  EXPECT_FALSE(t->button(IDOK)->isEnabled());

  // Direction '6' brings money in, so 90000 becomes 90100. The kept record has to match the
  // request that is waiting; the serial 1 is the one sent above.
  answer_transfer('6', 100, 1);
  EXPECT_EQ(desk.account.UsefulMoney, 90100);
  EXPECT_EQ(dlg->funds_list()->item_text(0, 3), "90100.00");
  // Answered twice: the money moves once.
  answer_transfer('6', 100, 1);
  EXPECT_EQ(desk.account.UsefulMoney, 90100);
  // The dialog is still there when the second answer comes and is gone only after the events have
  // run. That is why the repeated answer has to be ignored by the dialog's own state.
  settle();
  EXPECT_EQ(dlg->fund_transfer_dialog(), nullptr);
  EXPECT_TRUE(dlg->button(CZjGfDlg::kFundTransfer)->isEnabled());
  EXPECT_EQ(desk.query_funds, 1);
}

TEST_F(FundsWindow, ATransferSentWhileLoggedOutFailsAndNoStaleAnswerIsTakenForIt) {
  open();
  CZjzzDlg* t = open_fund_transfer();
  t->amount_edit()->set_text("0.0001");
  t->press(IDOK);
  ASSERT_EQ(desk.fund_sent.size(), 1u);
  EXPECT_EQ(desk.fund_sent[0].first.TransferDirection, '3');
  EXPECT_EQ(field(desk.fund_sent[0].first.BankAccountPassword), "");
  answer_transfer('3', 0.0001, desk.fund_sent[0].first.ApplySerial);
  // Lets the first dialog go, so that the next press opens a new one.
  settle();

  // A new dialog; the desk logged out and in again meanwhile.
  desk.logged_in = false;
  t = open_fund_transfer();
  ASSERT_NE(t, nullptr);
  MessageRecorder rec;
  // Logged out, the press must leave no trace: no request sent, no word to the hub, the dialog not
  // waiting and its button enabled for another try.
  t->amount_edit()->set_text("50");
  t->press(IDOK);
  ASSERT_EQ(rec.texts.size(), 1u);
  EXPECT_EQ(rec.texts[0], u8("资金划转失败！"));
  EXPECT_EQ(desk.fund_sent.size(), 1u);
  EXPECT_EQ(desk.requested, 1);
  EXPECT_FALSE(t->waiting());
  EXPECT_TRUE(t->button(IDOK)->isEnabled());
  // The return of the transfer before the logout arrives late: not this one's answer.
  const double money = desk.account.UsefulMoney;
  // Direction and amount fit what was just typed; only the old serial and the fact that nothing is
  // waiting tell it apart. The failure message after it carries no serial at all, so there the
  // waiting state alone decides.
  answer_transfer('3', 50, desk.fund_sent[0].first.ApplySerial);
  dlg->desk_message(orv::desk::WM_FUND_TRANSFER_FAILED);
  settle();
  EXPECT_EQ(dlg->fund_transfer_dialog(), t);
  EXPECT_TRUE(t->isVisible());
  EXPECT_EQ(desk.account.UsefulMoney, money);

  // Logged in again: a refusal of this request closes it.
  desk.logged_in = true;
  // The same dialog, with its amount of 50 still typed in, can send once the login is back. The
  // refusal then closes it without touching the money.
  t->press(IDOK);
  EXPECT_TRUE(t->waiting());
  dlg->desk_message(orv::desk::WM_FUND_TRANSFER_FAILED);
  settle();
  EXPECT_EQ(dlg->fund_transfer_dialog(), nullptr);
  EXPECT_EQ(desk.account.UsefulMoney, money);
}

// A transfer the trading system refuses closes the dialog with a message
// that carries the system's reason, not only a line in the log.
TEST_F(FundsWindow, ARefusedTransferSaysWhyWhenItCloses) {
  open();
  CZjzzDlg* t = open_fund_transfer();
  t->amount_edit()->set_text("1000");
  t->press(IDOK);
  ASSERT_TRUE(t->waiting());
  // The kept message has a time stamp in front and a line end behind. The box shows just the part
  // between them, under its own first line.
  desk.last_message = wnd::to_gbk(u8("20261214 21:09:12 ZORVI:资金不足\r\n"));
  MessageRecorder rec;
  dlg->desk_message(orv::desk::WM_FUND_TRANSFER_FAILED);
  settle();
  ASSERT_EQ(rec.texts.size(), 1u);
  EXPECT_EQ(rec.texts[0], u8("资金划转失败！\nZORVI:资金不足"));
  EXPECT_EQ(dlg->fund_transfer_dialog(), nullptr);
  // A refusal with no dialog waiting says nothing.
  dlg->desk_message(orv::desk::WM_FUND_TRANSFER_FAILED);
  settle();
  EXPECT_EQ(rec.texts.size(), 1u);
}

TEST(TransferTexts, RefusalTextDropsTheTimeAndTheLineEnd) {
  // The stamp is 18 characters: eight digits, a space, the time and a space. At the other end the
  // blank goes along with the line break.
  EXPECT_EQ(refusal_text("20261214 21:09:12 ZORVI:no money \r\n"), "ZORVI:no money");
  EXPECT_EQ(refusal_text("ZORVI:no money\r\n"), "ZORVI:no money");
  // Seven digits make no date, so nothing is cut and the text comes back whole.
  EXPECT_EQ(refusal_text("2026121 21:09:12 x"), "2026121 21:09:12 x");
  EXPECT_EQ(refusal_text(""), "");
}

TEST_F(FundsWindow, EscAsksToGoOnOnlyForAnAmountOfACentOrMore) {
  struct Case {
    const char* amount;
    bool asked;
  };
  // Half a cent lies below the limit of 0.01, so Esc closes without asking. With 5 typed in, the
  // question comes up.
  for (const Case c : {Case{"0.005", false}, Case{"5", true}}) {
    open();
    CZjzzDlg* t = open_fund_transfer();
    wnd::ScopedScriptedBoxes boxes;
    // IDNO declines to go on with the transfer, so the dialog ends with nothing sent. For 0.005 no
    // box appears and the answer stays unused.
    boxes->answer_next(IDNO);
    t->amount_edit()->set_text(c.amount);
    // key() types into the focused widget, so the transfer dialog must be active and its amount
    // field focused before Esc is sent.
    QApplication::setActiveWindow(t);
    t->amount_edit()->setFocus();
    key(Qt::Key_Escape);
    EXPECT_EQ(boxes->boxes().size(), c.asked ? 1u : 0u) << c.amount;
    EXPECT_TRUE(t->ended()) << c.amount;
    EXPECT_TRUE(desk.fund_sent.empty());
    settle();
    EXPECT_EQ(dlg->fund_transfer_dialog(), nullptr);
  }
}

TEST_F(FundsWindow, SpotTransferQueriesSendsAndClosesOnSuccess) {
  Shareholder sh{};
  sh.ExchangeID = '1';
  set_field(sh.ShareholderID, "SH1");
  set_field(sh.InvestorID, "INV1");
  desk.holders = {sh};
  open();
  // The spot transfer button is hidden until the transfer controls are switched on.
  EXPECT_FALSE(dlg->button(CZjGfDlg::kStockTransfer)->isVisible());
  dlg->set_transfer_controls_visible(true);
  dlg->press(CZjGfDlg::kStockTransfer);
  CXHCWZYDlg* s = dlg->stock_transfer_dialog();
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(dlg->button(CZjGfDlg::kStockTransfer)->isEnabled());
  EXPECT_EQ(s->code_edit()->text(), "510050");
  EXPECT_EQ(s->direction_box()->currentText(), u8("1--调入"));

  // 1071 is the query button. With direction 1, in, it sends an inquiry; after the switch to index
  // 1 the same button sends a position query for the shareholder.
  s->press(1071);
  ASSERT_EQ(desk.inquired.size(), 1u);
  EXPECT_EQ(field(desk.inquired[0].TradingDay), "20261214");
  s->direction_box()->setCurrentIndex(1);
  s->press(1071);
  ASSERT_EQ(desk.queried.size(), 1u);  // out: a position query, not an inquiry
  EXPECT_EQ(field(desk.queried[0].ShareholderID), "SH1");
  // The same message reports both outcomes: with transferable() empty the status says that nothing
  // was found, and with "1500" the quantity field is filled.
  dlg->desk_message(orv::desk::WM_STOCK_INQUIRY_DONE);
  EXPECT_EQ(s->status_text(), u8("查询无结果！"));
  desk.transferable = "1500";
  dlg->desk_message(orv::desk::WM_STOCK_INQUIRY_DONE);
  EXPECT_EQ(s->quantity_edit()->text(), "1500");

  s->direction_box()->setCurrentIndex(0);
  s->press(IDOK);
  ASSERT_EQ(desk.stock_sent.size(), 1u);
  // The volume comes from the quantity field, which the query's answer filled with 1500 and the
  // change of direction left alone.
  EXPECT_EQ(desk.stock_sent[0].Volume, 1500);
  EXPECT_EQ(desk.stock_sent[0].JQStockTransferReason, 'a');
  // The request carries the desk's user id, not the INV1 of the shareholder record.
  EXPECT_EQ(field(desk.stock_sent[0].InvestorID), "U77");
  EXPECT_EQ(desk.requested, 1);
  EXPECT_FALSE(s->button(IDOK)->isEnabled());

  desk.last_message = wnd::to_gbk(u8("仓位不足"));
  dlg->desk_message(orv::desk::WM_STOCK_TRANSFER_FAILED);
  EXPECT_EQ(s->status_text(), u8("仓位不足"));
  EXPECT_TRUE(s->button(IDOK)->isEnabled());
  // Done with nothing waiting: not an answer of this dialog.
  dlg->desk_message(orv::desk::WM_STOCK_TRANSFER_DONE);
  EXPECT_FALSE(s->ended());

  wnd::ScopedScriptedBoxes boxes;
  // After a refusal the dialog stays open and can send again. This second request is what makes
  // the next WM_STOCK_TRANSFER_DONE its own answer.
  s->press(IDOK);
  dlg->desk_message(orv::desk::WM_STOCK_TRANSFER_DONE);
  ASSERT_EQ(boxes->boxes().size(), 1u);
  EXPECT_EQ(boxes->boxes()[0].text, u8("现货仓位转移成功！"));
  // A success asks for the transfer records once, so that the list can take in the new one.
  EXPECT_EQ(desk.detail_queries, 1);
  settle();
  EXPECT_EQ(dlg->stock_transfer_dialog(), nullptr);
  EXPECT_TRUE(dlg->button(CZjGfDlg::kStockTransfer)->isEnabled());
}

TEST_F(FundsWindow, SpotTransferFailsWhenNotSentAndEscWithoutAQuantityJustCloses) {
  open();
  dlg->press(CZjGfDlg::kStockTransfer);
  CXHCWZYDlg* s = dlg->stock_transfer_dialog();
  ASSERT_NE(s, nullptr);
  MessageRecorder rec;
  // Two refusals with different texts: the missing quantity is caught by the input check, the lost
  // login when the request should go out.
  s->press(IDOK);  // no quantity
  s->quantity_edit()->set_text("10");
  desk.logged_in = false;
  s->press(IDOK);
  ASSERT_EQ(rec.texts.size(), 2u);
  EXPECT_EQ(rec.texts[0], u8("证券代码、现货数量有误或现货仓位转移方向未选！"));
  EXPECT_EQ(rec.texts[1], u8("现货仓位转移失败！"));
  EXPECT_TRUE(desk.stock_sent.empty());
  EXPECT_TRUE(s->button(IDOK)->isEnabled());

  wnd::ScopedScriptedBoxes boxes;
  // With the quantity empty there is nothing to give up, so Esc closes without a question; no
  // answer is scripted, as no box may appear.
  s->quantity_edit()->set_text("");
  QApplication::setActiveWindow(s);
  s->quantity_edit()->setFocus();
  key(Qt::Key_Escape);
  EXPECT_TRUE(boxes->boxes().empty());
  EXPECT_TRUE(s->ended());
}

TEST_F(FundsWindow, TransferRecordsAreListedOncePerApplySerial) {
  open();
  TransferDetail d{};
  d.ExchangeID = '1';
  set_field(d.SecurityID, "510050");
  d.ApplySerial = 7;
  d.TransferStatus = '1';
  desk.details = {d};
  dlg->desk_message(orv::desk::WM_TRANSFER_DETAILS_READY);
  // The second message finds both records in the store, the one with serial 7 already listed. Two
  // rows, not three, show that a known ApplySerial gets no second row.
  d.ApplySerial = 8;
  desk.details.push_back(d);
  // Posted to the dialog's port as the view's hub forwards it.
  wnd::post_message(dlg->port().hwnd(), orv::desk::WM_TRANSFER_DETAILS_READY);
  // A posted message waits in the event queue, unlike a direct desk_message() call, so the events
  // have to run before the rows are counted.
  settle();
  ASSERT_EQ(dlg->detail_list()->item_count(), 2);
  EXPECT_EQ(dlg->detail_list()->item_text(0, 9), "7");
  EXPECT_EQ(dlg->detail_list()->item_text(1, 9), "8");
  EXPECT_EQ(dlg->detail_list()->item_text(0, 2), u8("转移成功"));
}

// The volume traded stays zero unless a test sets it. The code and exchange lead to the contract
// in FakeDesk, and through it to the name and the multiplier of 10000.
ExportOrder order(const char* status_msg) {
  ExportOrder o{};
  set_field(o.InsertTime, "09:31:00");
  set_field(o.SecurityID, "10000001");
  o.ExchangeID = '1';
  o.Direction = '0';
  set_field(o.CombOffsetFlag, "0");
  o.OrderPriceType = '2';
  o.TimeCondition = '3';
  o.VolumeCondition = '1';
  o.Price = 0.2;
  o.VolumeTotalOriginal = 3;
  set_field(o.OrderSysID, "123");
  o.OrderStatus = '3';
  set_field(o.StatusMsg, wnd::to_gbk(u8(status_msg)));
  return o;
}

TEST_F(FundsWindow, OrderExportWritesTheDaysFileAndClearsItsFlag) {
  open();
  wnd::ScopedScriptedBoxes boxes;
  dlg->press(CZjGfDlg::kExport);
  EXPECT_TRUE(desk.export_flag);
  EXPECT_EQ(desk.query_orders, 1);
  EXPECT_FALSE(dlg->button(CZjGfDlg::kExport)->isEnabled());
  // One message has a comma and one is empty, to cover a status field with quotes and one without
  // added text.
  desk.export_orders = {order("已报,等待"), order("")};
  dlg->desk_message(orv::desk::WM_ORDERS_READY);
  EXPECT_FALSE(desk.export_flag);
  EXPECT_TRUE(desk.export_orders.empty());
  EXPECT_TRUE(dlg->button(CZjGfDlg::kExport)->isEnabled());
  ASSERT_EQ(boxes->boxes().size(), 1u);
  EXPECT_EQ(boxes->boxes()[0].text, u8("导出委托数据完成！"));
  // The file is written in GBK and named after the day that today() gives.
  const QString text = wnd::from_gbk(slurp(desk.dir / "qbwt_20261214.csv"));
  const QStringList lines = text.split("\r\n");
  ASSERT_EQ(lines.size(), 4);  // header, two orders, the empty end
  EXPECT_TRUE(lines[0].startsWith(u8("委托时间,期权代码,期权名称,")));
  EXPECT_TRUE(lines[1].startsWith(u8("09:31:00,10000001,\"50ETF购,12月\",0,0,")));
  // The status name and the order's own message are joined first and quoted as one field, so the
  // comma inside does not start a new column.
  EXPECT_TRUE(lines[1].endsWith(u8(",123,4,\"全部成交已报,等待\""))) << lines[1].toStdString();
  // The box keeps its text; the activity log says where the file went.
  ASSERT_EQ(desk.logged.size(), 1u);
  EXPECT_NE(desk.logged[0].find(desk.dir / "qbwt_20261214.csv"), std::string::npos) << desk.logged[0];
}

// The export's 成交金额 is the money traded, with the contract's multiplier,
// and its 成交均价 the price of the desk's fills of the order.
TEST_F(FundsWindow, OrderExportGivesTheMoneyTraded) {
  open();
  wnd::ScopedScriptedBoxes boxes;
  dlg->press(CZjGfDlg::kExport);
  ExportOrder o = order("");
  o.VolumeTraded = 3;
  // Taken alone, 0.6 would give 0.6 * 10000 = 6000. The expected 6600 comes from the fills: 0.2 *
  // 1 + 0.23 * 2 = 0.66, times 10000, and 0.66 / 3 lots is the average of 0.2200.
  o.TradeAmount = 0.6;
  // The fills belong to this order by exchange '1' and system id "123", the same values that
  // order() sets.
  desk.fills = {{'1', "123", 0.2, 1}, {'1', "123", 0.23, 2}};
  desk.export_orders = {o};
  dlg->desk_message(orv::desk::WM_ORDERS_READY);
  const QStringList lines = wnd::from_gbk(slurp(desk.dir / "qbwt_20261214.csv")).split("\r\n");
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(lines[1].contains(",0.2200,3,6600.0000,123,")) << lines[1].toStdString();
}

TEST_F(FundsWindow, AFailedExportIsReportedAndStillEndsTheExport) {
  open();
  wnd::ScopedScriptedBoxes boxes;
  // The day's file is a directory and there is no log directory.
  ASSERT_TRUE(std::filesystem::create_directory(desk.dir / "qbwt_20261214.csv"));
  dlg->press(CZjGfDlg::kExport);
  desk.export_orders = {order("")};
  dlg->desk_message(orv::desk::WM_ORDERS_READY);
  ASSERT_EQ(boxes->boxes().size(), 1u);
  EXPECT_TRUE(boxes->boxes()[0].text.startsWith(u8("打开委托文件[")));
  // The box names the second place tried, under log, after the day's file itself could not be
  // opened.
  EXPECT_TRUE(boxes->boxes()[0].text.contains("log/qbwt_20261214.csv"));
  // Flag, orders and button end as they do after a success, so a failed export does not block the
  // next one.
  EXPECT_FALSE(desk.export_flag);
  EXPECT_TRUE(desk.export_orders.empty());
  EXPECT_TRUE(dlg->button(CZjGfDlg::kExport)->isEnabled());
}

TEST_F(FundsWindow, ClosingMidExportClearsTheFlagAndTellsTheView) {
  open();
  dlg->press(CZjGfDlg::kExport);
  desk.export_orders = {order("")};
  // Closed before any WM_ORDERS_READY, so the export is still under way and nothing but the
  // closing can end it.
  dlg->close();
  settle();
  EXPECT_EQ(closed, 1);
  // The desk is checked after the dialog is destroyed: neither the flag nor the collected orders
  // may be left behind for the next dialog.
  dlg.reset();
  EXPECT_FALSE(desk.export_flag);
  EXPECT_TRUE(desk.export_orders.empty());
}

}  // namespace
}  // namespace desk
