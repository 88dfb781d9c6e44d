// Appending (alone and from several processes), deleting, recalling,
// emptying and packing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "dbf_messages.h"
#include "test_support.h"

namespace {

using namespace qjdbf::test;

HeadOfDbf header_of(const std::string& path) {
  HeadOfDbf h{};
  const auto bytes = read_bytes(path);
  std::memcpy(&h, bytes.data(), sizeof h);
  return h;
}

class DbfAppendTest : public TableTest {
 protected:
  // Records numbered 1..n in field N, code "R<n>" in field CODE.
  void make_numbered(CDbfFile& t, const std::string& name, int n, int code_length = 5) {
    std::vector<std::vector<_variant_t>> rows;
    for (int i = 1; i <= n; ++i) rows.push_back({_variant_t("R" + std::to_string(i)), _variant_t(double(i))});
    make(t, name, {field("CODE", 'C', code_length), field("N", 'N', 6)}, rows);
  }
  static std::vector<int> numbers(CDbfFile& t) {
    std::vector<int> out;
    for (unsigned long r = 1; r <= t.GetTotalRecordNum(TRUE); ++r) {
      t.GoTo(r);
      out.push_back(static_cast<int>(t.GetFieldValue("N").double_value()));
    }
    return out;
  }
};

TEST_F(DbfAppendTest, BlankRecordsGoWhereTheEndMarkStood) {
  CDbfFile t;
  const std::vector<FieldStruct> fields = {field("C", 'C', 3), field("N", 'N', 5, 2), field("L", 'L', 1),
                                           field("I", 'I', 4)};
  make(t, "a.dbf", fields, {});
  const std::string p = path("a.dbf");
  ASSERT_TRUE(t.AppendBlankRecord(1));  // on a brand-new table: right after the header area
  auto bytes = read_bytes(p);
  ASSERT_EQ(bytes.size(), 161u + 14 + 1);
  EXPECT_EQ(std::string(bytes.begin() + 161, bytes.end()),
            std::string(" " "   " "     " " ") + std::string(4, '\0') + "\x1a");
  EXPECT_EQ(t.IsRlock(), 1);
  t.UnLock();
  EXPECT_EQ(t.IsRlock(), 0);

  t.AppendBlankRecord(2);
  t.UnLock();
  t.AppendBlankRecord(2);
  t.UnLock();
  EXPECT_EQ(t.GetCurrentRecNum(), 4u);  // the cursor is on the first new record
  bytes = read_bytes(p);
  EXPECT_EQ(bytes.size(), 161u + 5 * 14 + 1);
  EXPECT_EQ(header_of(p).record_count, 5u);
  EXPECT_EQ(std::count(bytes.begin() + 161, bytes.end(), kDbfEndMark), 1);
  EXPECT_EQ(bytes.back(), kDbfEndMark);
}

TEST_F(DbfAppendTest, AppendGivenRecords) {
  CDbfFile t;
  make_numbered(t, "g.dbf", 1);
  const unsigned length = t.GetRecordLength();
  const std::string one = std::string(" ") + "BYTES" + "    42";
  ASSERT_EQ(one.size(), length);
  t.AppendOneRecFrmBYTE(reinterpret_cast<const unsigned char*>(one.data()));
  EXPECT_EQ(t.IsRlock(), 0);
  EXPECT_EQ(t.GetCurrentRecNum(), 3u);  // past the new record, on the end mark
  EXPECT_EQ(t.GetCurrentRecValue()[0], kDbfEndMark);

  const std::string two = std::string("*") + "X1   " + "     7" + " " + "X2   " + "     8";
  EXPECT_FALSE(t.AppendRecordFrom(CString(two.data(), static_cast<int>(length + length / 2))));
  EXPECT_FALSE(t.AppendRecordFrom(CString("")));
  EXPECT_EQ(t.GetTotalRecordNum(TRUE), 2u);
  EXPECT_TRUE(t.AppendRecordFrom(CString(two)));
  EXPECT_EQ(numbers(t), (std::vector<int>{1, 42, 7, 8}));
  t.GoTo(3);
  EXPECT_EQ(t.GetRecordStatus(), '*');  // the caller's flag is written as given
}

TEST_F(DbfAppendTest, RecordLockKeepsOthersOffUntilUnLock) {
  CDbfFile a;
  make_numbered(a, "l.dbf", 1);
  a.Close();
  ASSERT_TRUE(a.Open(path("l.dbf").c_str(), CFile::modeReadWrite | CFile::shareDenyNone));
  CDbfFile b;
  ASSERT_TRUE(b.Open(path("l.dbf").c_str(), CFile::modeReadWrite | CFile::shareDenyNone));
  a.AppendBlankRecord(2);
  const ULONGLONG first_new = 97 + 12;  // header 97, one record of 12
  EXPECT_THROW(b.LockRange(first_new, 12), CFileException);
  a.UnLock();
  b.LockRange(first_new, 12);
  b.UnlockRange(first_new, 12);
}

// While a process holds the records it has just appended, another process can
// neither read, change nor delete them: each such call throws lockViolation
// and leaves the record alone. Once the holder calls UnLock, the other
// process reads what the holder wrote.
TEST_F(DbfAppendTest, LockedRecordsKeepOtherProcessesOut) {
  CDbfFile t;
  make_numbered(t, "x.dbf", 1);
  t.Close();
  const std::string p = path("x.dbf");
  int appended[2], release[2];
  ASSERT_EQ(::pipe(appended), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int status = 0;
    try {
      SetMessageSink([](const char*, UINT) {});
      CDbfFile holder;
      if (!holder.Open(p.c_str(), CFile::modeReadWrite | CFile::shareDenyNone)) ::_exit(2);
      holder.AppendBlankRecord(1);
      holder.Replace("CODE", _variant_t("HALF"));  // filled in part only
      char go = 0;
      if (::write(appended[1], "a", 1) != 1 || ::read(release[0], &go, 1) != 1) ::_exit(3);
      holder.Replace("N", _variant_t(42.0));
      holder.UnLock();
    } catch (...) {
      status = 4;
    }
    ::_exit(status);
  }
  char ready = 0;
  ASSERT_EQ(::read(appended[0], &ready, 1), 1);
  const auto before = read_bytes(p);
  ASSERT_TRUE(t.Open(p.c_str(), CFile::modeReadWrite | CFile::shareDenyNone));
  ASSERT_EQ(t.GetTotalRecordNum(TRUE), 2u);
  ASSERT_TRUE(t.GoTo(2));
  auto refused = [](auto&& call) {
    try {
      call();
    } catch (const CFileException& e) {
      return e.m_cause == CFileException::lockViolation;
    }
    return false;
  };
  EXPECT_TRUE(refused([&] { t.GetFieldValue("CODE"); }));
  EXPECT_TRUE(refused([&] { t.GetCurrentRecValue(); }));
  EXPECT_TRUE(refused([&] { t.Replace("CODE", _variant_t("MINE")); }));
  EXPECT_TRUE(refused([&] { t.DeleteRecord(); }));
  EXPECT_TRUE(refused([&] { t.CreateIndex("CODE"); }));
  EXPECT_EQ(read_bytes(p), before);
  ASSERT_TRUE(t.GoTo(1));  // the records before stay free
  EXPECT_TRUE(t.Replace("CODE", _variant_t("R1X")));

  ASSERT_EQ(::write(release[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(t.GoTo(2));
  EXPECT_EQ(t.GetFieldValue("CODE").text(), "HALF ");
  EXPECT_EQ(t.GetFieldValue("N").double_value(), 42.0);
  EXPECT_TRUE(t.Replace("CODE", _variant_t("MINE")));
  for (int fd : {appended[0], appended[1], release[0], release[1]}) ::close(fd);
}

// A second append before UnLock keeps both ranges locked, and UnLock frees
// both; the forms that fill their own records free only their own.
TEST_F(DbfAppendTest, SecondAppendBeforeUnLockKeepsAndReleasesBothRanges) {
  CDbfFile a;
  make_numbered(a, "two.dbf", 1);
  a.Close();
  ASSERT_TRUE(a.Open(path("two.dbf").c_str(), CFile::modeReadWrite | CFile::shareDenyNone));
  CFile other;
  ASSERT_TRUE(other.Open(path("two.dbf").c_str(), CFile::modeReadWrite | CFile::shareDenyNone));
  const ULONGLONG second = 97 + 12, third = 97 + 2 * 12, fourth = 97 + 3 * 12;
  a.AppendBlankRecord(1);
  a.AppendBlankRecord(1);
  EXPECT_EQ(a.IsRlock(), 1);
  EXPECT_TRUE(other.IsRangeLocked(second, 12, TRUE));
  EXPECT_TRUE(other.IsRangeLocked(third, 12, TRUE));
  const std::string one = std::string(" ") + "BYTES" + "    42";
  a.AppendOneRecFrmBYTE(reinterpret_cast<const unsigned char*>(one.data()));
  EXPECT_FALSE(other.IsRangeLocked(fourth, 12, TRUE));
  EXPECT_TRUE(other.IsRangeLocked(second, 24, TRUE));  // still held until UnLock
  EXPECT_EQ(a.IsRlock(), 1);
  a.UnLock();
  EXPECT_EQ(a.IsRlock(), 0);
  EXPECT_FALSE(other.IsRangeLocked(second, 3 * 12, TRUE));
  other.LockRange(second, 12);
  other.UnlockRange(second, 12);
}

// Reads come from blocks read ahead during a walk; still, every write of the
// reading object shows at once, and another writer's change shows after the
// next move or count reread.
TEST_F(DbfAppendTest, ReadAheadSeesEveryWriteItMust) {
  CDbfFile a;
  make_numbered(a, "r.dbf", 40);
  a.Close();
  ASSERT_TRUE(a.Open(path("r.dbf").c_str(), CFile::modeReadWrite | CFile::shareDenyNone));
  CDbfFile b;
  ASSERT_TRUE(b.Open(path("r.dbf").c_str(), CFile::modeReadWrite | CFile::shareDenyNone));
  a.GoTop();
  EXPECT_EQ(a.GetFieldValue("N").double_value(), 1);
  a.Skip(1);
  EXPECT_EQ(a.GetFieldValue("N").double_value(), 2);  // records 2 to 40 now read ahead
  ASSERT_TRUE(a.Replace("N", _variant_t(222.0)));
  EXPECT_EQ(a.GetFieldValue("N").double_value(), 222);
  a.Skip(1);
  EXPECT_EQ(a.GetFieldValue("CODE").text(), "R3   ");

  ASSERT_TRUE(b.GoTo(5));
  ASSERT_TRUE(b.Replace("N", _variant_t(500.0)));
  ASSERT_TRUE(a.GoTo(5));
  EXPECT_EQ(a.GetFieldValue("N").double_value(), 500);

  b.AppendBlankRecord(1);
  ASSERT_TRUE(b.Replace("N", _variant_t(41.0)));
  b.UnLock();
  a.Skip(1);
  EXPECT_EQ(a.GetTotalRecordNum(TRUE), 41u);
  ASSERT_TRUE(a.GoTo(41));
  EXPECT_EQ(a.GetFieldValue("N").double_value(), 41);
  a.DeleteRecord();
  EXPECT_EQ(a.GetRecordStatus(), '*');
}

TEST_F(DbfAppendTest, HeldHeaderLockRefusesTheAppendAndChangesNothing) {
  CDbfFile a;
  make_numbered(a, "h.dbf", 2);
  a.Close();
  ASSERT_TRUE(a.Open(path("h.dbf").c_str(), CFile::modeReadWrite | CFile::shareDenyNone));
  const auto before = read_bytes(path("h.dbf"));
  CFile other;
  ASSERT_TRUE(other.Open(path("h.dbf").c_str(), CFile::modeReadWrite | CFile::shareDenyNone));
  other.LockRange(0, 8);
  try {
    a.AppendBlankRecord(1);
    FAIL() << "append went on under another holder's header lock";
  } catch (const CFileException& e) {
    EXPECT_EQ(e.m_cause, CFileException::lockViolation);
  }
  EXPECT_EQ(read_bytes(path("h.dbf")), before);
  other.UnlockRange(0, 8);

  // A failure inside the append (here: the new records' range is held by
  // someone else) still releases the header lock.
  other.LockRange(97 + 2 * 12, 12);
  EXPECT_THROW(a.AppendBlankRecord(1), CFileException);
  EXPECT_EQ(header_of(path("h.dbf")).record_count, 2u);  // not counted
  other.LockRange(0, 8);
  other.UnlockRange(0, 8);
  other.UnlockRange(97 + 2 * 12, 12);
  a.AppendBlankRecord(1);
  a.UnLock();
  EXPECT_EQ(a.GetTotalRecordNum(TRUE), 3u);
}

// Processes append one record at a time, retrying while another holds the
// header lock; every record arrives whole and counted.
TEST_F(DbfAppendTest, AppendsFromSeveralProcessesAllArrive) {
  CDbfFile t;
  make(t, "p.dbf", {field("WHO", 'N', 3), field("SEQ", 'N', 5)}, {});
  t.Close();
  const std::string p = path("p.dbf");
  constexpr int kProcesses = 4, kEach = 50;
  std::vector<pid_t> children;
  for (int who = 0; who < kProcesses; ++who) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 0;
      try {
        SetMessageSink([](const char*, UINT) {});
        CDbfFile mine;
        if (!mine.Open(p.c_str(), CFile::modeReadWrite | CFile::shareDenyNone)) ::_exit(2);
        for (int seq = 0; seq < kEach; ++seq) {
          char record[10];
          std::snprintf(record, sizeof record, " %3d%5d", who, seq);
          for (int attempt = 0;; ++attempt) {
            try {
              mine.AppendOneRecFrmBYTE(reinterpret_cast<const unsigned char*>(record));
              break;
            } catch (const CFileException&) {
              if (attempt > 20000) ::_exit(3);
              std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
          }
        }
      } catch (...) {
        status = 4;
      }
      ::_exit(status);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  ASSERT_TRUE(t.Open(p.c_str(), CFile::modeRead));
  EXPECT_FALSE(m_messages.saw(qjdbf::msg::kCountMismatch));
  ASSERT_EQ(t.GetTotalRecordNum(TRUE), static_cast<unsigned long>(kProcesses * kEach));
  std::vector<int> next(kProcesses, 0);
  for (unsigned long r = 1; r <= t.GetTotalRecordNum(FALSE); ++r) {
    t.GoTo(r);
    const int who = static_cast<int>(t.GetFieldValue("WHO").double_value());
    ASSERT_TRUE(who >= 0 && who < kProcesses) << r;
    EXPECT_EQ(t.GetFieldValue("SEQ").double_value(), next[who]++) << "each process's records in its order";
  }
  EXPECT_EQ(read_bytes(p).back(), kDbfEndMark);
}

// Close stamps the date of a changed table; it must not write back a count
// that other appenders have moved on since.
TEST_F(DbfAppendTest, CloseKeepsTheCountOthersAppended) {
  CDbfFile a;
  make_numbered(a, "c.dbf", 2);
  a.Close();
  ASSERT_TRUE(a.Open(path("c.dbf").c_str(), CFile::modeReadWrite | CFile::shareDenyNone));
  a.GoTo(1);
  a.DeleteRecord();
  CDbfFile b;
  ASSERT_TRUE(b.Open(path("c.dbf").c_str(), CFile::modeReadWrite | CFile::shareDenyNone));
  b.AppendBlankRecord(3);
  b.UnLock();
  b.Close();
  a.Close();
  EXPECT_EQ(header_of(path("c.dbf")).record_count, 5u);
}

TEST_F(DbfAppendTest, DeleteAndRecallFlags) {
  CDbfFile t;
  make_numbered(t, "d.dbf", 3);
  t.DeleteAll();
  for (unsigned long r = 1; r <= 3; ++r) {
    t.GoTo(r);
    EXPECT_EQ(t.GetRecordStatus(), '*');
  }
  t.RecaAll();
  for (unsigned long r = 1; r <= 3; ++r) {
    t.GoTo(r);
    EXPECT_EQ(t.GetRecordStatus(), ' ');
  }
  CDbfFile empty;
  make(empty, "e.dbf", {field("A", 'C', 1)}, {});
  const auto before = read_bytes(path("e.dbf"));
  empty.DeleteAll();
  empty.RecaAll();
  EXPECT_EQ(read_bytes(path("e.dbf")), before);
}

TEST_F(DbfAppendTest, ZipEmptiesTheTable) {
  CDbfFile t;
  make_numbered(t, "z.dbf", 3);
  ASSERT_TRUE(t.Zip());
  EXPECT_EQ(read_bytes(path("z.dbf")).size(), 97u);
  EXPECT_EQ(header_of(path("z.dbf")).record_count, 0u);
  t.AppendBlankRecord(1);
  t.UnLock();
  EXPECT_EQ(read_bytes(path("z.dbf")).size(), 97u + 12 + 1);
}

TEST_F(DbfAppendTest, PackKeepsPresentRecordsInOrder) {
  CDbfFile t;
  make_numbered(t, "k.dbf", 5);
  EXPECT_EQ(t.Pack(), 1u);  // nothing deleted
  for (unsigned long r : {2ul, 4ul}) {
    t.GoTo(r);
    t.DeleteRecord();
  }
  EXPECT_EQ(t.Pack(), 97u + 3 * 12 + 1);
  EXPECT_EQ(read_bytes(path("k.dbf")).size(), 97u + 3 * 12 + 1);
  EXPECT_EQ(read_bytes(path("k.dbf")).back(), kDbfEndMark);
  EXPECT_EQ(numbers(t), (std::vector<int>{1, 3, 5}));
}

TEST_F(DbfAppendTest, PackAcrossManyBlocks) {
  // Records of 106 bytes: about ten thousand fill the block Pack moves at once.
  CDbfFile t;
  make(t, "big.dbf", {field("FILL", 'C', 99), field("N", 'N', 6)}, {});
  constexpr int kRecords = 25000;
  std::string all;
  for (int i = 1; i <= kRecords; ++i) {
    char record[107];
    std::snprintf(record, sizeof record, "%c%-99s%6d", i % 3 == 0 ? '*' : ' ', "x", i);
    all.append(record, 106);
  }
  ASSERT_TRUE(t.AppendRecordFrom(CString(all)));
  const unsigned long kept = kRecords - kRecords / 3;
  EXPECT_EQ(t.Pack(), 97u + kept * 106 + 1);
  EXPECT_EQ(t.GetTotalRecordNum(TRUE), kept);
  int expected = 1;
  for (unsigned long r = 1; r <= kept; ++r, ++expected) {
    if (expected % 3 == 0) ++expected;
    t.GoTo(r);
    ASSERT_EQ(t.GetFieldValue("N").double_value(), expected) << r;
  }
}

}  // namespace
