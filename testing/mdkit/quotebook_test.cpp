// The quote book loader: the repository's book loads whole, and a row whose
// previous close is no price a trading system has, or that lists a contract
// a second time, stops the load with the file and line named, nothing
// loaded. A byte-order mark an editor saved at the start is no part of the
// first row; a folder named for the book is refused, named.
#include "quotebook.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using KirvTest::Quote;

TEST(QuoteBook, TheRepositorysBookLoads) {
  std::vector<Quote> book;
  std::string error;
  ASSERT_TRUE(KirvTest::load_quote_book(KirvTest::default_quote_book(), book, error)) << error;
  ASSERT_EQ(book.size(), 11u);
  EXPECT_EQ(book.front().exchange, '1');
  EXPECT_EQ(book.front().code, "10000001");
  EXPECT_DOUBLE_EQ(book.front().pre_close, 0.3120);
  EXPECT_EQ(book.back().code, "510050");
  EXPECT_DOUBLE_EQ(book.back().pre_close, 2.75);
}

TEST(QuoteBook, ARowTheFrontsCannotTradeByStopsTheLoadAtItsLine) {
  char pattern[] = "/tmp/quotebook-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  const std::string path = (dir / "book.txt").string();
  // An option's tick is 0.0001, a stock's (510050) 0.01.
  struct Case {
    const char* row;
    bool loads;
    const char* why = "";  // the refusal's line and words, past "PATH:"
  };
  const Case cases[] = {
      {"1,10000001,call,0.3120", true},
      {"1,10000001,call,0.0001", true},
      {"1,10000001,call,0.3120 ", true},
      {"1,510050,50ETF,0.01", true},
      {"1,10000001,call,nan", false},
      {"1,10000001,call,NaN", false},
      {"1,10000001,call,inf", false},
      {"1,10000001,call,-inf", false},
      {"1,10000001,call,1e999", false},
      {"1,10000001,call,-0.3120", false},
      {"1,10000001,call,0", false},
      {"1,10000001,call,1e-9", false},
      {"1,10000001,call,0.00005", false},
      {"1,510050,50ETF,0.005", false},
      {"1,10000001,call,0.3120x", false},
      {"1,10000001,call,", false},
      // Off the tick, though a price in every other way.
      {"1,10000001,call,0.31205", false, "3: previous close \"0.31205\" is off the tick (0.0001 for 10000001)"},
      {"1,10000001,call,0.31249999", false, "3: previous close \"0.31249999\" is off the tick"},
      {"1,510050,50ETF,2.755", false, "3: previous close \"2.755\" is off the tick (0.01 for 510050)"},
      {"1,510050,50ETF,2.7500", true},
      // A contract the rows around it list too: the second row of the two
      // stops the load.
      {"2,90000001,put,0.2000", false, "3: 90000001 of exchange 2 is listed already on line 2"},
      {"1,10000002,put,0.0415", false, "4: 10000002 of exchange 1 is listed already on line 3"},
      // The same code on the other exchange is another contract.
      {"1,90000001,put,0.1950", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    {
      std::ofstream out(path);
      out << "# a book\n2,90000001,put,0.1950\n" << c.row << "\n1,10000002,put,0.0415\n";
    }
    std::vector<Quote> book = {Quote{}};  // what a failed load leaves alone
    std::string error;
    EXPECT_EQ(KirvTest::load_quote_book(path, book, error), c.loads) << error;
    if (c.loads) {
      EXPECT_EQ(book.size(), 3u);
    } else {
      EXPECT_EQ(book.size(), 1u);
      const std::string why = *c.why != 0 ? c.why : "3: ";
      EXPECT_EQ(error.rfind(path + ":" + why, 0), 0u) << error;
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(QuoteBook, AByteOrderMarkAtTheStartIsSkippedAndNowhereElse) {
  char pattern[] = "/tmp/quotebook-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  const std::string path = (dir / "book.txt").string();
  const std::string bom = "\xEF\xBB\xBF";
  const struct {
    const char* what;
    std::string text;
    const char* why;  // "": it loads 10000001 of exchange 1 first
  } cases[] = {
      {"before the first row", bom + "1,10000001,call,0.3120\n2,90000001,put,0.1950\n", ""},
      {"before a comment, CR LF lines", bom + "# a book\r\n1,10000001,call,0.3120\r\n", ""},
      {"on a later line", "# a book\n" + bom + "1,10000001,call,0.3120\n", ":2: expected exchange,code,name,pre_close"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(path, std::ios::binary) << c.text;
    std::vector<Quote> book;
    std::string error;
    const bool loaded = KirvTest::load_quote_book(path, book, error);
    if (*c.why == 0) {
      ASSERT_TRUE(loaded) << error;
      ASSERT_FALSE(book.empty());
      EXPECT_EQ(book.front().exchange, '1');
      EXPECT_EQ(book.front().code, "10000001");
    } else {
      EXPECT_FALSE(loaded);
      EXPECT_EQ(error, path + c.why);
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(QuoteBook, AFolderIsRefusedNamingIt) {
  char pattern[] = "/tmp/quotebook-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::vector<Quote> book = {Quote{}};
  std::string error;
  EXPECT_FALSE(KirvTest::load_quote_book(pattern, book, error));
  EXPECT_EQ(error, std::string(pattern) + " is a folder, not a file");
  EXPECT_EQ(book.size(), 1u);
  std::filesystem::remove_all(pattern);
}

}  // namespace
