/*
 * Wraps POSIX file calls around an owning descriptor object and plain functions that take it. The
 * opening functions go through one helper that adds close-on-exec and retries interrupted opens,
 * except for the temporary file, which mkostemp opens. Failures come back as a closed File, a
 * Missing status, false, -1, null or an enum value, with the cause left in errno, so a caller must
 * ask for the reason before making another call that may change it. The reading and writing loops
 * carry on after partial transfers and interruptions.
 */
#include "files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace orv::files {

File::File(File&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

// Without the self-check, moving a File onto itself would close its own descriptor. Otherwise the
// old descriptor is closed first and the source is left at -1, so one object owns each descriptor.
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    m_fd = std::exchange(other.m_fd, -1);
  }
  return *this;
}

File::~File() { close(); }

int File::release() { return std::exchange(m_fd, -1); }

bool File::close() {
  if (m_fd < 0) return true;
  // The member is cleared before the system call, so a second close() or the destructor does
  // nothing, even after an error. Closing the number again could hit an unrelated file that has
  // been given it since.
  const int fd = std::exchange(m_fd, -1);
  return ::close(fd) == 0;
}

namespace {

Status from_stat(const struct stat& st) {
  Status s;
  if (S_ISREG(st.st_mode)) s.kind = Kind::Regular;
  else if (S_ISDIR(st.st_mode)) s.kind = Kind::Directory;
  else if (S_ISLNK(st.st_mode)) s.kind = Kind::Link;
  else s.kind = Kind::Other;
  s.mode = st.st_mode & 07777;
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.links = st.st_nlink;
  s.owner = st.st_uid;
  s.group = st.st_gid;
  s.mine = st.st_uid == ::geteuid();
  s.device = st.st_dev;
  s.inode = st.st_ino;
  s.modified = st.st_mtime;
  return s;
}

File open_with(const std::string& path, int flags, unsigned mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  return File(fd);
}

}  // namespace

Status status(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? from_stat(st) : Status{};
}

Status link_status(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? from_stat(st) : Status{};
}

// A closed File has descriptor -1, so fstat fails and the result is Missing.
Status status(const File& file) {
  struct stat st {};
  return ::fstat(file.descriptor(), &st) == 0 ? from_stat(st) : Status{};
}

File open_read_nofollow(const std::string& path, bool nonblocking) {
  return open_with(path, O_RDONLY | O_NOFOLLOW | (nonblocking ? O_NONBLOCK : 0));
}

File open_read_nonblocking(const std::string& path) { return open_with(path, O_RDONLY | O_NONBLOCK | O_NOCTTY); }

