// Public. Text files of the desk. Lines are bytes (GBK) and end in CR LF as the
// caller writes them; nothing is translated on the way in or out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace orv::desk {

// Replaces path with bytes whole: written to a fresh temporary beside it (a
// leftover one, or a link planted in its place, is never written through)
// and synced before the rename, so a crash or a full disk leaves one whole
// file or the other. keep_mode: the new file gets the old one's mode (0644
// when there is none), not narrowed by the umask; otherwise 0644 under the
// umask. False, with the old file untouched and error saying which step
// failed and why, when any step fails.
bool ReplaceFileWhole(const std::string& path, std::string_view bytes, bool keep_mode, std::string& error);

// What ReadRegularFile found.
enum class FileRead { Read, Missing, Refused };

// Reads path whole when it is a regular file of at most max_bytes; a link to
// one counts unless follow_links is false, when a link at the name is
// refused and never followed. Anything else is refused without being read or
// waited on: a FIFO, a device, a directory, a file larger than max_bytes or
// one that grows past it while read; error then says why and out is empty. A
// missing file gives Missing, out empty and no error.
FileRead ReadRegularFile(const std::string& path, std::size_t max_bytes, std::string& out, std::string& error,
                         bool follow_links = true);

// A line reader. ReadLine gives the next line without its CR LF (or LF).
// Thread contract: one thread at a time.
class CZkTextFile {
 public:
  CZkTextFile() = default;
  ~CZkTextFile();
  CZkTextFile(const CZkTextFile&) = delete;
  CZkTextFile& operator=(const CZkTextFile&) = delete;

  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return m_file != nullptr; }
  // Empties line; false (and empty) when the file was never opened or is at
  // its end.
  bool ReadLine(std::string& line);

 private:
  std::FILE* m_file = nullptr;
};

// A file the desk appends text to: opened without truncation (created when
// missing), every write lands at the end, also when another process appends.
// Only a regular file is opened: a link at the name is not followed and a
// FIFO or device is refused without waiting (orv::files::open_append), so
// nothing planted there can block the desk or be written through.
// write() buffers; flush() hands the buffer to the system; write_now() is one
// whole write followed by a flush.
// Thread contract: every member may be called from any thread; calls are
// serialised by the object's own lock.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // False when the file can't be opened or created.
  bool open(const std::string& path);
  // Creates the file empty (truncating it) and opens it.
  bool create(const std::string& path);
  void close();
  bool is_open() const;

  void write(std::string_view text);
  bool flush();
  bool write_now(std::string_view text);
  const std::string& path() const { return m_path; }

 private:
  bool open_as(const std::string& path, bool truncate);
  bool flush_locked();

  mutable std::mutex m_mutex;
  int m_fd = -1;
  std::string m_buffer;
  std::string m_path;
};

}  // namespace orv::desk
