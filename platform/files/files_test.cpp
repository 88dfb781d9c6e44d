// The properties callers rely on: a link at the last name is never followed
// or written through, exclusive creation refuses whatever stands at the name,
// a file is removed only while its name still stands for it, a temporary is
// made beside its file, and a lock excludes a second holder.
#include "files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace orv::files {
namespace {

namespace fs = std::filesystem;

// A folder of its own: each test is a process of its own, and several start
// at once (a name made from the clock-seeded random seed was shared).
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp replaces the six X's in place, so the template must be a writable string; afterwards
    // name holds the path of the folder it made.
    std::string name = (fs::temp_directory_path() / "orv_files_XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp: " + name);
    path = name;
  }
  ~TempDir() { fs::remove_all(path); }
  std::string operator/(const char* name) const { return (path / name).string(); }
  // Replaces the whole content. The unnamed stream is destroyed at the end of the statement, which
  // flushes and closes it, so the next step of a test sees all the bytes.
  void write(const char* name, const std::string& bytes) const { std::ofstream(path / name, std::ios::binary) << bytes; }
  // A file that can't be opened reads as an empty string, so a test comparing with "" would not
  // notice that it is absent.
  std::string read(const char* name) const {
    std::ifstream in(path / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST(Files, WhatStandsAtANameDecidesEveryOpen) {
  TempDir dir;
  dir.write("plain", "bytes");
  fs::create_symlink(dir / "plain", dir / "link");
  fs::create_directory(dir / "folder");

  EXPECT_EQ(status(dir / "link").kind, Kind::Regular);
  EXPECT_EQ(link_status(dir / "link").kind, Kind::Link);
  EXPECT_EQ(link_status(dir / "folder").kind, Kind::Directory);
  EXPECT_EQ(link_status(dir / "absent").kind, Kind::Missing);

  // One open to try: what labels a failure, name is looked up in the test's folder, and opens is
  // the expected outcome.
  struct Case {
    const char* what;
    File (*open)(const std::string&);
    const char* name;
    bool opens;
  };
  // Lambdas without captures convert to plain function pointers, which gives openers with
  // different parameters one signature.
  const Case cases[] = {
      {"read, no follow: a file", [](const std::string& p) { return open_read_nofollow(p); }, "plain", true},
      {"read, no follow: a link", [](const std::string& p) { return open_read_nofollow(p); }, "link", false},
      {"exclusive: a free name", [](const std::string& p) { return create_exclusive(p, 0600); }, "new", true},
      {"exclusive: a file", [](const std::string& p) { return create_exclusive(p, 0600); }, "plain", false},
      {"exclusive: a link", [](const std::string& p) { return create_exclusive(p, 0600); }, "link", false},
      {"exclusive: a dangling link", [](const std::string& p) { return create_exclusive(p, 0600); }, "dangling",
       false},
      {"lock file: a link", [](const std::string& p) { return open_lock_file(p, 0600); }, "link", false},
      {"read-write: a link", [](const std::string& p) { return open_read_write(p, 0600); }, "link", true},
  };
  // The table holds only names, so this link may be made after it, but it must exist before the
  // loop runs. Its target is never created by the test.
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  for (const Case& c : cases) EXPECT_EQ(c.open(dir / c.name).is_open(), c.opens) << c.what;
  // A plain creating open follows a dangling link and makes its target, so a file at this name
  // would show that the link was followed.
  EXPECT_FALSE(fs::exists(dir / "nowhere")) << "a dangling link was written through";
  // The read-write case did reach this file through its link, and the refused creations aimed at
  // it too; none of them may empty it.
  EXPECT_EQ(dir.read("plain"), "bytes");
  EXPECT_EQ(status(dir / "new").mode, 0600u);
}

// Splits a name from the file once opened under it, then checks that removal compares the two
// instead of trusting the name.
TEST(Files, ARemovalWaitsForTheNameToStillBeTheOpenFile) {
  TempDir dir;
  dir.write("pkg", "checked");
  File opened = open_read_nofollow(dir / "pkg");
  ASSERT_TRUE(opened.is_open());
  // From here the open file stands at "moved", while "pkg" is about to become a different file
  // with other bytes.
  fs::rename(dir / "pkg", dir / "moved");
  dir.write("pkg", "someone else's");
  EXPECT_FALSE(remove_if_same(dir / "pkg", opened));
  EXPECT_EQ(dir.read("pkg"), "someone else's");
  EXPECT_TRUE(remove_if_same(dir / "moved", opened));
  EXPECT_FALSE(fs::exists(dir / "moved"));

  std::string seen;
  // The descriptor keeps the file's data alive although its last name is gone. The cap of 1 MiB is
  // far above the 7 bytes, so the end reported is Whole.
  EXPECT_EQ(read_from_start(opened, 1 << 20, [&](const char* p, std::size_t n) { seen.append(p, n); }), ReadEnd::Whole);
  EXPECT_EQ(seen, "checked") << "an open file reads whole after its name went";
}

// Walks through a full replacement: mode, bytes and sync go to the temporary first and the rename
// comes last, so the real name stands for either the old file or the finished new one.
TEST(Files, ATemporaryBesideAFileReplacesItWhole) {
  TempDir dir;
  dir.write("settings.ini", "old");
  std::string temp;
  File f = create_temp_beside(dir / "settings.ini", temp);
  ASSERT_TRUE(f.is_open());
  // The same folder means the same file system, which a rename needs in order to replace the
  // target in one step.
  EXPECT_EQ(fs::path(temp).parent_path(), dir.path);
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // name is left open.
  EXPECT_EQ(fs::path(temp).filename().string().rfind(".settings.ini.", 0), 0u);
  ASSERT_TRUE(set_mode(f, 0640));
  ASSERT_TRUE(write_all(f, "new"));
  ASSERT_TRUE(sync(f));
  ASSERT_TRUE(f.close());
  ASSERT_TRUE(rename_path(temp, dir / "settings.ini"));
  EXPECT_EQ(dir.read("settings.ini"), "new");
  // The rename puts the temporary's own file at the name, so the mode set above arrives with it.
  EXPECT_EQ(status(dir / "settings.ini").mode, 0640u);
  EXPECT_TRUE(status(dir / "settings.ini").mine);
}

// The cap is inclusive: 100 bytes pass a cap of 100 and fail a cap of 99.
TEST(Files, ReadsStopAtTheirCap) {
  TempDir dir;
  dir.write("f", std::string(100, 'x'));
  std::string out;
  EXPECT_TRUE(read_rest(open_read_nonblocking(dir / "f"), 100, out));
  EXPECT_EQ(out.size(), 100u);
  out.clear();
  EXPECT_FALSE(read_rest(open_read_nonblocking(dir / "f"), 99, out));
}

// A read from the start hands over at most its cap, whether the file held
// more from the first or grows while it is read (here: by a piece for every
// piece read, as a download still being written).
TEST(Files, AReadFromTheStartStopsAtItsCapAlsoWhenTheFileGrows) {
  TempDir dir;
  dir.write("f", std::string(100000, 'x'));
  const File f = open_read_nofollow(dir / "f");
  // The file holds 100000 bytes. A cap of exactly that is Whole; one less hands over 99999 and
  // reports PastLimit. A cap of 0 hands over nothing, yet still reports that the file has more.
  const struct {
    std::uint64_t cap;
    ReadEnd end;
    std::size_t seen;
  } cases[] = {{100000, ReadEnd::Whole, 100000}, {99999, ReadEnd::PastLimit, 99999}, {65536, ReadEnd::PastLimit, 65536},
               {0, ReadEnd::PastLimit, 0}};
  // All the cases share one open file, so each read has to begin at offset 0 whatever the one
  // before it consumed.
  for (const auto& c : cases) {
    std::size_t seen = 0;
    EXPECT_EQ(read_from_start(f, c.cap, [&](const char*, std::size_t n) { seen += n; }), c.end) << c.cap;
    EXPECT_EQ(seen, c.seen) << c.cap;
  }

  const File appender = open_append(dir / "f", 0644);
  ASSERT_TRUE(appender.is_open());
  const std::string piece(1 << 16, 'y');
  std::uint64_t seen = 0, grown = 0;
  const ReadEnd end = read_from_start(f, 1 << 20, [&](const char*, std::size_t n) {
    seen += n;
    // Growth ends at 64 MiB, that is 1024 pieces of 65536 bytes, so a reader that ignored its cap
    // would fail the checks below instead of filling the disk.
    if (grown < (std::uint64_t{64} << 20) && write_all(appender, piece)) grown += piece.size();
  });
  EXPECT_EQ(end, ReadEnd::PastLimit);
  // Exactly the cap of 1048576 bytes, although the file began with only 100000 and the rest was
  // appended during the read.
  EXPECT_EQ(seen, std::uint64_t{1} << 20);
}

TEST(Files, ReadsAndWritesAtAnOffsetLeaveThePositionAlone) {
  TempDir dir;
  dir.write("f", "0123456789");
  File f = open_read_write(dir / "f", 0600);
  ASSERT_TRUE(f.is_open());
  // The last arguments are size and offset: two bytes at offset 4 replace "45" and leave the
  // length at 10.
  EXPECT_TRUE(write_at(f, "ab", 2, 4));
  EXPECT_EQ(dir.read("f"), "0123ab6789");
  char buffer[8] = {};
  // Four bytes are asked for at offset 8 of 10, so two come back.
  EXPECT_EQ(read_at(f, buffer, 4, 8), 2) << "a read past the end is short";
  EXPECT_EQ(std::string(buffer, 2), "89");
  // Starting past the end is no error: it gives 0, while -1 is kept for a failed read as with the
  // write-only file below.
  EXPECT_EQ(read_at(f, buffer, 4, 20), 0);
  std::string rest;
  // read_rest begins at the file position, so getting all ten bytes shows that neither call above
  // moved it.
  ASSERT_TRUE(read_rest(f, 100, rest));
  EXPECT_EQ(rest, "0123ab6789") << "the position moved";

  File missing = open_read_write(dir / "made", 0640);
  ASSERT_TRUE(missing.is_open());
  EXPECT_EQ(status(dir / "made").mode, 0640u);
  File write_only = create_truncated(dir / "w", 0600);
  EXPECT_EQ(read_at(write_only, buffer, 4, 0), -1);
  EXPECT_FALSE(write_at(open_read_nonblocking(dir / "f"), "x", 1, 0));
}

// A log opened for appending takes a regular file only: a FIFO (with or
// without a reader) is refused at once instead of blocking, a link is not
// followed, a device or directory is refused; a refusal writes nothing.
TEST(Files, AnAppendOpensARegularFileAndNothingElseWithoutWaiting) {
  TempDir dir;
  dir.write("plain", "kept");
  dir.write("victim", "kept");
  fs::create_symlink(dir / "victim", dir / "link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // With a reader present, even a non-blocking open for writing succeeds at once, so this FIFO has
  // to be refused for its type. The other one has no peer, and a plain open for writing would wait
  // there.
  ASSERT_EQ(::mkfifo((dir / "read fifo").c_str(), 0600), 0);
  // O_NONBLOCK is needed here as well, or this open would itself wait for a writer.
  const int reader = ::open((dir / "read fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  fs::create_symlink("/dev/null", dir / "device");

  const struct {
    const char* name;
    bool opens;
  } cases[] = {{"plain", true}, {"new", true},   {"link", false},      {"dangling", false}, {"folder", false},
               {"fifo", false}, {"read fifo", false}, {"device", false}};
  // Each name is opened first without and then with truncation. "plain" goes from "kept" to
  // "kept+", is emptied and ends as "+"; "new" is created by the first pass and emptied by the
  // second.
  for (const auto& c : cases)
    for (bool truncate : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (truncate ? ", emptied" : ""));
      const auto start = std::chrono::steady_clock::now();
      File f = open_append(dir / c.name, 0640, truncate);
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
      EXPECT_EQ(f.is_open(), c.opens);
      if (!f.is_open()) continue;
      EXPECT_TRUE(write_all(f, "+"));
      // A descriptor left non-blocking would hand that flag on to every later write, so it must be
      // gone by the time the caller gets the file.
      EXPECT_EQ(::fcntl(f.descriptor(), F_GETFL) & O_NONBLOCK, 0) << "blocks as usual once open";
    }
  ::close(reader);
  EXPECT_EQ(dir.read("plain"), "+");  // emptied once, then appended to
  EXPECT_EQ(dir.read("new"), "+");
  EXPECT_EQ(status(dir / "new").mode, 0640u);
  EXPECT_EQ(dir.read("victim"), "kept");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_EQ(link_status(dir / "fifo").kind, Kind::Other);

  File appended = open_append(dir / "plain", 0600);
  ASSERT_TRUE(write_all(appended, "x"));
  File other = open_append(dir / "plain", 0600);
  ASSERT_TRUE(write_all(other, "y"));
  // The first file wrote "+x" up to offset 2 and the second then put "y" there. A write at a
  // remembered position would overwrite the "y"; appending looks up the end each time.
  EXPECT_TRUE(write_all(appended, "z"));
  EXPECT_EQ(dir.read("plain"), "+xyz") << "every write lands at the end";
}

// Both files are opened by one process and still exclude each other, so the lock belongs to the
// open file and not to the process.
TEST(Files, ALockHasOneHolder) {
  TempDir dir;
  File first = open_lock_file(dir / "lock", 0600);
  File second = open_lock_file(dir / "lock", 0600);
  ASSERT_TRUE(first.is_open() && second.is_open());
  EXPECT_TRUE(try_lock_exclusive(first));
  EXPECT_FALSE(try_lock_exclusive(second));
  // Closing is the only release used here, and the second holder gets the lock straight after it.
  first.close();
  EXPECT_TRUE(try_lock_exclusive(second));
}

}  // namespace
}  // namespace orv::files