File create_exclusive(const std::string& path, unsigned mode) {
  return open_with(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
}

File create_truncated(const std::string& path, unsigned mode) {
  return open_with(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

File open_read_write(const std::string& path, unsigned mode) { return open_with(path, O_RDWR | O_CREAT, mode); }

// Opening a FIFO for writing without waiting fails at once when it has no reader; when it has one,
// the open succeeds and the type check below refuses it. The early returns of an empty File let
// f's destructor close the descriptor.
File open_append(const std::string& path, unsigned mode, bool truncate) {
  File f = open_with(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, mode);
  if (!f.is_open()) return f;
  struct stat st {};
  if (::fstat(f.descriptor(), &st) != 0) return File();
  // Emptied only once it is known to be a file: O_TRUNC at the open would
  // act on whatever stood there.
  if (!S_ISREG(st.st_mode)) {
    // Closed before errno is set, because close could overwrite the EINVAL meant for the caller.
    f.close();
    errno = EINVAL;
    return f;
  }
  // O_NONBLOCK was needed just for the open. The flags are read first and only that bit is
  // cleared, so O_APPEND stays in force.
  const int flags = ::fcntl(f.descriptor(), F_GETFL);
  if (flags < 0 || ::fcntl(f.descriptor(), F_SETFL, flags & ~O_NONBLOCK) != 0) return File();
  if (truncate && ::ftruncate(f.descriptor(), 0) != 0) return File();
  return f;
}

File open_lock_file(const std::string& path, unsigned mode) {
  return open_with(path, O_RDWR | O_CREAT | O_NOFOLLOW, mode);
}

File create_temp_beside(const std::string& path, std::string& temp_path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
  // "/a/b.ini" becomes "/a/.b.ini.XXXXXX", and a bare "b.ini" becomes ".b.ini.XXXXXX". Staying in
  // the same directory keeps a later rename within one file system. mkostemp fills in the X's in
  // place, so temp holds the real name afterwards.
  std::string temp = path.substr(0, name) + "." + path.substr(name) + ".XXXXXX";
  File f(::mkostemp(temp.data(), O_CLOEXEC));
  if (f.is_open()) temp_path = temp;
  return f;
}

// flock ties the lock to this opening of the file, so a second, separate open of the same path is
// refused too, even within one process.
bool try_lock_exclusive(const File& file) { return ::flock(file.descriptor(), LOCK_EX | LOCK_NB) == 0; }

bool set_mode(const File& file, unsigned mode) { return ::fchmod(file.descriptor(), static_cast<mode_t>(mode)) == 0; }

bool set_owner(const File& file, unsigned owner, unsigned group) {
  return ::fchown(file.descriptor(), owner, group) == 0;
}

bool sync(const File& file) { return ::fsync(file.descriptor()) == 0; }

ReadEnd read_from_start(const File& file, std::uint64_t max_bytes,
                        const std::function<void(const char*, std::size_t)>& sink) {
  char buffer[1 << 16];
  std::uint64_t offset = 0;
  for (;;) {
    // One byte beyond the limit at most, to learn that there is more.
    const std::uint64_t left = max_bytes - offset;
    const std::size_t want = left < sizeof buffer ? static_cast<std::size_t>(left) + 1 : sizeof buffer;
    const ssize_t n = ::pread(file.descriptor(), buffer, want, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReadEnd::Failed;
    if (n == 0) return ReadEnd::Whole;
    const std::uint64_t got = static_cast<std::uint64_t>(n);
    if (got > left) {
      if (left > 0) sink(buffer, static_cast<std::size_t>(left));
      return ReadEnd::PastLimit;
    }
    sink(buffer, static_cast<std::size_t>(n));
    offset += got;
  }
}

// out is appended to, not cleared, so what it already holds counts towards max_bytes. The piece
// that would cross the limit is not added, but earlier pieces remain in out when false is
// returned.
bool read_rest(const File& file, std::size_t max_bytes, std::string& out) {
  char buffer[1 << 14];
  for (;;) {
    const ssize_t n = ::read(file.descriptor(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) return false;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

bool write_all(const File& file, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(file.descriptor(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes written counts as failure, since trying again could loop without end. Empty input
    // succeeds without a system call.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Loops until size bytes are in or the file ends, so a short count means the end was reached. An
// error gives -1 even if some bytes were already copied into buffer.
long read_at(const File& file, void* buffer, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(file.descriptor(), static_cast<char*>(buffer) + done, size - done,
                              static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

// On Linux, pwrite to a file opened with O_APPEND adds at the end whatever the offset, so a File
// from open_append does not suit this call.
bool write_at(const File& file, const void* data, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(file.descriptor(), static_cast<const char*>(data) + done, size - done,
                               static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::FILE* into_stream(File& file, const char* mode) {
  std::FILE* stream = ::fdopen(file.descriptor(), mode);
  // Given up only once the stream exists: from then on fclose closes the descriptor, and a File
  // still holding it would close it a second time.
  if (stream) file.release();
  return stream;
}

bool rename_path(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool remove_if_same(const std::string& path, const File& file) {
  // The name is looked at without following a link, so a link that leads to the open file does not
  // match. Both exists() tests are needed because two failed lookups would each have device 0 and
  // inode 0 and compare equal.
  const Status opened = status(file), named = link_status(path);
  return opened.exists() && named.exists() && opened.device == named.device && opened.inode == named.inode &&
         remove_file(path);
}

bool make_directory(const std::string& path, unsigned mode) {
  return ::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool running_as_root() { return ::geteuid() == 0; }

std::string last_error_text() { return std::strerror(errno); }

bool last_error_was_missing() { return errno == ENOENT; }

}  // namespace orv::files
