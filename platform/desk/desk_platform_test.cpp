/*
 * Checks settings files, path mapping, clocks, the event, the instance lock, text files and GBK
 * conversion, mostly against real files in throwaway directories. spit and slurp move raw bytes,
 * so line ends and GBK text are compared exactly. Where a failure could hang or eat memory, the
 * calls go through run_bounded; where root would hide a permission error, a forked child makes the
 * call without root.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "desk_clock.h"
#include "desk_path.h"
#include "desk_sync.h"
#include "gbk.h"
#include "instance_lock.h"
#include "profile.h"
#include "testing/bounded_call.h"
#include "text_file.h"

using namespace orv::desk;

namespace {

// A fresh directory, deleted with its contents when the object goes. Declare it before objects
// that hold files in it: destruction runs in reverse, so those are closed first. mkdtemp fills in
// the X's in place, which is why the template is a writable array.
struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/orv_desk_plat_XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// A file that can't be opened gives an empty string, so comparing with "" does not prove that the
// file exists.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Replaces any earlier content. The temporary stream closes at the end of the statement, so the
// bytes are in the file before the next line of a test reads it.
void spit(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

TEST(Profile, ReadsWithTheDesktopSemantics) {
  TempDir dir;
  std::string ini = dir / "config.ini";
  spit(ini,
       "; comment=1\r\n"
       "[comm]\r\n"
       "  RLog = 12abc \r\n"
       "neg=-7x\r\n"
       "word=abc\r\n"
       "empty=\r\n"
       "quoted=\"  padded  \"\r\n"
       "[TRADE]\r\n"
       "ZJLog=1\r\n"
       "k_buy=66,b\r\n");
  struct Case {
    const char* section;
    const char* key;
    int def;
    int want;
  } ints[] = {
      {"COMM", "rlog", 5, 12},     // case-insensitive, leading integer
      {"Comm", "NEG", 5, -7},
      {"COMM", "word", 5, 0},      // present but no number
      {"COMM", "empty", 5, 5},     // empty value gives the default
      {"COMM", "missing", 5, 5},
      {"trade", "zjlog", 0, 1},
      {"nosuch", "zjlog", 3, 3},
      {"COMM", "comment", 9, 9},   // a comment is no key
  };
  for (const Case& c : ints)
    EXPECT_EQ(profile_int(ini, c.section, c.key, c.def), c.want) << c.section << "." << c.key;
  // Blanks outside the quotes are trimmed before the quotes come off, so the padding inside them
  // survives.
  EXPECT_EQ(profile_string(ini, "COMM", "quoted", ""), "  padded  ");
  EXPECT_EQ(profile_string(ini, "trade", "K_BUY", ""), "66,b");
  // A default loses its trailing spaces, unlike a quoted value from the file.
  EXPECT_EQ(profile_string(ini, "trade", "nokey", "dflt  "), "dflt");
  EXPECT_EQ(profile_string(dir / "absent.ini", "a", "b", "x"), "x");
  EXPECT_EQ(profile_string(ini, "trade", "k_buy", "", 2), "66");
}

TEST(Profile, CutNeverSplitsAGbkCharacter) {
  TempDir dir;
  std::string ini = dir / "a.ini";
  std::string value = std::string("ab") + to_gbk("批量");  // 2 + 4 bytes
  ASSERT_TRUE(profile_write(ini, "S", "k", value.c_str()));
  // With a limit of 5, "ab" and the first character use 4 bytes; the second would end at byte 6,
  // so it is dropped whole and the result has 4 bytes.
  EXPECT_EQ(profile_string(ini, "S", "k", "", 5), std::string("ab") + to_gbk("批"));
  EXPECT_EQ(profile_string(ini, "S", "k", ""), value);
}

TEST(Profile, WriteChangesOnlyTheWrittenKey) {
  TempDir dir;
  std::string ini = dir / "config.ini";
  const std::string before =
      "[COMM]\r\nisLicense=0\r\n; keep me\r\nTD=tcp://1.2.3.4:5\r\n\r\n[TRADE]\r\nkhhlen=8\r\n";
  spit(ini, before);
  ASSERT_TRUE(profile_write(ini, "comm", "ISLICENSE", "1"));
  // The matched line is replaced whole and takes the caller's spelling of the key, while the
  // section header keeps the spelling in the file.
  EXPECT_EQ(slurp(ini), "[COMM]\r\nISLICENSE=1\r\n; keep me\r\nTD=tcp://1.2.3.4:5\r\n\r\n[TRADE]\r\nkhhlen=8\r\n");
  // A new key goes after the last key of its section, so MD lands before the blank line rather
  // than after it. A section not found is appended at the end of the file.
  ASSERT_TRUE(profile_write(ini, "COMM", "MD", "tcp://h:1"));
  ASSERT_TRUE(profile_write(ini, "TRADE", "khhbwqz", "88"));
  ASSERT_TRUE(profile_write(ini, "New", "a", "b"));
  EXPECT_EQ(slurp(ini),
            "[COMM]\r\nISLICENSE=1\r\n; keep me\r\nTD=tcp://1.2.3.4:5\r\nMD=tcp://h:1\r\n\r\n"
            "[TRADE]\r\nkhhlen=8\r\nkhhbwqz=88\r\n[New]\r\na=b\r\n");
  ASSERT_TRUE(profile_write(dir / "fresh.ini", "COMM", "isLicense", "1"));
  EXPECT_EQ(slurp(dir / "fresh.ini"), "[COMM]\r\nisLicense=1\r\n");
}

// A write never makes the file say more or less than the one key: a value
// with a line break would add keys of its own, and a file that can't be read
// would be rewritten with only the new key.
TEST(Profile, AWriteThatWouldChangeOtherKeysIsRefused) {
  TempDir dir;
  std::string ini = dir / "config.ini";
  const std::string before = "[COMM]\r\nTD=tcp://1.2.3.4:5\r\n[TRADE]\r\nplxdfile=a.log\r\n";
  spit(ini, before);
  // The values cover CR LF, a bare LF and a lone CR at the end; the two checks after the loop do
  // the same for key and section.
  for (const char* value : {"b.log\r\n[COMM]\r\nTD=tcp://6.6.6.6:1", "b.log\nx=1", "b.log\r"})
    EXPECT_FALSE(profile_write(ini, "TRADE", "plxdfile", value)) << value;
  EXPECT_FALSE(profile_write(ini, "TRADE", "a\nb", "1"));
  EXPECT_FALSE(profile_write(ini, "TRADE]\r\n[X", "a", "1"));
  EXPECT_EQ(slurp(ini), before);

  ASSERT_EQ(::chmod(ini.c_str(), 0600), 0);
  ASSERT_TRUE(profile_write(ini, "TRADE", "plxdfile", "b.log"));
  struct stat st {};
  ASSERT_EQ(::stat(ini.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the replaced file keeps its mode

  // Root reads any file: the write that finds it unreadable is made by a
  // child that has given root up, the folder and file being its own.
  ASSERT_EQ(::chmod(ini.c_str(), 0200), 0);
  if (::geteuid() == 0) {
    constexpr uid_t kNobody = 65534;
    // mkdtemp makes the directory accessible to its owner only, so the child must own it to reach
    // the file at all. Without this the write would fail for the wrong reason.
    ASSERT_EQ(::chown(dir.path.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(ini.c_str(), kNobody, kNobody), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit on both paths, so it never runs TempDir's destructor, which
    // would delete the directory under the parent. Groups are given up before the user id, because
    // changing them needs root.
    if (pid == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
          ::setresuid(kNobody, kNobody, kNobody) != 0)
        ::_exit(3);
      ::_exit(profile_write(ini, "TRADE", "plxdfile", "c.log") ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the unreadable file was written; 3: root could not be given up";
  } else {
    EXPECT_FALSE(profile_write(ini, "TRADE", "plxdfile", "c.log"));
  }
  // Owner read permission comes back first; without root, slurp would otherwise return an empty
  // string.
  ASSERT_EQ(::chmod(ini.c_str(), 0600), 0);
  EXPECT_EQ(slurp(ini), "[COMM]\r\nTD=tcp://1.2.3.4:5\r\n[TRADE]\r\nplxdfile=b.log\r\n");
}

// ftruncate sets the length without writing data, so even the 6 GiB case needs next to no disk
// space. A failed ASSERT here returns from this helper only, not from the test that called it.
void make_sparse(const std::string& path, off_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

// A settings file that is no file, or far larger than any real one, is read
// as a missing one (the defaults hold) and never written, in bounded time and
// memory: no read of a device without end, no wait for a FIFO's other end.
TEST(Profile, AFileThatIsNoSettingsFileGivesTheDefaultsAndIsNotWritten) {
  const std::string padding = "; " + std::string(98, 'x') + "\r\n";  // 102 bytes
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* want;  // cdxssl | TD | write | problem
  } cases[] = {
      {"link to /dev/zero", [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); },
       "10|dflt|refused|not a regular file"},
      {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       "10|dflt|refused|not a regular file"},
      {"directory", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); },
       "10|dflt|refused|not a regular file"},
      {"sparse, one byte past the cap", [](const std::string& p) { make_sparse(p, kMaxProfileBytes + 1); },
       "10|dflt|refused|larger than 1048576 bytes"},
      {"sparse, 6 GiB", [](const std::string& p) { make_sparse(p, off_t{6} << 30); },
       "10|dflt|refused|larger than 1048576 bytes"},
      {"a real file at the cap",
       [&](const std::string& p) {
         // Comment lines of 102 bytes are added while another still fits; the remaining 0 to 101
         // bytes are filled with ';', which reads as one more comment. The file thus ends exactly
         // at the cap.
         std::string text = "[TRADE]\r\ncdxssl=20\r\n[COMM]\r\nTD=tcp://h:1\r\n";
         while (text.size() + padding.size() <= kMaxProfileBytes) text += padding;
         text += std::string(kMaxProfileBytes - text.size(), ';');
         spit(p, text);
       },
       "20|tcp://h:1|written|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string ini = dir / "config.ini";
    c.make(ini);
    struct stat before {};
    ASSERT_EQ(::lstat(ini.c_str(), &before), 0);
    // The problem is asked for before the write, so it describes the file as the case made it.
    // Only its text before the first colon is compared; a file without a problem leaves the result
    // ending in a bare '|'.
    const testkit::BoundedRun run = testkit::run_bounded([&] {
      std::string problem = profile_file_problem(ini);
      std::string out = std::to_string(profile_int(ini, "TRADE", "cdxssl", 10));
      out += "|" + profile_string(ini, "COMM", "TD", "dflt");
      out += profile_write(ini, "TRADE", "plxdfile", "x.log") ? "|written|" : "|refused|";
      return out + problem.substr(0, problem.find(':'));
    });
    EXPECT_TRUE(run.ended) << (run.timed_out ? "timed out" : run.memory_exceeded ? "memory grew" : "crashed");
    EXPECT_EQ(run.result, c.want);
    EXPECT_LT(run.rss_growth_kb, 32 * 1024);
    // The accepted case stops here, since its write rightly changes the file.
    if (std::string(c.want).find("refused") == std::string::npos) continue;
    // lstat looks at the link itself, not its target. An unchanged inode shows that no new file
    // was put in its place, which mode and size alone could miss.
    struct stat after {};
    ASSERT_EQ(::lstat(ini.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode) << "left as it was";
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
}

TEST(DeskPath, ResolvesDirectoriesWithoutRegardToCase) {
  TempDir dir;
  ASSERT_TRUE(make_directory(dir / "log"));
  spit(dir / "log/Mlog.txt", "x");
  // The folder takes its spelling from disk, while the file does not exist yet and keeps the one
  // given.
  EXPECT_EQ(resolve_path(dir.path, ".\\LOG\\ERR_1.LOG"), dir.path + "/log/ERR_1.LOG");
  EXPECT_EQ(resolve_path(dir.path, ".\\log\\MLOG.TXT"), dir.path + "/log/Mlog.txt");
  EXPECT_EQ(resolve_path(dir.path, "jy\\"), dir.path + "/jy");
  EXPECT_EQ(resolve_path(dir.path, "D:\\wb\\x.log"), "/wb/x.log");
  // A GBK character whose trail byte is a backslash stays whole.
  std::string name = to_gbk("表");  // 0xB1 0xED
  // 0x95 lies in the lead range 0x81 to 0xFE, so the 0x5C after it belongs to the character and is
  // no separator, either for resolve_path or for desk_dirname.
  std::string tricky = std::string("\x95\x5C", 2);  // a GBK pair with trail 0x5C
  EXPECT_EQ(resolve_path(dir.path, name + tricky + ".txt"), dir.path + "/" + name + tricky + ".txt");
  EXPECT_EQ(desk_dirname(".\\LOG\\" + tricky + "\\a.log"), ".\\LOG\\" + tricky);
}

TEST(DeskPath, DatePlaceholderOnlyAfterTheFirstCharacter) {
  EXPECT_EQ(replace_date_placeholder(".\\LOG\\ERR_YYYYMMDD.LOG", "20230908"), ".\\LOG\\ERR_20230908.LOG");
  EXPECT_EQ(replace_date_placeholder("YYYYMMDD.LOG", "20230908"), "YYYYMMDD.LOG");
  EXPECT_EQ(replace_date_placeholder("aYYYYMMDD", "20230908"), "a20230908");
  EXPECT_EQ(replace_date_placeholder("plain", "20230908"), "plain");
}

TEST(DeskClock, ManualClockFormatsAndAdvances) {
  ManualClock clock({2023, 9, 8, 23, 59, 59});
  EXPECT_EQ(clock.now().stamp(), "20230908 23:59:59");
  EXPECT_EQ(clock.now().rotation(), "20230908_23_59_59");
  // 1500 ms after 23:59:59 is half a second past midnight; the stamp drops the fraction, but the
  // counter keeps it: 1500 times 10,000 ticks is 15,000,000.
  clock.sleep_ms(1500);
  EXPECT_EQ(clock.now().stamp(), "20230909 00:00:00");
  EXPECT_EQ(clock.counter(), 15000000);
  SystemClock real;
  EXPECT_GT(real.counter(), 0);
  EXPECT_EQ(real.counter_frequency(), 1e7);
}

TEST(AutoResetEvent, OneSetWakesOneWaitAndIsKeptUntilTaken) {
  AutoResetEvent ev;
  EXPECT_FALSE(ev.wait_for(1));
  ev.set();
  // Two sets before a wait count as one: the first wait takes the signal and the second times out.
  ev.set();
  EXPECT_TRUE(ev.wait_for(0));
  EXPECT_FALSE(ev.wait_for(1));
  // The set may come before or after the wait begins; both orders pass, because a set without a
  // waiter is kept.
  std::thread t([&] { ev.set(); });
  ev.wait();
  t.join();
}

TEST(InstanceLock, OnePerUserAndWorkingDirectory) {
  TempDir locks, a, b;
  InstanceLock first("qjOVA", a.path, locks.path);
  ASSERT_TRUE(first.acquired());
  // The "/." resolves to the same real path and so to the same lock file. flock conflicts between
  // separate opens even within one process, so no second process is needed.
  InstanceLock second("qjOVA", a.path + "/.", locks.path);
  EXPECT_FALSE(second.acquired());
  InstanceLock other_dir("qjOVA", b.path, locks.path);
  EXPECT_TRUE(other_dir.acquired());
  {
    InstanceLock gone("x", a.path, locks.path);
    EXPECT_TRUE(gone.acquired());
  }
  InstanceLock again("x", a.path, locks.path);
  EXPECT_TRUE(again.acquired());
}

TEST(TextFiles, ReadLineAndAppendKeepBytes) {
  TempDir dir;
  CZkTextFile never;
  std::string line = "junk";
  EXPECT_FALSE(never.ReadLine(line));
  EXPECT_EQ(line, "");

  AppendFile out;
  ASSERT_TRUE(out.open(dir / "t.txt"));
  out.write(std::string("a,") + to_gbk("非完整行") + "\r\n");
  // write only buffers; the file stays empty until flush.
  EXPECT_EQ(slurp(dir / "t.txt"), "");
  ASSERT_TRUE(out.flush());
  ASSERT_TRUE(out.write_now("b\n\r\n"));
  out.close();
  AppendFile again;
  ASSERT_TRUE(again.open(dir / "t.txt"));  // no truncation
  again.write_now("tail");

  CZkTextFile in;
  ASSERT_TRUE(in.Open(dir / "t.txt"));
  std::vector<std::string> lines;
  while (in.ReadLine(line)) lines.push_back(line);
  // Four lines: LF and CR LF both end a line, the empty line counts, and "tail" is returned
  // although no line end follows it.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(from_gbk(lines[0]), "a,非完整行");
  EXPECT_EQ(lines[1], "b");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "tail");
}

TEST(Gbk, LiteralsConvertOnceAndRoundTrip) {
  const char* a = GBK("程序已经运行!");
  // Six characters of two bytes each, then '!' as a single ASCII byte.
  EXPECT_EQ(std::string(a), "\xB3\xCC\xD0\xF2\xD2\xD1\xBE\xAD\xD4\xCB\xD0\xD0!");
  EXPECT_EQ(from_gbk(a), "程序已经运行!");
}
