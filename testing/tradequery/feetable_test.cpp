// The offline exchange's fee table: the repository's loads with a rule of
// each list for both exchanges and both opening classes, whose ratios differ
// by exchange, class and list; every bad line is refused with its file and
// line, and nothing of the file is taken. A byte-order mark an editor saved
// at the start is no part of the first line; a folder named for the table
// is refused, named.
#include "feetable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <tuple>

namespace {

using KirvTest::FeeList;
using KirvTest::FeeTable;

// The process id keeps test programs running side by side apart, and the counter keeps the calls
// within one apart. The unnamed stream is destroyed at the end of its statement, so the text is
// flushed and closed before the path is returned. The caller removes the file.
std::string write_table(const std::string& text) {
  static int n = 0;
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("feetable-" + std::to_string(::getpid()) + "-" + std::to_string(++n) + ".txt"))
                               .string();
  std::ofstream(path) << text;
  return path;
}

TEST(FeeTable, TheRepositorysTableHasBothListsForBothExchangesAndBothOpeningClasses) {
  FeeTable table;
  std::string error;
  ASSERT_TRUE(KirvTest::load_fee_table(KirvTest::default_fee_table(), table, error)) << error;
  std::set<std::tuple<FeeList, char, char>> rules;
  for (const auto& r : table.rules) {
    EXPECT_EQ(r.security_type, KirvTest::kSecurityTypeOption);
    rules.insert({r.list, r.exchange, r.business_class});
  }
  // Two lists, two exchanges and two classes make eight keys. A set counts a key as 0 or 1, so
  // this tells a missing rule; a repeated one already fails the load.
  for (FeeList list : {FeeList::kTrading, FeeList::kInvestor})
    for (char exchange : {'1', '2'})
      for (char business : {'A', 'C'})
        EXPECT_EQ(rules.count({list, exchange, business}), 1u) << int(list) << exchange << business;
}

// The desk's hand-worked opening maxima (its login chain test, the desk
// scenario that reads them) tell a wrong row only while each exchange and
// class has ratios of its own in both lists, none of them 0.
TEST(FeeTable, TheRepositorysRatiosDifferByExchangeClassAndList) {
  FeeTable table;
  std::string error;
  ASSERT_TRUE(KirvTest::load_fee_table(KirvTest::default_fee_table(), table, error)) << error;
  // A member the rule does not name reads as 0, which the check for ratios above 0 below then
  // reports.
  auto figure = [](const KirvTest::FeeRule& r, const std::string& member) {
    for (const auto& [name, value] : r.figures)
      if (name == member) return value;
    return 0.0;
  };
  std::map<FeeList, std::map<std::string, double>> ratio;  // list -> exchange and class -> what the desk counts
  for (const auto& r : table.rules) {
    // The braces build a two-character text from the two chars, such as 1A for exchange 1, class
    // A.
    const std::string key{r.exchange, r.business_class};
    ratio[r.list][key] = r.list == FeeList::kInvestor
                             ? figure(r, "RATIOBYAMT")
                             : figure(r, "STAMPTAXRATIOBYAMT") + figure(r, "TRANSFERRATIOBYPAR");
  }
  for (FeeList list : {FeeList::kTrading, FeeList::kInvestor}) {
    // Two exchanges times two classes. A list without rules is created empty by the subscript and
    // fails here with size 0.
    ASSERT_EQ(ratio[list].size(), 4u);
    std::set<double> distinct;
    for (const auto& [key, value] : ratio[list]) {
      EXPECT_GT(value, 0) << int(list) << key;
      distinct.insert(value);
    }
    EXPECT_EQ(distinct.size(), 4u) << int(list);
  }
  // Distinct ratios within each list do not make the sums distinct: 1 and 2 in one list with 4 and
  // 3 in the other both give 5. So the sums are checked as well.
  std::set<double> counted;
  for (const auto& [key, value] : ratio[FeeList::kInvestor]) counted.insert(value + ratio[FeeList::kTrading][key]);
  EXPECT_EQ(counted.size(), 4u);
}

