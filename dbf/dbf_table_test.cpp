// Opening, creating, closing and copying tables, and files that lie.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <future>
#include <functional>

#include "dbf_messages.h"
#include "test_support.h"

namespace {

using namespace qjdbf::test;
namespace msg = qjdbf::msg;

HeadOfDbf header_of(const std::vector<unsigned char>& bytes) {
  HeadOfDbf h{};
  std::memcpy(&h, bytes.data(), sizeof h);
  return h;
}

class DbfTableTest : public TableTest {
 protected:
  // Three records of C(4), N(6,2): the base of the damaged-file cases.
  std::string small_table() {
    CDbfFile t;
    make(t, "base.dbf", {field("CODE", 'C', 4), field("QTY", 'N', 6, 2)},
         {{_variant_t("A"), _variant_t(1.0)}, {_variant_t("B"), _variant_t(2.0)}, {_variant_t("C"), _variant_t(3.0)}});
    t.Close();
    return path("base.dbf");
  }
};

TEST_F(DbfTableTest, IsDbfFileLooksAtTheNameOnly) {
  CDbfFile t;
  EXPECT_TRUE(t.IsDbfFile("data.dbf"));
  EXPECT_TRUE(t.IsDbfFile("DATA.DBF.BAK"));
  EXPECT_FALSE(t.IsDbfFile(".dbf"));
  EXPECT_FALSE(t.IsDbfFile("data.txt"));
  EXPECT_TRUE(m_messages.saw(msg::kNotDbf));
  EXPECT_EQ(m_messages.icon_of(msg::kNotDbf), static_cast<UINT>(MB_ICONEXCLAMATION));
}

TEST_F(DbfTableTest, CreateWritesHeaderDescriptorsAndTerminatorOnly) {
  struct Case {
    std::vector<FieldStruct> fields;
    unsigned char version;
    size_t file_size;
    unsigned record_length;
  };
  const std::vector<Case> cases = {
      {{field("A", 'C', 4), field("B", 'N', 6)}, kDbfDBase3, 97, 11},
      {{field("A", 'C', 10), field("B", 'C', 8), field("C", 'C', 5)}, kDbfDBase3, 129, 24},
      {{field("A", 'C', 10), field("B", 'C', 8), field("C", 'C', 5)}, '0', 392, 24},
      {{field("A", 'C', 3)}, '0', 328, 4},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string p = path("t" + std::to_string(n++) + ".dbf");
    CDbfFile t;
    ASSERT_TRUE(t.CreateDbfFile(p.c_str(), c.fields.data(), static_cast<UINT>(c.fields.size()), 0, c.version, FALSE));
    EXPECT_EQ(t.GetRecordLength(), c.record_length);
    t.Close();
    const auto bytes = read_bytes(p);
    ASSERT_EQ(bytes.size(), c.file_size);
    const HeadOfDbf h = header_of(bytes);
    EXPECT_EQ(h.version, c.version);
    EXPECT_EQ(h.header_length, c.file_size);
    EXPECT_EQ(h.record_length, c.record_length);
    EXPECT_EQ(h.record_count, 0u);
    EXPECT_EQ(bytes[32 + 32 * c.fields.size()], kDbfTerminator);
    // Displacements 1, 1 + first length, ...
    unsigned expected = 1;
    for (size_t i = 0; i < c.fields.size(); ++i) {
      FieldStruct f{};
      std::memcpy(&f, bytes.data() + 32 + 32 * i, sizeof f);
      EXPECT_EQ(f.displacement, expected);
      expected += f.length;
    }
  }
}

// The year byte as each format's readers take it: dBASE counts from 1900,
// Visual FoxPro from 2000 (python3-dbf reads 126 there as 2126).
TEST_F(DbfTableTest, HeaderYearAsEachFormatsReadersTakeIt) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const struct {
    unsigned char version;
    int year;
  } cases[] = {{kDbfDBase3, local.tm_year}, {kDbfFoxBase, local.tm_year}, {kDbfVisualFoxPro, local.tm_year % 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    CDbfFile t;
    make(t, "d.dbf", {field("A", 'C', 2)}, {{_variant_t("x")}}, c.version);
    EXPECT_EQ(header_of(read_bytes(path("d.dbf"))).year, c.year);  // as created
    t.DeleteRecord();  // a change: Close stamps the date again
    t.Close();
    const HeadOfDbf h = header_of(read_bytes(path("d.dbf")));
    EXPECT_EQ(h.year, c.year);
    EXPECT_EQ(h.month, local.tm_mon + 1);
    EXPECT_EQ(h.day, local.tm_mday);
    ASSERT_TRUE(t.Open(path("d.dbf").c_str(), CFile::modeReadWrite | CFile::shareExclusive));
    t.CopyStruct(path("s.dbf").c_str());
    EXPECT_EQ(header_of(read_bytes(path("s.dbf"))).year, c.year);
    ASSERT_TRUE(t.Zip());
    EXPECT_EQ(header_of(read_bytes(path("d.dbf"))).year, c.year);
  }
}

TEST_F(DbfTableTest, KeepHeaderRecomputesTheLengthsOfTheNewStructure) {
  CDbfFile t;
  make(t, "k.dbf", {field("A", 'C', 2)}, {{_variant_t("x")}, {_variant_t("y")}}, '0');
  t.Close();
  auto old = read_bytes(path("k.dbf"));
  old[12] = 0x5A;  // a reserved byte the old header carried
  write_bytes(path("k.dbf"), old);

  const std::vector<FieldStruct> wider = {field("A", 'C', 2), field("B", 'N', 8, 2), field("C", 'L', 1)};
  ASSERT_TRUE(t.CreateDbfFile(path("k.dbf").c_str(), wider.data(), 3, 0, kDbfDBase3, TRUE));
  ASSERT_TRUE(t.AppendBlankRecord(1));
  t.UnLock();
  ASSERT_TRUE(t.Replace("B", _variant_t(12.5)));
  t.Close();
  const auto bytes = read_bytes(path("k.dbf"));
  const HeadOfDbf h = header_of(bytes);
  EXPECT_EQ(h.version, '0');  // the old version, whose header is 296 + 32n long
  EXPECT_EQ(h.header_length, 296 + 32 * 3);
  EXPECT_EQ(h.record_length, 1 + 2 + 8 + 1);
  EXPECT_EQ(h.record_count, 1u);
  EXPECT_EQ(h.reserved[0], 0x5A);
  ASSERT_TRUE(t.Open(path("k.dbf").c_str(), CFile::modeRead));
  EXPECT_FALSE(m_messages.saw(msg::kCountMismatch));
  EXPECT_EQ(t.GetFieldNum(), 3);
  EXPECT_DOUBLE_EQ(t.GetFieldValue("B").double_value(), 12.5);
}

TEST_F(DbfTableTest, OpenReadsTheStructureAndRecomputesDisplacements) {
  const std::string p = small_table();
  auto bytes = read_bytes(p);
  bytes[32 + 12] = 99;  // a lying displacement on disk
  write_bytes(p, bytes);
  CDbfFile t;
  ASSERT_TRUE(t.Open(p.c_str(), CFile::modeRead | CFile::shareDenyNone));
  EXPECT_EQ(m_messages.count(), 0u);
  HeadOfDbf h{};
  FieldStruct f[2];
  t.GetStructure(h, f);
  EXPECT_EQ(h.record_count, 3u);
  EXPECT_EQ(f[0].displacement, 1u);
  EXPECT_EQ(f[1].displacement, 5u);
  EXPECT_EQ(t.GetFileName(), p.c_str());
  EXPECT_EQ(t.GetFileLength(), 97u + 3 * 11);
  EXPECT_EQ(t.GetCurrentRecNum(), 1u);
  EXPECT_STREQ(t.GetRuntimeClass()->m_lpszClassName, "CDbfFile");
  EXPECT_TRUE(t.GetRuntimeClass()->IsDerivedFrom(CFile::GetThisClass()));
}

TEST_F(DbfTableTest, OpenRefusesWhatIsNotATable) {
  CDbfFile t;
  EXPECT_FALSE(t.Open(path("missing.dbf").c_str(), CFile::modeRead));
  CString missing;
  missing.Format(msg::kFileMissing, path("missing.dbf").c_str());
  EXPECT_TRUE(m_messages.saw(missing));

  write_bytes(path("notes.txt"), {'x'});
  EXPECT_FALSE(t.Open(path("notes.txt").c_str(), CFile::modeRead));
  EXPECT_TRUE(m_messages.saw(msg::kNotDbf));
}

// Truncated, flipped and lying files: each gets its message, none is read
// out of bounds, and nothing works on a half-opened table afterwards.
TEST_F(DbfTableTest, DamagedFilesAreRefusedWithAClearMessage) {
  const std::string base = small_table();
  const auto good = read_bytes(base);
  struct Case {
    const char* what;
    std::function<void(std::vector<unsigned char>&)> damage;
    const char* message;
  };
  auto set16 = [](std::vector<unsigned char>& b, size_t at, unsigned v) {
    b[at] = static_cast<unsigned char>(v);
    b[at + 1] = static_cast<unsigned char>(v >> 8);
  };
  const std::vector<Case> cases = {
      {"empty file", [](auto& b) { b.clear(); }, msg::kCantRead},
      {"short header", [](auto& b) { b.resize(20); }, msg::kCantRead},
      {"unknown version", [](auto& b) { b[0] = 0x04; }, msg::kNotDbf},
      {"header length past the end", [&](auto& b) { set16(b, 8, 60000); }, msg::kDamaged},
      {"header length below one header", [&](auto& b) { set16(b, 8, 20); }, msg::kDamaged},
      {"record length 0", [&](auto& b) { set16(b, 10, 0); }, msg::kDamaged},
      {"fields longer than the record", [](auto& b) { b[32 + 16] = 200; }, msg::kDamaged},
      // Fields that end before the record does: the bytes after them belong
      // to no field, and the fields would be read at made-up places.
      {"fields shorter than the record", [&](auto& b) { set16(b, 10, 12); }, msg::kDamaged},
      {"field of length 0", [](auto& b) { b[32 + 16] = 0; b[64 + 16] = 10; }, msg::kDamaged},
      {"integer field of length 6", [](auto& b) { b[64 + 11] = 'I'; }, msg::kDamaged},
      {"no room for a field", [&](auto& b) { set16(b, 8, 33); }, msg::kDamaged},
      {"terminator where the first field stands", [](auto& b) { b[32] = 0x0D; }, msg::kDamaged},
  };
  for (const Case& c : cases) {
    auto bytes = good;
    c.damage(bytes);
    write_bytes(base, bytes);
    m_messages.clear();
    CDbfFile t;
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(t.Open(base.c_str(), CFile::modeReadWrite)) << c.what;
    EXPECT_TRUE(m_messages.saw(c.message)) << c.what;
    EXPECT_FALSE(t.IsOpen()) << c.what;
    EXPECT_EQ(t.GetFieldValue(0).vt, VT_EMPTY) << c.what;
    EXPECT_FALSE(t.Replace(0, _variant_t("x"))) << c.what;
    EXPECT_EQ(read_bytes(base), bytes) << c.what;
  }
}

TEST_F(DbfTableTest, CountDisagreeingWithTheFileWarnsAndStaysInBounds) {
  const std::string base = small_table();
  auto bytes = read_bytes(base);
  bytes[4] = 2;  // the file holds one record more than the header says
  write_bytes(base, bytes);
  CDbfFile t;
  ASSERT_TRUE(t.Open(base.c_str(), CFile::modeRead));
  EXPECT_TRUE(m_messages.saw(msg::kCountMismatch));
  EXPECT_EQ(m_messages.icon_of(msg::kCountMismatch), static_cast<UINT>(MB_ICONEXCLAMATION));
  EXPECT_EQ(t.GetTotalRecordNum(FALSE), 2u);
  t.Close();

  // A header that claims far more records than exist: walking, searching,
  // indexing and copying stop at the last whole record.
  bytes[4] = 0xFF;
  bytes[5] = 0xFF;
  bytes[6] = 0xFF;
  bytes[7] = 0x7F;
  write_bytes(base, bytes);
  m_messages.clear();
  ASSERT_TRUE(t.Open(base.c_str(), CFile::modeReadWrite | CFile::shareExclusive));
  EXPECT_TRUE(m_messages.saw(msg::kCountMismatch));
  EXPECT_EQ(t.LocaForEqual(0, _variant_t("Z")), 0);
  ASSERT_TRUE(t.CreateIndex(0));
  EXPECT_EQ(t.Find(_variant_t("C   ")), 0 + 2);
  t.CopyTo(path("copy.dbf").c_str());
  EXPECT_LE(read_bytes(path("copy.dbf")).size(), bytes.size() + 1);
  EXPECT_EQ(t.Pack(), 1u);  // nothing deleted
  t.GoTo(1);
  t.DeleteRecord();
  EXPECT_EQ(t.Pack(), 0u);  // can't read the records the header claims
  EXPECT_TRUE(m_messages.saw(msg::kCantReadRecord));
  // An append believes the file, not the count: after record 3, count 4.
  t.AppendBlankRecord(1);
  t.UnLock();
  EXPECT_EQ(t.GetTotalRecordNum(TRUE), 4u);
  EXPECT_EQ(read_bytes(base).size(), 97u + 4 * 11 + 1);
}

// A file that is being appended to is longer than its count until the
// appender, still holding the header lock, writes the count: no warning then.
// Once no append is under way the same file is damaged and warns.
TEST_F(DbfTableTest, CountWarningOnlyWhenNoAppendIsUnderWay) {
  const std::string base = small_table();
  auto bytes = read_bytes(base);
  bytes.pop_back();  // the end mark
  for (const char* record : {" D     4.00", " E     5.00"}) bytes.insert(bytes.end(), record, record + 11);
  bytes.push_back(kDbfEndMark);
  write_bytes(base, bytes);
  CFile appender;
  ASSERT_TRUE(appender.Open(base.c_str(), CFile::modeReadWrite | CFile::shareDenyNone));
  appender.LockRange(0, 8);
  CDbfFile t;
  ASSERT_TRUE(t.Open(base.c_str(), CFile::modeRead | CFile::shareDenyNone));
  EXPECT_FALSE(m_messages.saw(msg::kCountMismatch));
  EXPECT_EQ(t.GetTotalRecordNum(FALSE), 3u);
  t.Close();
  appender.UnlockRange(0, 8);
  ASSERT_TRUE(t.Open(base.c_str(), CFile::modeRead | CFile::shareDenyNone));
  EXPECT_TRUE(m_messages.saw(msg::kCountMismatch));
}

// A FIFO (or any file that is not a regular one) is refused at once; opening
// it to read would wait for a writer for ever.
TEST_F(DbfTableTest, OpenRefusesAFifoWithoutWaiting) {
  const std::string fifo = path("pipe.dbf");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (UINT flags : {UINT{CFile::modeRead}, UINT{CFile::modeReadWrite}}) {
    auto opened = std::async(std::launch::async, [&] {
      CDbfFile t;
      return t.Open(fifo.c_str(), flags);
    });
    if (opened.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // A writer with some bytes releases the waiting open and read, so the
      // test ends.
      const int writer = ::open(fifo.c_str(), O_WRONLY);
      const char zeros[64] = {};
      if (writer >= 0 && ::write(writer, zeros, sizeof zeros) > 0) ::close(writer);
      opened.wait();
      FAIL() << "Open waited on a FIFO";
    }
    EXPECT_FALSE(opened.get());
  }
  EXPECT_TRUE(m_messages.saw(msg::kCantRead));
  CDbfFile t;
  EXPECT_FALSE(t.Open(m_dir.c_str(), CFile::modeRead));  // nor a folder
  CFile plain;
  EXPECT_FALSE(plain.OpenRegularFile(fifo.c_str(), CFile::modeRead));
}

// The last record cut short by the file's end reads as empty values, never as
// the number its first digits make.
TEST_F(DbfTableTest, CutLastRecordReadsAsEmpty) {
  CDbfFile t;
  make(t, "cut.dbf", {field("CODE", 'C', 4), field("QTY", 'N', 6)},
       {{_variant_t("A"), _variant_t(123456.0)}, {_variant_t("B"), _variant_t(654321.0)}});
  t.Close();
  auto bytes = read_bytes(path("cut.dbf"));
  bytes.resize(bytes.size() - 4);  // the end mark and the last three digits
  write_bytes(path("cut.dbf"), bytes);
  ASSERT_TRUE(t.Open(path("cut.dbf").c_str(), CFile::modeRead));
  ASSERT_TRUE(t.GoTo(2));
  EXPECT_EQ(t.GetFieldValue("QTY").vt, VT_EMPTY);
  EXPECT_EQ(t.GetFieldValue("CODE").vt, VT_EMPTY);
  EXPECT_EQ(t.GetCurrentRecValue(), nullptr);  // its bytes are not handed out either
  ASSERT_TRUE(t.GoTo(1));
  EXPECT_EQ(t.GetFieldValue("QTY").double_value(), 123456.0);
}

TEST_F(DbfTableTest, CopiesKeepRecordsOrStructure) {
  const std::string base = small_table();
  CDbfFile t;
  ASSERT_TRUE(t.Open(base.c_str(), CFile::modeReadWrite));
  t.GoTo(2);
  t.DeleteRecord();
  t.GoTo(3);
  t.CopyTo(path("all.dbf").c_str());
  t.CopyStruct(path("empty.dbf").c_str());
  EXPECT_EQ(t.GetCurrentRecNum(), 3u);  // the source stays where it was

  const auto all = read_bytes(path("all.dbf"));
  EXPECT_EQ(all.size(), 97u + 3 * 11 + 1);
  EXPECT_EQ(all.back(), kDbfEndMark);
  EXPECT_EQ(all[97 + 11], '*');  // deleted records are copied too

  CDbfFile copy;
  ASSERT_TRUE(copy.Open(path("empty.dbf").c_str(), CFile::modeRead));
  EXPECT_EQ(copy.GetTotalRecordNum(TRUE), 0u);
  EXPECT_EQ(read_bytes(path("empty.dbf")).size(), 97u);
  EXPECT_THROW(t.CopyTo(path("no/such/dir.dbf").c_str()), CFileException);
}

class CopyingTable : public CDbfFile {
 public:
  CopyingTable(const char* path, CDbfFile* source) : CDbfFile(path, source) {}
};

TEST_F(DbfTableTest, CopyConstructorMakesAnOpenTable) {
  const std::string base = small_table();
  CDbfFile source;
  ASSERT_TRUE(source.Open(base.c_str(), CFile::modeRead));
  source.GoTo(2);
  CopyingTable copy(path("c.dbf").c_str(), &source);
  EXPECT_EQ(source.GetCurrentRecNum(), 2u);
  EXPECT_EQ(copy.GetTotalRecordNum(FALSE), 3u);
  EXPECT_EQ(copy.GetCurrentRecNum(), 1u);
  EXPECT_EQ(copy.GetFieldValue("CODE").text(), "A   ");
  copy.GoTo(3);
  EXPECT_DOUBLE_EQ(copy.GetFieldValue("QTY").double_value(), 3.0);
  EXPECT_EQ(read_bytes(path("c.dbf")).back(), kDbfEndMark);
}

TEST_F(DbfTableTest, ExclusiveModeCheckGuardsZipAndPack) {
  const std::string base = small_table();
  struct Case {
    UINT flags;
    const char* message;  // null: allowed
  };
  const std::vector<Case> cases = {
      {CFile::modeRead, msg::kCantWrite},
      {CFile::modeReadWrite | CFile::shareDenyWrite, msg::kShareMode},
      {CFile::modeReadWrite | CFile::shareDenyRead, msg::kShareMode},
      {CFile::modeReadWrite | CFile::shareDenyNone, msg::kShareMode},
      {CFile::modeReadWrite | CFile::shareExclusive, nullptr},
  };
  for (const Case& c : cases) {
    m_messages.clear();
    CDbfFile t;
    ASSERT_TRUE(t.Open(base.c_str(), c.flags));
    if (c.message) {
      EXPECT_EQ(t.Pack(), 0u) << c.flags;
      EXPECT_FALSE(t.Zip()) << c.flags;
      EXPECT_TRUE(m_messages.saw(c.message)) << c.flags;
    } else {
      EXPECT_EQ(t.Pack(), 1u);
    }
  }
  EXPECT_EQ(read_bytes(base).size(), 97u + 3 * 11 + 1);
}

TEST_F(DbfTableTest, CloseReleasesTheTableAndTheObjectCanOpenAnother) {
  const std::string base = small_table();
  CDbfFile t;
  ASSERT_TRUE(t.Open(base.c_str(), CFile::modeRead));
  t.Close();
  t.Close();
  EXPECT_EQ(t.GetFieldNum(), 0);
  EXPECT_EQ(t.GetFieldValue(0).vt, VT_EMPTY);
  ASSERT_TRUE(t.Open(base.c_str(), CFile::modeRead));
  EXPECT_EQ(t.GetFieldNum(), 2);
}

}  // namespace
