// The quote panel window on the offscreen platform: it shows only its own
// contract, SetQuote adds no tick, later quotes add ticks and level changes
// in their colours, and the code button switches through the quote map or
// else a subscription.
#include "quote_panel_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <cstdlib>
#include <map>

#include "desk_messages.h"
#include "desk_util.h"
#include "window_port.h"
#include "gbk_text.h"

namespace desk {
namespace {

using orv::desk::set_field;

// The prices lie around a pre-close of 0.2 so that the colours can be told apart. Levels 2 to 5
// stay zero from the initialiser; volume and last price are the parameters because they drive
// ticks and colours.
QuoteRecord quote(const char* code, char exchange, long long volume, double last) {
  QuoteRecord q{};
  set_field(q.SecurityID, code);
  q.ExchangeID = exchange;
  set_field(q.UpdateTime, "10:15:03");
  q.PreClosePrice = 0.2;
  q.LastPrice = last;
  q.OpenPrice = 0.19;
  q.HighestPrice = 0.22;
  q.LowestPrice = 0.2;
  q.UpperLimitPrice = 0.3;
  q.LowerLimitPrice = 0.1;
  q.Volume = volume;
  q.Turnover = 123456789;
  q.AskPrice1 = 0.211;
  q.AskVolume1 = 50;
  q.BidPrice1 = 0.209;
  q.BidVolume1 = 80;
  return q;
}

// The name is stored as GBK, as the panel expects it in the record. A unit of 10 turns a volume of
// 1200 into 120 lots, and the price tick of 0.0001 goes with the four decimals expected below.
Security contract(const char* code, char exchange) {
  Security s{};
  set_field(s.SecurityID, code);
  s.ExchangeID = exchange;
  set_field(s.SecurityName, wnd::to_gbk(QString::fromUtf8("50ETF购12月2500")));
  s.BuyTradingUnit = 10;
  s.PriceTick = 0.0001;
  return s;
}

// Two maps, keyed by code, underscore and exchange, answer the panel's ports. 10000001 is a
// contract on both exchanges but 10000002 only on '2', which the code button test relies on. The
// quote map starts empty and each test fills in what it needs.
struct QuotePanelWindow : ::testing::Test {
  std::map<std::string, QuoteRecord> quotes;
  std::map<std::string, Security> contracts;
  std::vector<std::string> subscribed;
  int closed = 0;
  // Declared last and so destroyed first, while the maps and the counter captured by its callbacks
  // still exist.
  std::unique_ptr<CHqxxDlg> panel;

