// In-memory indexes and searches, and their upkeep.
#include <gtest/gtest.h>

#include <set>

#include "dbf_messages.h"
#include "test_support.h"

namespace {

using namespace qjdbf::test;

class DbfIndexTest : public TableTest {
 protected:
  // Keys of a C(3) field, one record each, and a numeric field n = record.
  void make_keys(const std::vector<const char*>& keys) {
    std::vector<std::vector<_variant_t>> rows;
    for (size_t i = 0; i < keys.size(); ++i) rows.push_back({_variant_t(keys[i]), _variant_t(double(i + 1))});
    make(m_table, "i.dbf", {field("KEY", 'C', 3), field("N", 'N', 4)}, rows);
  }

  // The record Find leaves the cursor on, or -1.
  int record_found(const char* key) {
    if (m_table.Find(_variant_t(key)) < 0) return -1;
    return static_cast<int>(m_table.GetCurrentRecNum());
  }

  CDbfFile m_table;
};

TEST_F(DbfIndexTest, NewObjectHasNoIndex) {
  CDbfFile t;
  EXPECT_EQ(t.IsIndex(), 0);
  EXPECT_EQ(t.GetIndexFieldNo(), -1);
  EXPECT_EQ(t.GetIndexFieldStr(), "");
  EXPECT_EQ(t.Find(_variant_t("A")), -1);
}

TEST_F(DbfIndexTest, SortedIndexOrderAndFind) {
  make_keys({"B", "A", "B"});
  ASSERT_TRUE(m_table.CreateIndex("KEY"));
  EXPECT_EQ(m_table.IsIndex(), 1);
  EXPECT_EQ(m_table.GetIndexFieldNo(), 0);
  EXPECT_EQ(m_table.GetIndexFieldStr(), "KEY");
  EXPECT_EQ(m_table.GetCurrentRecNum(), 3u);  // the build ends on the last record
  // Keys carry the field's blanks: "A" alone is not a key of a C(3) field.
  EXPECT_EQ(m_table.Find(_variant_t("A")), -1);
  EXPECT_EQ(m_table.Find(_variant_t("A  ")), 0);
  EXPECT_EQ(m_table.GetCurrentRecNum(), 2u);
  // Order: record 2 ("A"), then the "B"s with the later record first.
  const int b = m_table.Find(_variant_t("B  "));
  EXPECT_TRUE(b == 1 || b == 2);
  EXPECT_EQ(m_table.GetCurrentRecNum(), b == 1 ? 3u : 1u);
  EXPECT_EQ(m_table.Find(_variant_t(1.0)), -1);  // a sorted index is searched with text
}

TEST_F(DbfIndexTest, SortedIndexFindsEveryKeyOfALargerTable) {
  std::vector<std::string> keys;
  for (int i = 0; i < 300; ++i) keys.push_back(std::to_string((i * 7919) % 1000));
  std::vector<const char*> raw;
  for (const auto& k : keys) raw.push_back(k.c_str());
  make_keys(raw);
  m_table.GoTo(5);
  m_table.DeleteRecord();  // deleted records are left out of a sorted index
  ASSERT_TRUE(m_table.CreateIndex(0));
  for (size_t i = 0; i < keys.size(); ++i) {
    std::string key = keys[i];
    key.resize(3, ' ');
    const int found = record_found(key.c_str());
    if (i == 4) {
      EXPECT_EQ(found, -1);
    } else {
      EXPECT_EQ(found, static_cast<int>(i + 1)) << key;
    }
  }
}

TEST_F(DbfIndexTest, ListIndexTakesAnyTypeAndEveryRecord) {
  make_keys({"B", "A", "B"});
  EXPECT_FALSE(m_table.CreateIndex("N"));
  EXPECT_TRUE(m_messages.saw(qjdbf::msg::kIndexNeedsText));
  EXPECT_EQ(m_table.IsIndex(), 0);
  m_table.GoTo(3);
  m_table.DeleteRecord();
  ASSERT_TRUE(m_table.CreatePtrIndex("N"));
  EXPECT_EQ(m_table.IsIndex(), 2);
  EXPECT_EQ(m_table.Find(_variant_t(3.0)), 3);  // deleted records are listed
  EXPECT_EQ(m_table.GetCurrentRecNum(), 3u);
  EXPECT_EQ(m_table.Find(_variant_t(3)), -1);    // VT_I4 is not VT_R8
  EXPECT_EQ(m_table.Find(_variant_t("3")), -1);
  EXPECT_EQ(m_table.LocaForEqual("KEY", _variant_t(2.0)), 2);  // the index's field, whatever is named
}

TEST_F(DbfIndexTest, ScanFromTheCursorAnswersTheRecordNumber) {
  make_keys({"X", "A", "Q", "A  "});
  struct Case {
    unsigned long start;
    _variant_t key;
    int result;
    unsigned long cursor;
  };
  const std::vector<Case> cases = {
      {1, _variant_t("A  "), 2, 2},
      {1, _variant_t("A"), 2, 2},      // trimmed match: still the record's number
      {3, _variant_t("A"), 4, 4},      // from the cursor, not from the first
      {1, _variant_t(" Q "), 3, 3},
      {1, _variant_t("Z"), 0, 4},      // no match: on the last record
      {1, _variant_t(1.0), 0, 4},
  };
  for (const Case& c : cases) {
    m_table.GoTo(c.start);
    EXPECT_EQ(m_table.LocaForEqual("KEY", c.key), c.result) << c.key.text();
    EXPECT_EQ(m_table.GetCurrentRecNum(), c.cursor) << c.key.text();
  }
  m_table.GoTop();
  EXPECT_EQ(m_table.LocaForEqual("N", _variant_t(3.0)), 3);
  EXPECT_EQ(m_table.LocaForEqual("NOPE", _variant_t(3.0)), 0);
  EXPECT_EQ(m_table.LocaForEqual(9, _variant_t(3.0)), 0);
}

TEST_F(DbfIndexTest, ScanSeesRecordsAppendedByAnotherObject) {
  make_keys({"A"});
  m_table.Close();  // a new table is held exclusively
  ASSERT_TRUE(m_table.Open(path("i.dbf").c_str(), CFile::modeReadWrite | CFile::shareDenyNone));
  CDbfFile other;
  ASSERT_TRUE(other.Open(path("i.dbf").c_str(), CFile::modeReadWrite | CFile::shareDenyNone));
  other.AppendBlankRecord(1);
  other.UnLock();
  ASSERT_TRUE(other.Replace("KEY", _variant_t("NEW")));
  m_table.GoTop();
  EXPECT_EQ(m_table.LocaForEqual("KEY", _variant_t("NEW")), 2);
}

TEST_F(DbfIndexTest, LocaForDeleted) {
  make_keys({"A", "B", "C"});
  EXPECT_EQ(m_table.LocaForDeleted(), 0u);
  EXPECT_EQ(m_table.GetCurrentRecNum(), 3u);
  m_table.GoTo(2);
  m_table.DeleteRecord();
  m_table.GoTo(3);
  m_table.DeleteRecord();
  EXPECT_EQ(m_table.LocaForDeleted(), 2u);
  EXPECT_EQ(m_table.GetCurrentRecNum(), 2u);
}

// With duplicate keys the first equal entry can be another record's: the
// upkeep must touch the entry of the record it changes.
TEST_F(DbfIndexTest, UpkeepWithDuplicateKeysTouchesTheRightEntry) {
  // Empties the index through Find and DeleteRecord, answering what it held.
  auto drain = [this] {
    std::multiset<unsigned long> held;
    while (held.size() < 10 && m_table.Find(_variant_t("K  ")) >= 0) {
      held.insert(m_table.GetCurrentRecNum());
      m_table.DeleteRecord();
    }
    return held;
  };
  for (int kind : {1, 2}) {
    SCOPED_TRACE(kind);
    m_table.Close();
    make_keys({"K", "K", "K"});
    ASSERT_TRUE(kind == 1 ? m_table.CreateIndex(0) : m_table.CreatePtrIndex(0));
    m_table.GoTo(2);
    m_table.DeleteRecord();
    EXPECT_EQ(m_table.GetCurrentRecNum(), 2u);
    m_table.DeleteRecord();  // deleting again must not take a live record's entry
    m_table.GoTo(1);
    m_table.RecaRecord();    // a present record is not entered twice
    EXPECT_EQ(drain(), (std::multiset<unsigned long>{1, 3}));
    m_table.GoTo(2);
    m_table.RecaRecord();
    m_table.RecaRecord();
    EXPECT_EQ(drain(), (std::multiset<unsigned long>{2}));
  }
}

TEST_F(DbfIndexTest, RebuildStartsAfreshAndCloseDropsTheIndex) {
  make_keys({"A", "B"});
  ASSERT_TRUE(m_table.CreateIndex(0));
  ASSERT_TRUE(m_table.CreateIndex(0));
  m_table.GoTo(1);
  m_table.DeleteRecord();
  EXPECT_EQ(m_table.Find(_variant_t("A  ")), -1);  // a second build did not list record 1 twice
  m_table.Close();
  EXPECT_EQ(m_table.IsIndex(), 0);
  EXPECT_EQ(m_table.GetIndexFieldNo(), -1);
  ASSERT_TRUE(m_table.Open(path("i.dbf").c_str(), CFile::modeReadWrite));
  // Without a stale kind the search scans the new table instead of an empty index.
  EXPECT_EQ(m_table.LocaForEqual("KEY", _variant_t("B")), 2);
}

TEST_F(DbfIndexTest, GbkKeysFollowUnicodeOrder) {
  // "啊" (GBK B0A1, U+554A), "一" (GBK D2BB, U+4E00), "Z".
  make(m_table, "g.dbf", {field("NAME", 'C', 2)},
       {{_variant_t("\xb0\xa1")}, {_variant_t("\xd2\xbb")}, {_variant_t("Z")}});
  ASSERT_TRUE(m_table.CreateIndex(0));
  EXPECT_EQ(m_table.Find(_variant_t("Z ")), 0);
  EXPECT_EQ(m_table.Find(_variant_t("\xd2\xbb")), 1);
  EXPECT_EQ(m_table.Find(_variant_t("\xb0\xa1")), 2);
}

}  // namespace
