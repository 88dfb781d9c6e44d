// The cursor, raw records and field values.
#include <gtest/gtest.h>

#include <climits>

#include "test_support.h"

namespace {

using namespace qjdbf::test;

class DbfCursorTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    make(m_table, "c.dbf",
         {field("CODE", 'C', 5), field("PRICE", 'N', 6, 2), field("OK", 'L', 1), field("qty", 'I', 4),
          field("STAMP", 'T', 8), field("MONEY", 'Y', 8), field("DBL", 'B', 8)},
         {{_variant_t("HELLO"), _variant_t(1.5)}, {_variant_t("B")}, {_variant_t("C")}}, '0');
  }
  CDbfFile m_table;
};

TEST_F(DbfCursorTest, MovementAndRecordNumbers) {
  CDbfFile& t = m_table;
  t.GoTop();
  EXPECT_EQ(t.GetCurrentRecNum(), 1u);
  EXPECT_FALSE(t.GoTo(4));
  EXPECT_EQ(t.GetCurrentRecNum(), 1u);
  EXPECT_TRUE(t.GoTo(3));
  EXPECT_EQ(t.GetCurrentRecNum(), 3u);
  t.Skip(1);
  EXPECT_EQ(t.GetCurrentRecNum(), 4u);  // on the end mark
  EXPECT_EQ(t.GetCurrentRecValue()[0], kDbfEndMark);
  t.Skip(-2);
  EXPECT_EQ(t.GetCurrentRecNum(), 2u);
  t.GoBottom();
  EXPECT_EQ(t.GetCurrentRecNum(), 3u);
  EXPECT_EQ(t.GetFieldValue("CODE").text(), "C    ");
  EXPECT_THROW(t.Skip(-1000), CFileException);

  // After an append moved the position alone, GoTo still lands right.
  t.GoTop();
  t.AppendBlankRecord(1);
  t.UnLock();
  EXPECT_TRUE(t.GoTo(2));
  EXPECT_EQ(t.GetFieldValue(0).text(), "B    ");
}

// A count whose product with the record length leaves the range of a file
// position is a bad seek; it must not wrap round to a small move.
TEST_F(DbfCursorTest, SkipByAHugeCountIsABadSeek) {
  CDbfFile& t = m_table;
  t.GoTo(2);
  for (long count : {LONG_MAX, LONG_MIN, LONG_MAX / 2, LONG_MIN / 3}) {
    EXPECT_THROW(t.Skip(count), CFileException) << count;
    EXPECT_EQ(t.GetCurrentRecNum(), 2u) << count;
  }
  t.AddCurrentRecord(LONG_MAX);  // wraps like the number, no overflow
  EXPECT_EQ(t.GetCurrentRecNum(), 2u);
}

TEST_F(DbfCursorTest, RawRecordAndStatus) {
  CDbfFile& t = m_table;
  t.GoTo(2);
  const unsigned char* bytes = t.GetCurrentRecValue();
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(bytes[0], ' ');
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes) + 1, 5), "B    ");
  EXPECT_EQ(t.GetFieldValueFromByte("CODE", bytes).text(), "B    ");
  EXPECT_EQ(t.GetCurrentRecNum(), 2u);  // reading moved nothing
  t.DeleteRecord();
  EXPECT_EQ(t.GetRecordStatus(), '*');
  t.GoBottom();
  t.Skip(2);  // past the end of the file
  EXPECT_EQ(t.GetCurrentRecValue(), nullptr);
  EXPECT_EQ(t.GetRecordStatus(), ' ');
}

TEST_F(DbfCursorTest, ValuesByNumberAndByName) {
  CDbfFile& t = m_table;
  t.GoTop();
  EXPECT_EQ(t.GetFieldValue(0).text(), "HELLO");
  EXPECT_EQ(t.GetFieldValue(-1).vt, VT_EMPTY);
  EXPECT_EQ(t.GetFieldValue(7).vt, VT_EMPTY);
  EXPECT_EQ(t.GetFieldValue("code").text(), "HELLO");  // the caller's name is upper-cased
  EXPECT_EQ(t.GetFieldValue(" PRICE ").double_value(), 1.5);
  EXPECT_EQ(t.GetFieldValue("NOPE").vt, VT_EMPTY);
  EXPECT_EQ(t.GetCurrentRecNum(), 1u);

  // A field stored in lower case: GetFINFO and Replace find it, GetFieldValue
  // compares with the stored name as it stands.
  int length = -1, decimals = -1;
  t.GetFINFO("QTY", length, decimals);
  EXPECT_EQ(length, 4);
  EXPECT_TRUE(t.Replace("QTY", _variant_t(77)));
  EXPECT_EQ(t.GetFieldValue("QTY").vt, VT_EMPTY);
  EXPECT_EQ(t.GetFieldValue(3), _variant_t(77));
  t.GetFINFO("price", length, decimals);
  EXPECT_EQ(length, 6);
  EXPECT_EQ(decimals, 2);
  t.GetFINFO("none", length, decimals);
  EXPECT_EQ(length + decimals, 0);
}