  void SetUp() override {
    contracts["10000001_1"] = contract("10000001", '1');
    contracts["10000001_2"] = contract("10000001", '2');
    contracts["10000002_2"] = contract("10000002", '2');
    QuotePanelPorts p;
    p.quote = [this](const std::string& k) -> std::optional<QuoteRecord> {
      auto it = quotes.find(k);
      if (it == quotes.end()) return std::nullopt;
      return it->second;
    };
    p.contract = [this](const std::string& k) -> std::optional<Security> {
      auto it = contracts.find(k);
      if (it == contracts.end()) return std::nullopt;
      return it->second;
    };
    p.subscribe = [this](const std::string& code, char ex) { subscribed.push_back(code + "_" + ex); };
    // Compares addresses and does not read through the pointer it was given, so a pointer that is
    // not a record of the map yields nothing. The result is a copy, independent of later changes
    // to the map.
    p.copy = [this](const QuoteRecord* r) -> std::optional<QuoteRecord> {
      for (const auto& [key, q] : quotes)
        if (&q == r) return q;
      return std::nullopt;
    };
    panel = std::make_unique<CHqxxDlg>(std::move(p), [this] { ++closed; });
    panel->create_modeless();
  }
  // Runs the events queued so far. Tests call it where the panel finishes its work through the
  // event loop, as after SetQuote, a button press or a posted message.
  void settle() { QCoreApplication::processEvents(); }
  QString t(int id) { return panel->text(id); }
};

TEST_F(QuotePanelWindow, StartsClearedAndSetQuoteShowsWithoutATick) {
  EXPECT_EQ(t(1093), "-------- --------");
  EXPECT_EQ(t(1080), "--:--:--");
  EXPECT_EQ(t(1092), "-----");
  EXPECT_EQ(panel->tick_list()->column_count(), 3);
  // The code field is checked before settle() and the other texts after it, because SetQuote sets
  // the code at once.
  panel->SetQuote(quote("10000001", '1', 1200, 0.21));
  EXPECT_EQ(t(1083), "10000001");
  settle();
  EXPECT_EQ(t(1093), QString::fromUtf8("50ETF购12月2500"));
  EXPECT_EQ(panel->text_colour(1093), QColor(255, 255, 0));
  EXPECT_EQ(t(1098), "0.2110");  // ask 1
  EXPECT_EQ(t(1100), "0.2090");  // bid 1
  EXPECT_EQ(t(1091), QString::fromUtf8("1.23亿"));
  EXPECT_EQ(panel->text_colour(1091), QColor(255, 0, 255));
  EXPECT_EQ(t(1092), "120");
  EXPECT_EQ(panel->text_colour(1099), QColor(255, 0, 0));  // above the pre-close
  EXPECT_EQ(t(1114), "");  // no change shown for ask 1
  EXPECT_EQ(t(1109), "5");  // ask 1: 50 / unit 10
  // SetQuote fills the panel's copy of the quote without adding a row for it. The next
  // quote_update is then measured against volume 1200 and not against zero.
  EXPECT_EQ(panel->tick_list()->item_count(), 0);
}

TEST_F(QuotePanelWindow, LaterQuotesAddTicksAndLevelChangesOfTheShownContractOnly) {
  panel->SetQuote(quote("10000001", '1', 1200, 0.21));
  settle();
  // Both strangers differ from the shown contract in just one part, exchange or code. Each has a
  // larger volume, so accepting either would change the total or add a tick.
  panel->quote_update(quote("10000001", '2', 9999, 0.25));  // the other exchange
  panel->quote_update(quote("10000002", '1', 9999, 0.25));  // another code
  EXPECT_EQ(panel->tick_list()->item_count(), 0);
  EXPECT_EQ(t(1092), "120");

  // Changes are counted in lots against the previous copy: ask 1 goes from 50 to 30, which is -20
  // / 10 = -2, and bid 1 from 80 to 120, which is +4. They are shown because the prices of both
  // levels stayed the same.
  QuoteRecord next = quote("10000001", '1', 1500, 0.19);
  next.AskVolume1 = 30;   // same price, fewer
  next.BidVolume1 = 120;  // same price, more
  panel->quote_update(next);
  ASSERT_EQ(panel->tick_list()->item_count(), 1);
  EXPECT_EQ(panel->tick_list()->item_text(0, 0), "10:15:03");
  EXPECT_EQ(panel->tick_list()->item_text(0, 1), "0.1900");
  EXPECT_EQ(panel->tick_list()->item_text(0, 2), "30");  // 300 / unit 10
  // Falling ticks have a green of their own, different from the pure green used for the level
  // changes and the last price.
  EXPECT_EQ(panel->tick_list()->item(0, 1)->foreground().color(), QColor(50, 205, 50));
  EXPECT_EQ(panel->tick_list()->item(0, 2)->foreground().color(), QColor(255, 255, 0));
  EXPECT_EQ(t(1114), "-2");  // ask 1 change
  EXPECT_EQ(panel->text_colour(1114), QColor(0, 255, 0));
  EXPECT_EQ(t(1115), "+4");  // bid 1 change
  EXPECT_EQ(panel->text_colour(1115), QColor(255, 0, 0));
  EXPECT_EQ(panel->text_colour(1099), QColor(0, 255, 0));  // below the pre-close
}

TEST_F(QuotePanelWindow, CodeButtonUsesTheQuoteMapThenTheContractMap) {
  // The contract map has this code on '1' as well, but the sole quote is on '2'. The panel must
  // end on '2', so the quote map is searched on both exchanges before the contract map is asked.
  quotes["10000001_2"] = quote("10000001", '2', 700, 0.21);
  // A text under 8 characters does nothing.
  panel->code_edit()->set_text("1000000");
  panel->press(IDOK);
  settle();
  // 0 means that no exchange is remembered yet, the state before the first successful switch.
  EXPECT_EQ(panel->exchange(), 0);
  EXPECT_EQ(t(1093), "-------- --------");

  // The last eight characters are the code, so a prefix such as SH is allowed in the edit field
  // but does not choose the exchange: this still lands on '2'.
  panel->code_edit()->set_text("SH10000001");
  panel->press(IDOK);
  settle();
  EXPECT_EQ(panel->exchange(), '2');
  ASSERT_EQ(panel->tick_list()->item_count(), 1);  // the copy was zero: the day's volume
  EXPECT_EQ(panel->tick_list()->item_text(0, 2), "70");
  EXPECT_TRUE(subscribed.empty());

  // Unchanged text: the panel's own copy again, no new tick.
  panel->press(IDOK);
  settle();
  EXPECT_EQ(panel->tick_list()->item_count(), 1);

  // Only the contract map knows it: subscribe, cleared until the quote comes.
  panel->code_edit()->set_text("10000002");
  panel->press(IDOK);
  settle();
  EXPECT_EQ(subscribed, std::vector<std::string>{"10000002_2"});
  EXPECT_EQ(panel->tick_list()->item_count(), 0);
  EXPECT_EQ(t(1093), "-------- --------");
  // The exchange was remembered when the subscription was made, so this first quote is accepted.
  // The copy was cleared by the switch, which makes it one tick.
  panel->quote_update(quote("10000002", '2', 100, 0.2));
  EXPECT_EQ(panel->tick_list()->item_count(), 1);
}

TEST_F(QuotePanelWindow, QuotesPostedToItsPortAreCopiedFromTheQuoteMap) {
  panel->SetQuote(quote("10000001", '1', 1200, 0.21));
  settle();
  // The message carries just an address, so the record has to be in the map before posting and
  // stay there until settle() has run. The stranger has the right code and exchange but lives
  // outside the map and must be dropped. The tick is (1300 - 1200) / 10 = 10.
  quotes["10000001_1"] = quote("10000001", '1', 1300, 0.21);
  QuoteRecord stranger = quote("10000001", '1', 9999, 0.21);
  wnd::post_message(panel->port().hwnd(), orv::desk::WM_QUOTE_UPDATE,
                    reinterpret_cast<WPARAM>(&quotes["10000001_1"]), 0);
  wnd::post_message(panel->port().hwnd(), orv::desk::WM_QUOTE_UPDATE, reinterpret_cast<WPARAM>(&stranger), 0);
  settle();
  ASSERT_EQ(panel->tick_list()->item_count(), 1);  // only the map's record
  EXPECT_EQ(panel->tick_list()->item_text(0, 2), "10");
}

// What a person sees: light texts on black, the last price red above the
// pre-close price and green below it.
int pixels_like(const QImage& img, const QRect& r, QColor c) {
  int n = 0;
  for (int x = r.left(); x <= r.right(); ++x)
    for (int y = r.top(); y <= r.bottom(); ++y) {
      const QColor p = img.pixelColor(x, y);
      // Each channel may differ by less than 60, so blended glyph edges can still count. For pure
      // red that means red of at least 196 with green and blue below 60.
      n += std::abs(p.red() - c.red()) < 60 && std::abs(p.green() - c.green()) < 60 &&
           std::abs(p.blue() - c.blue()) < 60 && p != Qt::black;
    }
  return n;
}

TEST_F(QuotePanelWindow, DrawsOnBlackInTheColoursOfTheFlags) {
  panel->resize(640, 420);
  panel->SetQuote(quote("10000001", '1', 1200, 0.25));
  settle();
  QImage img = panel->grab().toImage();
  EXPECT_EQ(img.pixelColor(2, img.height() - 2), QColor(Qt::black));
  // The label of field 1099 is found by its text, as the widgets are searched without their ids.
  // The first label is just a valid starting value, and if several labels share the text the last
  // one is used.
  QLabel* last = panel->findChildren<QLabel*>()[0];
  for (QLabel* l : panel->findChildren<QLabel*>())
    if (l->text() == panel->text(1099)) last = l;
  const QRect r = last->geometry();
  EXPECT_GT(pixels_like(img, r, QColor(255, 0, 0)), 10);
  EXPECT_EQ(pixels_like(img, r, QColor(0, 255, 0)), 0);
  // 0.15 is below the pre-close of 0.2, so the same label must turn from red to green with no red
  // left over from the earlier drawing.
  panel->quote_update(quote("10000001", '1', 1300, 0.15));
  img = panel->grab().toImage();
  EXPECT_GT(pixels_like(img, r, QColor(0, 255, 0)), 10);
  EXPECT_EQ(pixels_like(img, r, QColor(255, 0, 0)), 0);
}

TEST_F(QuotePanelWindow, ClosingTellsTheViewLater) {
  // The callback must not run inside close(), so that the owner is free to react without the close
  // event still being on the stack. It arrives with the next round of events.
  panel->close();  // the close box
  EXPECT_EQ(closed, 0);
  settle();
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(panel->isVisible());
}

}  // namespace
}  // namespace desk
