/*
 * Checks the table that GetErrorMessageTable hands out and GetErrorMessage searches by id and
 * language character: exact bytes for chosen pairs, the number of texts per language, and one
 * table shared by concurrent callers.
 */
#include "error_message_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using KIRVJQAPI::GetErrorMessage;
using KIRVJQAPI::GetErrorMessageTable;

TEST(ErrorMessageTable, LooksUpBytesByIdAndLanguageWithoutFallback) {
  const auto& table = *GetErrorMessageTable();
  struct Case {
    int id;
    char language;
    const char* bytes;
  };
  // Id 0 has texts under '0' and '2', so its '1' row shows that a missing language gives "Unknown
  // Error", not another language's text.
  const Case cases[] = {
      {0, '0', "ZORVI:\xD5\xFD\xC8\xB7"},  // 正确
      {0, '2', "ZORVI:OK"},
      {13312, '2', "ZORVI:Invalid Request Field"},
      {12400, '0', "ZORVI:\xC3\xDC\xC2\xEB\xB2\xBB\xD5\xFD\xC8\xB7"},  // 密码不正确
      {37099, '0', "ZORVI:\xB2\xF0\xB7\xD6\xD7\xE9\xBA\xCF\xB1\xA8\xB5\xA5\xB2\xBB\xC4\xDC\xD4\xD9\xB2\xF0\xB7\xD6"},
      {8, '0', "Unknown Error"},
      {8, '2', "Unknown Error"},
      {4112, '2', "Unknown Error"},
      {1, '2', "Unknown Error"},
      {0, '1', "Unknown Error"},
      {-1, '0', "Unknown Error"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(GetErrorMessage(table, c.id, c.language), c.bytes) << c.id << " " << c.language;
  }
  // Two ids share one text.
  EXPECT_STREQ(GetErrorMessage(table, 28685, '0'), GetErrorMessage(table, 36992, '0'));
}

TEST(ErrorMessageTable, HoldsEveryIdInChineseAndFiveInEnglish) {
  const auto& table = *GetErrorMessageTable();
  int chinese = 0, english = 0;
  for (const auto& [id, texts] : table) {
    // Any language other than '0' counts as English here, so a text added under a third one would
    // raise that count past 5 and fail the test.
    for (const auto& [language, text] : texts) {
      EXPECT_EQ(std::strncmp(text, "ZORVI:", 6), 0) << id;
      (language == '0' ? chinese : english) += 1;
    }
  }
  EXPECT_EQ(chinese, 348);
  EXPECT_EQ(english, 5);
}

TEST(ErrorMessageTable, ThreadsStartingAtOnceShareOneTable) {
  // Sized before the threads start, so the references they hold stay valid; each thread writes
  // only its own slot, and the joins come before the reads, so no lock is needed.
  std::vector<const KIRVJQAPI::ErrorMessageTable*> seen(8);
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = GetErrorMessageTable(); });
  for (auto& t : threads) t.join();
  for (const auto* p : seen) EXPECT_EQ(p, seen.front());
}

}  // namespace
