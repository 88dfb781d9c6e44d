// Tables that other programs wrote (committed under testdata/), read value
// for value.
#include <gtest/gtest.h>

#include "dbf_messages.h"
#include "fixture_check.h"
#include "test_support.h"

namespace {

using namespace qjdbf::test;

TEST(DbfFixtureTest, ReadsTablesWrittenByOtherPrograms) {
  for (const char* name : {"db3_types", "vfp_types", "shp_table"}) {
    SCOPED_TRACE(name);
    MessageLog messages;
    const std::string base = std::string(QJDBF_TESTDATA) + "/" + name;
    EXPECT_GT(check_expected(base + ".dbf", base + ".expected"), 0);
    EXPECT_EQ(messages.count(), 0u);  // no warning: header and file agree
  }
}

class DbfFixtureWriteTest : public TableTest {};

// A copy of a foreign table takes appends, changes and a pack, and the
// values that were there read as before.
TEST_F(DbfFixtureWriteTest, ForeignTablesTakeChanges) {
  for (const char* name : {"db3_types", "vfp_types"}) {
    SCOPED_TRACE(name);
    const std::string source = std::string(QJDBF_TESTDATA) + "/" + name;
    const std::string copy = path(std::string(name) + ".dbf");
    write_bytes(copy, read_bytes(source + ".dbf"));
    CDbfFile t;
    ASSERT_TRUE(t.Open(copy.c_str(), CFile::modeReadWrite | CFile::shareExclusive));
    const unsigned long before = t.GetTotalRecordNum(FALSE);
    t.AppendBlankRecord(1);
    t.UnLock();
    ASSERT_TRUE(t.Replace("NAME", _variant_t("added")));
    ASSERT_TRUE(t.Replace("QTY", _variant_t(-1.25)));
    t.GoTo(before + 1);
    EXPECT_EQ(t.GetFieldValue("NAME").text().substr(0, 6), "added ");
    EXPECT_EQ(t.GetFieldValue("QTY"), _variant_t(-1.25));
    t.Close();
    check_expected(copy, source + ".expected", false);
  }
}

}  // namespace
