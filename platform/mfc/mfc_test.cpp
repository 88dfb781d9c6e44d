/*
 * Checks the class-library layer through its public interface: strings, files with share and range
 * locks, variants and the message sink. The file tests run on real files in a folder made before
 * and removed after each test, and open several objects in one process to provoke lock conflicts.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "cfile.h"
#include "cstring.h"
#include "message_box.h"
#include "variant.h"

namespace {

class MfcFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep tests that run at the same time out of each
    // other's folders.
    m_dir = std::filesystem::temp_directory_path() / ("orv_mfc_" + std::to_string(::getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }
  std::string path(const char* name) const { return (m_dir / name).string(); }

  std::filesystem::path m_dir;
};

TEST(CStringTest, TrimFindMidAndFormat) {
  CString text(" \t ab c \r\n");
  text.Trim();
  EXPECT_EQ(text, "ab c");
  EXPECT_EQ(text.Find('c'), 3);
  EXPECT_EQ(text.Find("zz"), -1);
  EXPECT_EQ(text.Mid(1, 2), "b ");
  // Asking for more than the four characters present returns the whole text.
  EXPECT_EQ(text.Right(9), "ab c");
  CString upper("aBc\xb0\xa1");
  upper.MakeUpper();
  EXPECT_EQ(upper, "ABC\xb0\xa1");  // bytes above ASCII stay as they are
  CString formatted;
  // 2.25 is an exact tie in binary and rounds to the even digit, 2.2; the width of 5 then pads it
  // with zeros to "002.2".
  formatted.Format("%s-%05.1f", "x", 2.25);
  EXPECT_EQ(formatted, "x-002.2");
  // The explicit length keeps the NUL inside; the constructor that takes only a pointer would stop
  // after "a".
  CString binary("a\0b", 3);
  EXPECT_EQ(binary.GetLength(), 3);
}

TEST_F(MfcFileTest, ReadWriteSeekAndLength) {
  CFile file;
  CFileException error;
  ASSERT_FALSE(file.Open(path("missing.bin").c_str(), CFile::modeRead, &error));
  EXPECT_EQ(error.m_cause, CFileException::fileNotFound);

  ASSERT_TRUE(file.Open(path("a.bin").c_str(), CFile::modeCreate | CFile::modeReadWrite));
  file.Write("hello", 5);
  EXPECT_EQ(file.GetPosition(), 5u);
  EXPECT_EQ(file.Seek(-2, CFile::current), 3u);
  // Zero-filled, so the two bytes read below are already terminated for the string comparison.
  char buf[8] = {};
  // The seek went from 5 back to 3, and two bytes are left before the end.
  EXPECT_EQ(file.Read(buf, 8), 2u);  // short at the end
  EXPECT_STREQ(buf, "lo");
  EXPECT_EQ(file.Read(buf, 8), 0u);
  EXPECT_THROW(file.Seek(-1, CFile::begin), CFileException);
  file.SetLength(2);
  EXPECT_EQ(file.GetLength(), 2u);
  file.Close();

  CFile reader(path("a.bin").c_str(), CFile::modeRead);
  // The open succeeds and the refusal comes from the write itself, as the descriptor is read-only.
  EXPECT_THROW(reader.Write("x", 1), CFileException);
  EXPECT_THROW(CFile(path("nope/x.bin").c_str(), CFile::modeRead), CFileException);
}

TEST_F(MfcFileTest, ExclusiveShareRefusesOtherOpens) {
  const std::string p = path("shared.bin");
  CFile owner;
  ASSERT_TRUE(owner.Open(p.c_str(), CFile::modeCreate | CFile::modeReadWrite | CFile::shareExclusive));
  owner.Write("data", 4);
  CFile other;
  CFileException error;
  // Even shareDenyNone takes a shared lock, which can't be had beside the owner's exclusive one.
  EXPECT_FALSE(other.Open(p.c_str(), CFile::modeRead | CFile::shareDenyNone, &error));
  EXPECT_EQ(error.m_cause, CFileException::sharingViolation);
  // A refused create must not have emptied the owner's file.
  EXPECT_FALSE(other.Open(p.c_str(), CFile::modeCreate | CFile::modeReadWrite, &error));
  EXPECT_EQ(owner.GetLength(), 4u);
  owner.Close();
  EXPECT_TRUE(other.Open(p.c_str(), CFile::modeRead | CFile::shareDenyNone));
}

TEST_F(MfcFileTest, RangeLocksConflictBetweenObjectsAndSurviveOtherCloses) {
  const std::string p = path("locks.bin");
  CFile a, b, c;
  // All three avoid shareExclusive, so their share locks coexist and only the range locks below
  // can conflict.
  ASSERT_TRUE(a.Open(p.c_str(), CFile::modeCreate | CFile::modeReadWrite | CFile::shareDenyNone));
  ASSERT_TRUE(b.Open(p.c_str(), CFile::modeReadWrite | CFile::shareDenyNone));
  ASSERT_TRUE(c.Open(p.c_str(), CFile::modeRead | CFile::shareDenyNone));
  a.LockRange(0, 8);
  try {
    // Bytes 4 to 11 overlap the held bytes 0 to 7.
    b.LockRange(4, 8);
    FAIL() << "overlapping lock granted";
  } catch (const CFileException& e) {
    EXPECT_EQ(e.m_cause, CFileException::lockViolation);
  }
  b.LockRange(8, 8);  // no overlap
  c.Close();          // another descriptor of the file closing keeps a's lock
  // Shows both that a's lock outlived the other close and that b's own lock on 8 to 15 is not what
  // stands in the way.
  EXPECT_THROW(b.LockRange(0, 1), CFileException);
  a.UnlockRange(0, 8);
  b.LockRange(0, 1);
  EXPECT_THROW(a.LockRange(0, 0), CFileException);  // zero would mean "to the end, forever"
}

// What a reader asks before it touches bytes: another object's lock counts,
// its own does not; a read is kept out only by a lock that keeps out writes.
TEST_F(MfcFileTest, RangeLockTestSeesOtherHoldersOnly) {
  const std::string p = path("test.bin");
  CFile a, b;
  ASSERT_TRUE(a.Open(p.c_str(), CFile::modeCreate | CFile::modeReadWrite | CFile::shareDenyNone));
  ASSERT_TRUE(b.Open(p.c_str(), CFile::modeReadWrite | CFile::shareDenyNone));
  a.LockRange(100, 10);
  EXPECT_FALSE(a.IsRangeLocked(0, 200, TRUE));
  ULONGLONG at = 0;
  // Even the question about reading is answered TRUE, because LockRange takes a write lock.
  EXPECT_TRUE(b.IsRangeLocked(0, 200, FALSE, &at));
  EXPECT_EQ(at, 100u);
  EXPECT_TRUE(b.IsRangeLocked(105, 50, TRUE, &at));
  EXPECT_EQ(at, 105u);  // clamped to the range asked about
  // The locked bytes are 100 to 109. This range ends at 99 and the next one begins at 110, so both
  // just miss the lock.
  EXPECT_FALSE(b.IsRangeLocked(0, 100, TRUE));
  EXPECT_FALSE(b.IsRangeLocked(110, 10, TRUE));
  EXPECT_FALSE(b.IsRangeLocked(100, 0, TRUE));
  a.UnlockRange(100, 10);
  EXPECT_FALSE(b.IsRangeLocked(0, 200, TRUE));
}

// Reuses one variant through changes of type. The text buffer has to survive a number being
// stored, while text() reads as empty in the meantime.
TEST(VariantTest, ValuesSetInPlace) {
  _variant_t v;
  v.assign_text("a longer text than the small buffer", 35);
  EXPECT_EQ(v, _variant_t("a longer text than the small buffer"));
  // Only the address is kept for the later comparison; the characters behind it are not read again
  // through this pointer.
  const char* buffer = v.text().data();
  v.assign_double(2.5);
  EXPECT_EQ(v, _variant_t(2.5));
  EXPECT_EQ(v.text(), "");
  v.assign_text("short", 5);
  EXPECT_EQ(v, _variant_t("short"));
  EXPECT_EQ(v.text().data(), buffer);  // the same buffer, no new one
  // Source and target share one buffer here: three characters from index 1 of "short" are "hor",
  // and the assignment must cope with the overlap.
  v.assign_text(v.text().data() + 1, 3);  // from its own text
  EXPECT_EQ(v, _variant_t("hor"));
  v.assign_int(-7);
  EXPECT_EQ(v, _variant_t(-7));
  v.assign_bool(true);
  EXPECT_EQ(v, _variant_t(true));
  v.assign_cy(CY{123});
  EXPECT_EQ(v, _variant_t(CY{123}));
  v.assign_double(1.25, VT_DATE);
  EXPECT_EQ(v, _variant_t(1.25, VT_DATE));
  v.clear();
  EXPECT_EQ(v.vt, VT_EMPTY);
}

// Equal numbers under different tags are unequal, as with 1 and 1.0, and trailing blanks in a text
// count.
TEST(VariantTest, EqualityIncludesTheTypeTag) {
  EXPECT_EQ(_variant_t(1.5), _variant_t(1.5));
  EXPECT_NE(_variant_t(1.5), _variant_t(1.5, VT_DATE));
  EXPECT_NE(_variant_t(1), _variant_t(1.0));
  EXPECT_NE(_variant_t("A"), _variant_t("A  "));
  EXPECT_EQ(_variant_t(true), _variant_t(true));
}

TEST(VariantTest, Conversions) {
  // One conversion: expected is compared only when ok is true, so the failing cases leave it
  // empty.
  struct Case {
    _variant_t from;
    VARTYPE to;
    bool ok;
    _variant_t expected;
  };
  // Ties round to the even number: 2.5 gives 2 and 3.5 gives 4. 3e10 is beyond the 32-bit maximum
  // of 2147483647 and fails. CY counts ten-thousandths, so 1.23456 becomes 12345.6 and rounds to
  // 12346.
  const std::vector<Case> cases = {
      {_variant_t("  12.5 "), VT_R8, true, _variant_t(12.5)},
      {_variant_t("12x"), VT_R8, false, {}},
      {_variant_t(""), VT_R8, false, {}},
      {_variant_t(2.5), VT_I4, true, _variant_t(2)},   // half to even
      {_variant_t(3.5), VT_I4, true, _variant_t(4)},
      {_variant_t(3e10), VT_I4, false, {}},
      {_variant_t(1.23456), VT_CY, true, _variant_t(CY{12346})},
      {_variant_t(7), VT_BSTR, true, _variant_t("7")},
      {_variant_t(0.1), VT_BSTR, true, _variant_t("0.1")},
      {_variant_t("True"), VT_BOOL, true, _variant_t(true)},
      {_variant_t("0"), VT_BOOL, true, _variant_t(false)},
      {_variant_t(1.75), VT_DATE, true, _variant_t(1.75, VT_DATE)},
      {_variant_t::null(), VT_R8, false, {}},
  };
  for (const Case& c : cases) {
    auto got = c.from.converted(c.to);
    // An assertion and not an expectation, since the result is dereferenced below and must hold a
    // value by then.
    ASSERT_EQ(got.has_value(), c.ok) << "from vt " << c.from.vt << " to " << c.to;
    if (c.ok) {
      EXPECT_EQ(*got, c.expected) << "from vt " << c.from.vt << " to " << c.to;
    }
  }
}

TEST(MessageBoxTest, SinkReceivesTextAndIconAndCanBeRestored) {
  std::vector<std::pair<std::string, UINT>> seen;
  // The sink refers to the local vector, so the old one has to be put back before seen goes out of
  // scope.
  MessageSink old = SetMessageSink([&](const char* text, UINT type) { seen.emplace_back(text, type); });
  EXPECT_EQ(AfxMessageBox("first", MB_ICONSTOP), IDOK);
  AfxMessageBox("second");
  SetMessageSink(std::move(old));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, "first");
  EXPECT_EQ(seen[0].second, static_cast<UINT>(MB_ICONSTOP));
  // The second call gave no type and so arrives with the default.
  EXPECT_EQ(seen[1].second, static_cast<UINT>(MB_OK));
}

}  // namespace
