// Public. Files handled with care, for code that must not be steered by what
// stands at a name: an opened file that is closed with its object, the status
// of a name (a link seen as a link) or of an open file, opening without
// following a link at the last name, exclusive creation, a fresh temporary
// beside a file, modes and owners set on the open file, an exclusive lock
// that goes with the process, whole reads and writes, and the renames,
// removals and directories that complete an atomic replace.
//
// Every call that fails leaves the system's reason for last_error_text() and
// last_error_was_missing() on the calling thread.
// Thread contract: every function may be called from any thread; one File
// object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace orv::files {

// An open file; closed when the object goes. Move-only.
class File {
 public:
  File() = default;
  explicit File(int descriptor) : m_fd(descriptor) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool is_open() const { return m_fd >= 0; }
  int descriptor() const { return m_fd; }
  // Gives the descriptor up: the object no longer closes it.
  int release();
  // Closes it; false when the system reports an error (a write that did not
  // reach the file, for one).
  bool close();

 private:
  int m_fd = -1;
};

enum class Kind { Missing, Regular, Directory, Link, Other };

struct Status {
  Kind kind = Kind::Missing;
  unsigned mode = 0;          // permission bits, 07777
  std::uint64_t size = 0;
  std::uint64_t links = 0;    // names the file has
  unsigned owner = 0, group = 0;
  bool mine = false;          // owned by the effective user
  std::uint64_t device = 0, inode = 0;
  std::int64_t modified = 0;  // seconds since the epoch

  bool exists() const { return kind != Kind::Missing; }
  bool regular() const { return kind == Kind::Regular; }
  bool directory() const { return kind == Kind::Directory; }
  // Owner-only: no group or other permission bit.
  bool private_to_owner() const { return (mode & 077) == 0; }
};

// What a name stands for, following links (status) or not (link_status).
// Missing also when the name can't be looked at.
Status status(const std::string& path);
Status link_status(const std::string& path);
Status status(const File& file);

// Read-only, without following a link at the last name; nonblocking: opening
// a FIFO or a device does not wait.
File open_read_nofollow(const std::string& path, bool nonblocking = false);
// Read-only, following links, never waiting on a FIFO and never taking a
// terminal.
File open_read_nonblocking(const std::string& path);
// Creates path for writing, refused when anything (a link too) stands there.
File create_exclusive(const std::string& path, unsigned mode);
// Opens path for writing, created when missing, emptied otherwise.
File create_truncated(const std::string& path, unsigned mode);
// Read and write, created when missing, links followed.
File open_read_write(const std::string& path, unsigned mode);
// For appending (every write lands at the end), created with mode when
// missing, emptied first when truncate is set. Never through a link at the
// last name and never waiting to open a FIFO or a device: anything but a
// regular file is refused (EINVAL when something else stands there). The
// file blocks as usual once open.
File open_append(const std::string& path, unsigned mode, bool truncate = false);
// For a lock: read and write, created when missing, never through a link.
File open_lock_file(const std::string& path, unsigned mode);
// A fresh file of our own beside path (".<name>.XXXXXX" in its directory);
// temp_path gets its name.
File create_temp_beside(const std::string& path, std::string& temp_path);

// An exclusive lock on the whole file without waiting; held until the file is
// closed or the process ends.
bool try_lock_exclusive(const File& file);

bool set_mode(const File& file, unsigned mode);
bool set_owner(const File& file, unsigned owner, unsigned group);
bool sync(const File& file);

// How read_from_start ended.
enum class ReadEnd { Whole, PastLimit, Failed };
// Reads the file from its first byte to its end, in pieces handed to sink,
// whatever the file's position, but never past max_bytes: a file that holds
// more, or grows past it while read, ends the read at once (PastLimit) with
// at most max_bytes handed to sink.
ReadEnd read_from_start(const File& file, std::uint64_t max_bytes,
                        const std::function<void(const char*, std::size_t)>& sink);
// Reads from the position to the end; false, with nothing more read, once
// more than max_bytes came.
bool read_rest(const File& file, std::size_t max_bytes, std::string& out);
bool write_all(const File& file, std::string_view bytes);
// At an offset, leaving the file's position alone. read_at gives the bytes
// read (fewer at the end of the file) or -1; write_at is true when all of
// them were written.
long read_at(const File& file, void* buffer, std::size_t size, std::uint64_t offset);
bool write_at(const File& file, const void* data, std::size_t size, std::uint64_t offset);

// A stdio stream over the file, which it takes (fdopen); null on failure,
// the file then still the caller's.
std::FILE* into_stream(File& file, const char* mode);

bool rename_path(const std::string& from, const std::string& to);
bool remove_file(const std::string& path);
// Removes path when it still names the open file (same device and inode).
bool remove_if_same(const std::string& path, const File& file);
bool make_directory(const std::string& path, unsigned mode);

bool running_as_root();

// The reason of the calling thread's last failed call, and whether it was
// that the name does not exist.
std::string last_error_text();
bool last_error_was_missing();

}  // namespace orv::files