TEST(FeeTable, ReadsEveryAmountByItsMemberNameInAnyCase) {
  const std::string path = write_table(
      "# comment\n\n"
      "trading, 2, stock, C, stamptaxratiobyamt=0.001 , TransferRatioByPar=2e-5\r\n"
      "investor,1,option,A,RatioByAmt=0.0003,FeeMin=5\n");
  FeeTable table;
  std::string error;
  ASSERT_TRUE(KirvTest::load_fee_table(path, table, error)) << error;
  // Removed ahead of the checks below, because a failing ASSERT returns from the test and would
  // leave the file behind.
  std::filesystem::remove(path);
  ASSERT_EQ(table.rules.size(), 2u);
  // The comment and the empty line give no rule, so the first rule is the file's third line. It
  // also covers blanks around cells, names in mixed case and a CR LF ending, which must not reach
  // the last amount.
  const auto& t = table.rules[0];
  EXPECT_EQ(t.list, FeeList::kTrading);
  EXPECT_EQ(t.exchange, '2');
  EXPECT_EQ(t.security_type, KirvTest::kSecurityTypeStock);
  EXPECT_EQ(t.business_class, 'C');
  ASSERT_EQ(t.figures.size(), 2u);
  EXPECT_EQ(t.figures[0].first, "STAMPTAXRATIOBYAMT");
  EXPECT_DOUBLE_EQ(t.figures[0].second, 0.001);
  EXPECT_EQ(t.figures[1].first, "TRANSFERRATIOBYPAR");
  EXPECT_DOUBLE_EQ(t.figures[1].second, 2e-5);
  EXPECT_EQ(table.rules[1].list, FeeList::kInvestor);
  EXPECT_EQ(table.rules[1].figures.size(), 2u);
}

