/*
 * Checks the decisions behind the dialogs as plain functions and small objects, with no window
 * involved. The confirmation and agreement cases turn input into text and flags in one call, while
 * the countdown and the alarm gate carry state, so their calls depend on the order written. The
 * gate is also raced from several threads, because claiming it must be atomic.
 */
#include "dialog_logic.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace desk {
namespace {

TEST(ConfirmSetup, ModesOfTheMarketOrderConfirmation) {
  struct Case {
    int mode;
    const char* price;
    bool yes_default, focus_yes;
    const char* shown;
  } cases[] = {
      {0, "0.0000", true, true, "市价"},     {0, "", true, true, "市价"},
      {0, "0.2150", true, true, "0.2150"},   {1, "0.0000", false, false, "0.0000"},
      {2, "0.0000", true, false, "0.0000"},  {7, "0.00000", true, true, "市价"},
  };
  // A zero price is not tied to one spelling: "0.00000" with mode 7 gives the same wording as
  // "0.0000" with mode 0, while modes 1 and 2 show the zero as it came.
  for (const Case& c : cases) {
    const ConfirmSetup s = confirm_setup(c.mode, c.price);
    EXPECT_EQ(s.yes_is_default, c.yes_default) << c.mode;
    EXPECT_EQ(s.focus_on_yes, c.focus_yes) << c.mode;
    EXPECT_EQ(s.price, c.shown) << c.mode;
  }
}

TEST(AgreementText, EmptyLinesSkippedBlankLinesKeptEachAfterALineBreak) {
  EXPECT_EQ(agreement_text("first\n\nsecond\n"), "\r\nfirst\r\nsecond");
  EXPECT_EQ(agreement_text("a\r\n\r\n   \r\nb"), "\r\na\r\n   \r\nb");  // CRLF files, a line of blanks kept
  EXPECT_EQ(agreement_text(""), "");
  EXPECT_EQ(agreement_text("\n\n"), "");
  const std::string gbk = "\xd3\xc3\xbb\xa7\xd0\xad\xd2\xe9";  // GBK bytes pass through untouched
  EXPECT_EQ(agreement_text(gbk + "\n"), "\r\n" + gbk);
}

TEST(AgreementCountdown, ThreeTicksThenUsable) {
  AgreementCountdown c(3);
  std::vector<std::string> labels{c.label()};
  std::vector<bool> ended;
  for (int i = 0; i < 4; ++i) {
    // Only the tick that reaches zero returns true; the fourth finds the count already finished,
    // returns false and leaves the label alone.
    ended.push_back(c.tick());
    labels.push_back(c.label());
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"我已阅读并且同意签署(3)", "我已阅读并且同意签署(2)", "我已阅读并且同意签署(1)",
                                              "我已阅读并且同意签署", "我已阅读并且同意签署"}));
  EXPECT_EQ(ended, (std::vector<bool>{false, false, true, false}));
  EXPECT_TRUE(c.done());
}

TEST(AlarmGate, EveryWayOutReleasesSoTheNextOutageIsHeard) {
  AlarmGate gate;
  // Spoken, dropped because the link is back, no voice: each releases.
  for (int path = 0; path < 3; ++path) {
    ASSERT_TRUE(gate.try_raise()) << path;
    EXPECT_FALSE(gate.try_raise());  // one at a time
    { AlarmGate::Handling h(gate); }
    EXPECT_EQ(gate.pending(), 0);
  }
  // A post that reaches no window does not leave the gate shut.
  EXPECT_FALSE(gate.raise_and_post([] { return false; }));
  EXPECT_EQ(gate.pending(), 0);
  EXPECT_TRUE(gate.raise_and_post([] { return true; }));
  // Refused because the successful post above still holds the gate, which stays shut until
  // release().
  EXPECT_FALSE(gate.raise_and_post([] { return true; }));
  gate.release();
}

TEST(AlarmGate, RacingTimersRaiseOnce) {
  AlarmGate gate;
  std::atomic<int> raised{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      // Nobody releases, so of 8000 attempts exactly one may win.
      for (int n = 0; n < 1000; ++n)
        if (gate.try_raise()) ++raised;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(raised.load(), 1);
}

}  // namespace
}  // namespace desk
