/*
 * Swaps a file's contents whole, takes a file in whole under a size limit, or goes through it bit
 * by bit, by lines or by appending. The whole-file functions build their error text from errno, so
 * each builds it before another system call can change errno. The appending object gathers text in
 * a buffer and hands it to the system at a flush; the buffer and the descriptor are shared by its
 * members under one mutex, and closing flushes first.
 */
#include "text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files.h"

namespace orv::desk {

namespace {
std::string sys_error(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}
}  // namespace

bool ReplaceFileWhole(const std::string& path, std::string_view bytes, bool keep_mode, std::string& error) {
  const std::string tmp = path + ".tmp";
  mode_t mode = 0644;
  struct stat st {};
  if (keep_mode && ::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  ::unlink(tmp.c_str());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    error = sys_error("cannot create", tmp);
    return false;
  }
  // The mode given to open is narrowed by the umask: under umask 077 an old mode of 0664 would
  // come out as 0600. Setting it on the descriptor restores the full value.
  if (keep_mode) ::fchmod(fd, mode);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bool ok = done == bytes.size();
  if (!ok) error = sys_error("cannot write", tmp);
  if (ok && ::fsync(fd) != 0) ok = false, error = sys_error("cannot write", tmp);
  // The close runs even after an earlier step failed, so the descriptor is not leaked, but its
  // result counts only while ok still holds. That keeps the first failure's text in error.
  if (::close(fd) != 0 && ok) ok = false, error = sys_error("cannot write", tmp);
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = false, error = sys_error("cannot replace", path);
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

FileRead ReadRegularFile(const std::string& path, std::size_t max_bytes, std::string& out, std::string& error,
                         bool follow_links) {
  out.clear();
  error.clear();
  auto refuse = [&](std::string why) {
    out.clear();
    out.shrink_to_fit();
    error = std::move(why);
    return FileRead::Refused;
  };
  auto checked = [&](const struct stat& st) -> std::string {
    if (S_ISLNK(st.st_mode)) return "a link, not followed: " + path;
    if (!S_ISREG(st.st_mode)) return "not a regular file: " + path;
    if (static_cast<unsigned long long>(st.st_size) > max_bytes)
      return "larger than " + std::to_string(max_bytes) + " bytes: " + path;
    return "";
  };
  // Looked at before it is opened: opening a device can do things of its own.
  struct stat st {};
  if ((follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
    if (errno == ENOENT) return FileRead::Missing;
    return refuse(sys_error("cannot read", path));
  }
  if (std::string why = checked(st); !why.empty()) return refuse(why);
  // Non-blocking: a FIFO put in its place since is not waited on either.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    if (errno == ENOENT) return FileRead::Missing;
    // With O_NOFOLLOW, ELOOP means that a link took the name after the lstat above. When links are
    // followed it means a chain that cannot be resolved, which gets the general message below.
    if (errno == ELOOP && !follow_links) return refuse("a link, not followed: " + path);
    return refuse(sys_error("cannot read", path));
  }
  std::string why;
  // The same checks are made again on the open file, because the name may have come to stand for
  // something else between the look and the open.
  if (::fstat(fd, &st) != 0) why = sys_error("cannot read", path);
  else why = checked(st);
  if (why.empty()) {
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        why = sys_error("cannot read", path);
        break;
      }
      if (n == 0) break;
      // Tested before appending, so out never exceeds max_bytes even if the file grows. With a
      // limit of 1048576, sixteen full reads of 65536 fit exactly; a seventeenth that brings even
      // one byte is refused, while one that brings none ends the loop as a success.
      if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
        why = "larger than " + std::to_string(max_bytes) + " bytes: " + path;
        break;
      }
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return why.empty() ? FileRead::Read : refuse(why);
}

CZkTextFile::~CZkTextFile() { Close(); }

bool CZkTextFile::Open(const std::string& path) {
  Close();
  m_file = std::fopen(path.c_str(), "rb");
  return m_file != nullptr;
}

void CZkTextFile::Close() {
  if (m_file) std::fclose(m_file);
  m_file = nullptr;
}

// The flag any tells an empty line from the end of the file: "a\r\n\r\nb" gives "a", "" and "b",
// each with true, and then false. A last line without a line feed still counts.
bool CZkTextFile::ReadLine(std::string& line) {
  line.clear();
  if (!m_file) return false;
  int c;
  bool any = false;
  while ((c = std::fgetc(m_file)) != EOF) {
    any = true;
    if (c == '\n') break;
    line += static_cast<char>(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

AppendFile::~AppendFile() { close(); }

bool AppendFile::open(const std::string& path) { return open_as(path, false); }

bool AppendFile::create(const std::string& path) { return open_as(path, true); }

bool AppendFile::open_as(const std::string& path, bool truncate) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_fd >= 0) ::close(m_fd);
  // release() takes the descriptor out of the temporary File, whose destructor would otherwise
  // close it at the end of this statement. A failed open yields -1, which the other members treat
  // as closed.
  m_fd = orv::files::open_append(path, 0644, truncate).release();
  m_path = path;
  m_buffer.clear();
  return m_fd >= 0;
}

void AppendFile::close() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_fd < 0) return;
  flush_locked();
  ::close(m_fd);
  m_fd = -1;
}

bool AppendFile::is_open() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_fd >= 0;
}

void AppendFile::write(std::string_view text) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_fd >= 0) m_buffer.append(text);
}

bool AppendFile::flush() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return flush_locked();
}

// Text buffered earlier goes out first, so the order of writes is kept. After a failed flush the
// unwritten part stays buffered, and a caller that repeats the same text would queue it twice.
bool AppendFile::write_now(std::string_view text) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_fd < 0) return false;
  m_buffer.append(text);
  return flush_locked();
}

// The caller must hold m_mutex, which is not recursive: calling flush() from a member that already
// has the lock would deadlock.
bool AppendFile::flush_locked() {
  if (m_fd < 0) return false;
  size_t done = 0;
  while (done < m_buffer.size()) {
    ssize_t n = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Drops what the system already took, so a later flush neither repeats nor loses bytes: if 4
      // of 10 were written before the error, the remaining 6 stay.
      m_buffer.erase(0, done);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  m_buffer.clear();
  return true;
}

}  // namespace orv::desk