TEST(FeeTable, ABadLineIsRefusedWithItsLineAndNothingIsTaken) {
  // Its amount of 0 is the lowest one accepted, so this line loads and each refusal comes from the
  // line after it.
  const std::string good = "trading,1,option,A,StampTaxRatioByAmt=0\n";
  const struct {
    const char* line;
    const char* why;
  } cases[] = {
      {"trading,1,option", "expected list,exchange,type,class,Member=value..."},
      {"broker,1,option,A", "list \"broker\" is neither trading nor investor"},
      {"trading,9,option,A", "exchange \"9\" is neither 1 nor 2"},
      {"trading,,option,A", "exchange \"\" is neither 1 nor 2"},
      {"trading,1,bond,A", "type \"bond\" is neither option nor stock"},
      {"trading,1,option,AB", "business class \"AB\" is not one capital letter (A buy open, C sell open)"},
      {"trading,1,option,a", "business class \"a\" is not one capital letter (A buy open, C sell open)"},
      {"trading,1,option,C,StampTaxRatioByAmt", "\"StampTaxRatioByAmt\" is no Member=value"},
      {"trading,1,option,C,RatioByAmt=0.1",
       "\"RatioByAmt\" is no amount of a trading-fee row (its ratios and fees, e.g. StampTaxRatioByAmt)"},
      {"investor,1,option,C,StampTaxRatioByAmt=0.1",
       "\"StampTaxRatioByAmt\" is no amount of an investor-fee row (its ratios and fees, e.g. RatioByAmt)"},
      {"trading,1,option,C,SecurityID=1", "\"SecurityID\" is no amount of a trading-fee row (its ratios and fees, e.g. StampTaxRatioByAmt)"},
      {"trading,1,option,C,StampTaxRatioByAmt=-0.1", "StampTaxRatioByAmt \"-0.1\" is no amount: a number of 0 or more"},
      {"trading,1,option,C,StampTaxRatioByAmt=nan", "StampTaxRatioByAmt \"nan\" is no amount: a number of 0 or more"},
      {"trading,1,option,C,StampTaxRatioByAmt=inf", "StampTaxRatioByAmt \"inf\" is no amount: a number of 0 or more"},
      {"trading,1,option,C,StampTaxRatioByAmt=0.1x", "StampTaxRatioByAmt \"0.1x\" is no amount: a number of 0 or more"},
      {"trading,1,option,C,StampTaxRatioByAmt=", "StampTaxRatioByAmt \"\" is no amount: a number of 0 or more"},
      {"trading,1,option,C,StampTaxRatioByAmt=0,stamptaxratiobyamt=1", "stamptaxratiobyamt is given twice"},
      {"trading,1,option,A,TransferRatioByPar=0", "trading fees of exchange 1, option, class A are listed already on line 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string path = write_table("# first\n" + good + c.line + "\n");
    FeeTable table;
    // A marker rule on exchange 2. The good line is for exchange 1, so a loader that stored rules
    // as it read them would change the size or the exchange, and one that cleared the table first
    // would change the size.
    table.rules.resize(1);
    table.rules[0].exchange = '2';
    std::string error;
    EXPECT_FALSE(KirvTest::load_fee_table(path, table, error));
    // The whole message is compared, so a line refused for another reason than the one intended
    // fails as well.
    EXPECT_EQ(error, path + ":3: " + c.why);
    // What the caller had is left as it was.
    ASSERT_EQ(table.rules.size(), 1u);
    EXPECT_EQ(table.rules[0].exchange, '2');
    std::filesystem::remove(path);
  }
  FeeTable table;
  std::string error;
  EXPECT_FALSE(KirvTest::load_fee_table("/nonexistent/fees.txt", table, error));
  EXPECT_EQ(error, "cannot open /nonexistent/fees.txt");
  const std::string folder = std::filesystem::temp_directory_path().string();
  // One rule is put in so that a table cleared on the folder's refusal would show; the size is
  // checked again at the end.
  table.rules.resize(1);
  EXPECT_FALSE(KirvTest::load_fee_table(folder, table, error));
  EXPECT_EQ(error, folder + " is a folder, not a file");
  EXPECT_EQ(table.rules.size(), 1u);
}

TEST(FeeTable, AByteOrderMarkAtTheStartIsSkippedAndNowhereElse) {
  // The three bytes of the UTF-8 mark. A hex escape runs on for as long as hex digits follow, so
  // text joined directly to the last one must not begin with 0 to 9 or a to f; the t of trading in
  // the last case below ends it.
  const std::string bom = "\xEF\xBB\xBF";
  const std::string rule = "trading,1,option,A,StampTaxRatioByAmt=0.001\n";
  const struct {
    const char* what;
    std::string text;
    const char* why;  // "": it loads the rule
  } cases[] = {
      {"before the first rule", bom + rule, ""},
      {"before a comment, CR LF lines", bom + "# fees\r\n" + rule, ""},
      {"on a later line", "# fees\n" + bom + rule, ":2: list \"\xEF\xBB\xBFtrading\" is neither trading nor investor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = write_table(c.text);
    FeeTable table;
    std::string error;
    const bool loaded = KirvTest::load_fee_table(path, table, error);
    if (*c.why == 0) {
      ASSERT_TRUE(loaded) << error;
      ASSERT_EQ(table.rules.size(), 1u);
      EXPECT_EQ(table.rules[0].list, FeeList::kTrading);
      ASSERT_EQ(table.rules[0].figures.size(), 1u);
      // Checks that the rule after the mark kept its amount, not just that a rule was made.
      EXPECT_DOUBLE_EQ(table.rules[0].figures[0].second, 0.001);
    } else {
      EXPECT_FALSE(loaded);
      EXPECT_EQ(error, path + c.why);
    }
    std::filesystem::remove(path);
  }
}

TEST(FeeTable, AnOptionIsAnEightCharacterCode) {
  // Both codes are digits only, so length is what tells them apart: eight characters against six.
  EXPECT_EQ(KirvTest::security_type("10000001"), KirvTest::kSecurityTypeOption);
  EXPECT_EQ(KirvTest::security_type("510050"), KirvTest::kSecurityTypeStock);
}

}  // namespace
