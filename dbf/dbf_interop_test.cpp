// Runs the other programs for real: python3-dbf and shapelib write tables
// that CDbfFile reads, and python3-dbfread reads the tables CDbfFile writes.
// Skipped when the tools are not installed (scripts/deps/dbf.txt has them).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "fixture_check.h"
#include "test_support.h"

namespace {

using namespace qjdbf::test;

const std::string kTestdata = QJDBF_TESTDATA;

// Succeeds only if both modules import, using the same interpreter path as the later runs, so a
// module installed for another Python doesn't count.
bool python_tools() { return std::system("/usr/bin/python3 -c 'import dbf, dbfread' >/dev/null 2>&1") == 0; }
// Asks the shell whether dbfcreate can be found, without running it.
bool shapelib_tools() { return std::system("command -v dbfcreate >/dev/null 2>&1") == 0; }

// Collects the command's output without line ends. If the pipe can't be opened the result is
// empty; the exit status is dropped, so callers judge by the lines alone.
std::vector<std::string> run_lines(const std::string& command) {
  std::vector<std::string> lines;
  // The deleter is pclose, which also waits for the child process, so it is reaped on every
  // return.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return lines;
  // A line longer than 4095 characters would arrive as several entries.
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe.get())) {
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The loop variable is unsigned so that a byte such as 0xb0 gives the digits 11 and 0, "b0", and
  // not a negative index.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

class DbfInteropTest : public TableTest {
 protected:
  std::vector<std::string> dbfread(const std::string& table) {
    // Error output is merged into the lines, so a failing script shows its message in the
    // comparison.
    return run_lines("/usr/bin/python3 " + kTestdata + "/read_with_dbfread.py " + table + " 2>&1");
  }
};

// Generates the tables and their expected values afresh in the test's own directory, then compares
// them the way the committed fixtures are compared.
TEST_F(DbfInteropTest, ReadsWhatOtherProgramsWriteNow) {
  if (!python_tools() || !shapelib_tools()) GTEST_SKIP() << "python3-dbf or shapelib not installed";
  const std::string out = path("");
  ASSERT_EQ(std::system(("/usr/bin/python3 " + kTestdata + "/make_fixtures.py " + out + " >/dev/null").c_str()), 0);
  for (const char* name : {"db3_types", "vfp_types", "shp_table"}) {
    SCOPED_TRACE(name);
    EXPECT_GT(check_expected(path(std::string(name) + ".dbf"), path(std::string(name) + ".expected")), 0);
  }
}

// Fills the table in three ways, as typed rows, as one raw record and as a blank record changed
// afterwards, so the outside reader checks each write path.
TEST_F(DbfInteropTest, DbfreadReadsADBase3TableWeWrote) {
  if (!python_tools()) GTEST_SKIP() << "python3-dbfread not installed";
  CDbfFile t;
  make(t, "w3.dbf",
       {field("RECNO", 'N', 6), field("NAME", 'C', 10), field("QTY", 'N', 10, 3), field("RATIO", 'F', 8, 2),
        field("OK", 'L', 1), field("DAY", 'D', 8)},
       {{_variant_t(1), _variant_t("hello"), _variant_t(12.5), _variant_t(-0.25), _variant_t(true),
         _variant_t("20240229")},
        {_variant_t(2), _variant_t("\xb0\xa1 GBK"), _variant_t("-1234.567"), _variant_t(99.99), _variant_t(false),
         _variant_t("19991231")}});
  // A raw record has no separators, so each part is padded to its field's width: 1 byte of flag
  // plus 6 + 10 + 10 + 8 + 1 + 8 gives 44 bytes.
  const std::string raw = std::string(" ") + "     3" + "raw       " + "     7.000" + "    1.00" + "T" + "20000101";
  ASSERT_TRUE(t.AppendRecordFrom(CString(raw)));
  t.AppendBlankRecord(1);
  // The appended records stay locked until this call.
  t.UnLock();
  // The append leaves the cursor on the new record, so no GoTo is needed. The other fields stay
  // blank on purpose, to show how the reader takes blanks.
  ASSERT_TRUE(t.Replace("RECNO", _variant_t(4)));
  t.GoTo(3);
  t.DeleteRecord();
  t.Close();

  // The columns are the RECNO value, the deletion mark, the field name, the kind of value and the
  // value. Text is in hex, so GBK bytes compare exactly. 99.99 appears as 99.989999999999995
  // because the dump shows 17 significant digits of the double. In record 4 the blank number,
  // logical and date fields read as none, while blank text reads as empty.
  const std::vector<std::string> expected = {
      "1\t0\tRECNO\tnum\t1",        "1\t0\tNAME\ttext\t" + hex("hello"),
      "1\t0\tQTY\tnum\t12.5",       "1\t0\tRATIO\tnum\t-0.25",
      "1\t0\tOK\tbool\t1",          "1\t0\tDAY\tdate\t2024-02-29",
      "2\t0\tRECNO\tnum\t2",        "2\t0\tNAME\ttext\t" + hex("\xb0\xa1 GBK"),
      "2\t0\tQTY\tnum\t-1234.567",  "2\t0\tRATIO\tnum\t99.989999999999995",
      "2\t0\tOK\tbool\t0",          "2\t0\tDAY\tdate\t1999-12-31",
      "3\t1\tRECNO\tnum\t3",        "3\t1\tNAME\ttext\t" + hex("raw"),
      "3\t1\tQTY\tnum\t7",          "3\t1\tRATIO\tnum\t1",
      "3\t1\tOK\tbool\t1",          "3\t1\tDAY\tdate\t2000-01-01",
      "4\t0\tRECNO\tnum\t4",        "4\t0\tNAME\ttext\t",
      "4\t0\tQTY\tnone\t",          "4\t0\tRATIO\tnone\t",
      "4\t0\tOK\tnone\t",           "4\t0\tDAY\tnone\t",
  };
  EXPECT_EQ(dbfread(path("w3.dbf")), expected);

  // Packed, the deleted record is gone and the rest reads the same.
  ASSERT_TRUE(t.Open(path("w3.dbf").c_str(), CFile::modeReadWrite | CFile::shareExclusive));
  EXPECT_GT(t.Pack(), 1u);
  t.Close();
  // The dump names records by their RECNO field, which the pack leaves as it was.
  std::vector<std::string> packed;
  // The tab in the prefix ties the match to the whole RECNO column, so a number that merely starts
  // with 3 would be kept.
  for (const std::string& line : expected)
    if (line.rfind("3\t", 0) != 0) packed.push_back(line);
  EXPECT_EQ(dbfread(path("w3.dbf")), packed);
}

// Covers the field types stored in binary form, with negative values for each numeric one.
TEST_F(DbfInteropTest, DbfreadReadsAFoxProTableWeWrote) {
  if (!python_tools()) GTEST_SKIP() << "python3-dbfread not installed";
  CDbfFile t;
  make(t, "wv.dbf",
       {field("RECNO", 'N', 6), field("NAME", 'C', 8), field("CNT", 'I', 4), field("DBL", 'B', 8),
        field("MONEY", 'Y', 8), field("STAMP", 'T', 8), field("OK", 'L', 1)},
       {{_variant_t(1), _variant_t("vfp"), _variant_t(42), _variant_t(1.5), _variant_t(12.3456),
         _variant_t(45293.5, VT_DATE), _variant_t(true)},
        {_variant_t(2), _variant_t("neg"), _variant_t(-7), _variant_t(-2.75e10), _variant_t(CY{-5000}),
         _variant_t(36525.75, VT_DATE), _variant_t(false)}},
       kDbfVisualFoxPro);
  t.Close();
  // The currency value counts ten-thousandths, so -5000 reads as -0.5. Dates count days from 30
  // December 1899 with the time as a fraction: 45293.5 is noon on 2 January 2024, and 36525.75 is
  // 18:00 on 31 December 1999.
  const std::vector<std::string> expected = {
      "1\t0\tRECNO\tnum\t1",      "1\t0\tNAME\ttext\t" + hex("vfp"),
      "1\t0\tCNT\tnum\t42",       "1\t0\tDBL\tnum\t1.5",
      "1\t0\tMONEY\tdecimal\t12.3456", "1\t0\tSTAMP\tdatetime\t2024-01-02T12:00:00",
      "1\t0\tOK\tbool\t1",
      "2\t0\tRECNO\tnum\t2",      "2\t0\tNAME\ttext\t" + hex("neg"),
      "2\t0\tCNT\tnum\t-7",       "2\t0\tDBL\tnum\t-27500000000",
      "2\t0\tMONEY\tdecimal\t-0.5", "2\t0\tSTAMP\tdatetime\t1999-12-31T18:00:00",
      "2\t0\tOK\tbool\t0",
  };
  EXPECT_EQ(dbfread(path("wv.dbf")), expected);
}

// python3-dbf takes the year byte of a Visual FoxPro table from 2000 and that
// of a dBASE III table from 1900: both read back as today.
TEST_F(DbfInteropTest, PythonDbfReadsTheUpdateDateOfEachFormat) {
  if (!python_tools()) GTEST_SKIP() << "python3-dbf not installed";
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // Today is taken in local time, so the stamp in the table has to be the local date as well.
  localtime_r(&now, &local);
  char today[16];
  std::strftime(today, sizeof today, "%Y-%m-%d", &local);
  for (unsigned char version : {kDbfDBase3, kDbfVisualFoxPro}) {
    SCOPED_TRACE(version);
    CDbfFile t;
    make(t, "u.dbf", {field("NAME", 'C', 8)}, {{_variant_t("x")}}, version);
    // The table is closed before the other program opens it, and the next round creates the same
    // file name again.
    t.Close();
    const auto lines = run_lines("/usr/bin/python3 -c 'import dbf, sys; t = dbf.Table(sys.argv[1]); "
                                 "t.open(dbf.READ_ONLY); print(t.last_update); t.close()' " + path("u.dbf") + " 2>&1");
    // Exactly one line is expected, so a Python traceback fails the test and is shown in full.
    EXPECT_EQ(lines, std::vector<std::string>{today});
  }
}

}  // namespace