TEST_F(DbfCursorTest, ReplaceWritesByTypeAndReportsWhatItCouldNotWrite) {
  CDbfFile& t = m_table;
  t.GoTop();
  struct Case {
    const char* field;
    _variant_t value;
    BOOL result;
    _variant_t read_back;
  };
  const std::vector<Case> cases = {
      {"CODE", _variant_t("AB"), TRUE, _variant_t("AB   ")},
      {"PRICE", _variant_t(3.14159), TRUE, _variant_t(3.14)},
      {"PRICE", _variant_t(1234567.0), FALSE, _variant_t(3.14)},  // would be cut to a different number
      {"PRICE", _variant_t("not a number"), FALSE, _variant_t(3.14)},
      {"OK", _variant_t(true), TRUE, _variant_t(true)},
      {"STAMP", _variant_t(1.75, VT_DATE), TRUE, _variant_t(1.75)},
      {"MONEY", _variant_t(-12.3456), TRUE, _variant_t(CY{-123456})},
      {"DBL", _variant_t(0.1), TRUE, _variant_t(0.1)},
      {"NOPE", _variant_t(1), FALSE, _variant_t()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t.Replace(c.field, c.value), c.result) << c.field;
    EXPECT_EQ(t.GetFieldValue(c.field), c.read_back) << c.field;
    EXPECT_EQ(t.GetCurrentRecNum(), 1u);
  }
}

// Before the first record lies the header: no cursor position may lead a
// write there, and a table without records has nothing to write to.
TEST_F(DbfCursorTest, NoWriteOutsideTheRecords) {
  const std::vector<FieldStruct> fields = {field("A", 'C', 4)};
  CDbfFile empty;
  make(empty, "e.dbf", fields, {});
  const auto before = read_bytes(path("e.dbf"));
  empty.GoTop();
  EXPECT_EQ(empty.GetCurrentRecNum(), 0u);
  empty.GoBottom();
  EXPECT_FALSE(empty.Replace(0, _variant_t("XXXX")));
  EXPECT_FALSE(empty.GoTo(0));
  EXPECT_FALSE(empty.Replace(0, _variant_t("XXXX")));
  empty.DeleteRecord();
  empty.RecaRecord();
  empty.ReplaceAll(0, _variant_t("X"));
  EXPECT_EQ(read_bytes(path("e.dbf")), before);

  CDbfFile& t = m_table;
  t.GoTop();
  t.Seek(10, CFile::begin);  // inside the header
  EXPECT_FALSE(t.Replace(0, _variant_t("XXXX")));
  t.GoBottom();
  t.Skip(1);  // on the end mark
  EXPECT_FALSE(t.Replace(0, _variant_t("XXXX")));
  EXPECT_FALSE(t.GoTo(0));
  EXPECT_EQ(t.GetTotalRecordNum(TRUE), 3u);
}

TEST_F(DbfCursorTest, ReplaceAllChangesEveryRecordAndStopsAtARefusal) {
  CDbfFile& t = m_table;
  t.GoTo(2);
  t.DeleteRecord();
  t.ReplaceAll("CODE", _variant_t("Z"));
  EXPECT_EQ(column(t, 0), (std::vector<std::string>{"Z    ", "Z    ", "Z    "}));
  EXPECT_EQ(t.GetCurrentRecNum(), 3u);
  t.ReplaceAll("PRICE", _variant_t(1e9));  // refused on the first record
  t.GoTop();
  EXPECT_EQ(t.GetFieldValue("PRICE"), _variant_t(1.5));
  EXPECT_EQ(t.GetCurrentRecNum(), 1u);
}

TEST_F(DbfCursorTest, ReadOnlyTableRefusesWritesWithTheFileException) {
  m_table.Close();
  CDbfFile t;
  ASSERT_TRUE(t.Open(path("c.dbf").c_str(), CFile::modeRead | CFile::shareDenyNone));
  EXPECT_THROW(t.Replace(0, _variant_t("X")), CFileException);
  EXPECT_EQ(t.GetCurrentRecNum(), 1u);
  EXPECT_THROW(t.AppendBlankRecord(1), CFileException);
  EXPECT_EQ(t.GetFieldValue(0).text(), "HELLO");
}

}  // namespace
