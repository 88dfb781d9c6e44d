/*
 * Implements an unbuffered file over a POSIX descriptor, with errno values turned into typed
 * exceptions. An open takes a whole-file flock before it truncates, and only a fully successful
 * open stores the descriptor. Transfers use the position kept in the object and advance it once
 * they are complete. Range locks are separate from the share lock and are probed or taken through
 * fcntl. Operations that need an open file throw EBADF as accessDenied when there is none.
 */
#include "cfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Leaves out the parts that are zero, null or empty. Cause 2 with ENOENT and the name "a" gives
// "file error 2 (No such file or directory): a".
std::string describe(int cause, long os_error, const char* file_name) {
  std::string text = "file error " + std::to_string(cause);
  if (os_error != 0) text += std::string(" (") + std::strerror(static_cast<int>(os_error)) + ")";
  if (file_name && *file_name) text += std::string(": ") + file_name;
  return text;
}

}  // namespace

CFileException::CFileException(int cause, long os_error, const char* file_name)
    : std::runtime_error(describe(cause, os_error, file_name)),
      m_cause(cause),
      m_lOsError(os_error),
      m_strFileName(file_name) {}

// Unlisted values become genericException. lockViolation is never produced here, because the same
// errno from a range lock needs a different cause; LockRange picks that one itself.
int CFileException::OsErrorToException(long os_error) {
  switch (os_error) {
    case 0: return none;
    case ENOENT: return fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return badPath;
    case EMFILE:
    case ENFILE: return tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EBADF:
    case EISDIR: return accessDenied;
    case EINVAL: return badSeek;
    case EIO: return hardIO;
    case EWOULDBLOCK: return sharingViolation;
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return diskFull;
    default: return genericException;
  }
}

void CFileException::ThrowOsError(long os_error, const char* file_name) {
  throw CFileException(OsErrorToException(os_error), os_error, file_name);
}

// The null base ends the walk in IsDerivedFrom.
const CRuntimeClass CFile::classCFile = {"CFile", nullptr};

CFile::CFile(const char* path, UINT flags) {
  CFileException error;
  // A virtual call inside a constructor runs CFile's own Open, not an override in a derived class.
  if (!Open(path, flags, &error)) throw error;
}

// Closes the descriptor directly, since an override of Close can no longer be reached from here.
CFile::~CFile() {
  if (m_fd >= 0) ::close(m_fd);
}

BOOL CFile::Open(const char* path, UINT flags, CFileException* error) {
  return open_file(path, flags, error, false);
}

BOOL CFile::OpenRegularFile(const char* path, UINT flags, CFileException* error) {
  return open_file(path, flags, error, true);
}

BOOL CFile::open_file(const char* path, UINT flags, CFileException* error, bool regular_only) {
  // An object may be reused: the old file and its locks go first, so a failed open leaves the
  // object closed and not on its former file.
  Close();
  auto fail = [&](int cause, int os_error) {
    if (error) *error = CFileException(cause, os_error, path);
    return FALSE;
  };
  if (!path || !*path) return fail(CFileException::badPath, ENOENT);

  int access = O_RDONLY;
  // Both modeRead (0) and the undefined value 3 end up as read-only.
  switch (flags & kAccessMask) {
    case modeWrite: access = O_WRONLY; break;
    case modeReadWrite: access = O_RDWR; break;
    default: break;
  }
  int oflags = access | O_CLOEXEC;
  // modeNoTruncate matters only together with modeCreate; without modeCreate an existing file is
  // never emptied and a missing one is not made.
  if (flags & modeCreate) {
    oflags |= O_CREAT;
    if (!(flags & modeNoTruncate)) oflags |= O_TRUNC;
  }
  // Truncation waits until the share lock is held, so a refused open can't
  // empty a file that someone else holds exclusively.
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; it is
  // cleared again once the file is known to be regular.
  int fd = ::open(path, (oflags & ~O_TRUNC) | (regular_only ? O_NONBLOCK : 0), 0644);
  if (fd < 0) return fail(CFileException::OsErrorToException(errno), errno);
  if (regular_only) {
    // Asks the descriptor and not the path, so the answer is about the file really opened even if
    // the name has been replaced since.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return fail(CFileException::accessDenied, EINVAL);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }

  int lock = (flags & kShareMask) == shareExclusive ? LOCK_EX : LOCK_SH;
  if (::flock(fd, lock | LOCK_NB) != 0) {
    // Saved first, because close may change errno.
    int e = errno;
    ::close(fd);
    return fail(e == EWOULDBLOCK ? CFileException::sharingViolation : CFileException::OsErrorToException(e), e);
  }
  if ((oflags & O_TRUNC) && ::ftruncate(fd, 0) != 0) {
    int e = errno;
    ::close(fd);
    return fail(CFileException::OsErrorToException(e), e);
  }
  // Reached only when every step has succeeded; the failure paths above close fd themselves.
  m_fd = fd;
  m_position = 0;
  m_strFileName = path;
  return TRUE;
}

void CFile::Close() {
  if (m_fd >= 0) {
    ::close(m_fd);  // also drops the share lock and every range lock of this object
    // Makes a second Close and the destructor do nothing, so a descriptor number that was reused
    // is not closed by mistake.
    m_fd = -1;
  }
  m_position = 0;
}

void CFile::throw_errno(int error) const { CFileException::ThrowOsError(error, m_strFileName); }

// Repeats until count is met or the file ends, since one pread may return less. If an error is
// thrown midway, the position stays where it was although part of the buffer may be filled.
UINT CFile::Read(void* buffer, UINT count) {
  if (m_fd < 0) throw_errno(EBADF);
  auto* out = static_cast<char*>(buffer);
  UINT done = 0;
  while (done < count) {
    ssize_t n = ::pread(m_fd, out + done, count - done, static_cast<off_t>(m_position + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno);
    }
    if (n == 0) break;
    done += static_cast<UINT>(n);
  }
  m_position += done;
  return done;
}

// Works like Read: after an error some bytes may already be in the file while the position is
// still at the start of the write. Writing beyond the end leaves a gap that reads as zeros.
void CFile::Write(const void* buffer, UINT count) {
  if (m_fd < 0) throw_errno(EBADF);
  const auto* in = static_cast<const char*>(buffer);
  UINT done = 0;
  while (done < count) {
    ssize_t n = ::pwrite(m_fd, in + done, count - done, static_cast<off_t>(m_position + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno);
    }
    // No progress without an error would loop forever, so it is reported as a full disk.
    if (n == 0) throw_errno(ENOSPC);
    done += static_cast<UINT>(n);
  }
  m_position += done;
}

ULONGLONG CFile::Seek(LONGLONG offset, UINT from) {
  if (m_fd < 0) throw_errno(EBADF);
  LONGLONG base = 0;
  switch (from) {
    case begin: base = 0; break;
    case current: base = static_cast<LONGLONG>(m_position); break;
    case end: base = static_cast<LONGLONG>(GetLength()); break;
    default: throw CFileException(CFileException::badSeek, EINVAL, m_strFileName);
  }
  LONGLONG target = base + offset;
  // Checked before the position is stored, so a refused seek leaves it unchanged. With length 5,
  // an offset of -2 from the end gives 3.
  if (target < 0) throw CFileException(CFileException::badSeek, EINVAL, m_strFileName);
  m_position = static_cast<ULONGLONG>(target);
  return m_position;
}

ULONGLONG CFile::GetLength() const {
  struct stat st {};
  if (m_fd < 0 || ::fstat(m_fd, &st) != 0) throw_errno(m_fd < 0 ? EBADF : errno);
  return static_cast<ULONGLONG>(st.st_size);
}

// The position is not adjusted. After shrinking below it, Read returns 0 until a seek.
void CFile::SetLength(ULONGLONG length) {
  if (m_fd < 0) throw_errno(EBADF);
  if (::ftruncate(m_fd, static_cast<off_t>(length)) != 0) throw_errno(errno);
}

void CFile::Flush() {
  // EINVAL comes from descriptors that can't be synchronised, such as a pipe, and is no failure
  // here.
  if (m_fd >= 0 && ::fsync(m_fd) != 0 && errno != EINVAL) throw_errno(errno);
}

namespace {
struct flock range_lock(short type, ULONGLONG position, ULONGLONG count) {
  // Zeroing matters: open-file-description locks require l_pid to be 0.
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(position);
  lock.l_len = static_cast<off_t>(count);
  return lock;
}
}  // namespace

// The lock is a write lock, so the file must be open for writing; on a read-only one fcntl answers
// EBADF, thrown as accessDenied.
void CFile::LockRange(ULONGLONG position, ULONGLONG count) {
  if (m_fd < 0) throw_errno(EBADF);
  // A zero length would mean "to the end of the file, however far it grows".
  if (count == 0) throw CFileException(CFileException::lockViolation, EINVAL, m_strFileName);
  struct flock lock = range_lock(F_WRLCK, position, count);
  if (::fcntl(m_fd, F_OFD_SETLK, &lock) != 0) {
    int e = errno;
    if (e == EAGAIN || e == EACCES) throw CFileException(CFileException::lockViolation, e, m_strFileName);
    throw_errno(e);
  }
}

void CFile::UnlockRange(ULONGLONG position, ULONGLONG count) {
  if (m_fd < 0) throw_errno(EBADF);
  // A length of 0 would release everything from position to the end of the file.
  if (count == 0) return;
  struct flock lock = range_lock(F_UNLCK, position, count);
  if (::fcntl(m_fd, F_OFD_SETLK, &lock) != 0) throw_errno(errno);
}

BOOL CFile::IsRangeLocked(ULONGLONG position, ULONGLONG count, BOOL forWrite, ULONGLONG* lockedAt) const {
  if (m_fd < 0) throw_errno(EBADF);
  if (count == 0) return FALSE;
  // The kernel overwrites this with a conflicting lock, or sets the type to F_UNLCK when there is
  // none. A read probe conflicts only with write locks.
  struct flock lock = range_lock(forWrite ? F_WRLCK : F_RDLCK, position, count);
  if (::fcntl(m_fd, F_OFD_GETLK, &lock) != 0) {
    // A file system without range locks: nobody can hold one there.
    if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP) return FALSE;
    throw_errno(errno);
  }
  if (lock.l_type == F_UNLCK) return FALSE;
  if (lockedAt) *lockedAt = std::max<ULONGLONG>(position, static_cast<ULONGLONG>(lock.l_start));
  return TRUE;
}

CString CFile::GetFileName() const {
  int slash = -1;
  for (int i = 0; i < m_strFileName.GetLength(); ++i)
    if (m_strFileName.GetAt(i) == '/') slash = i;
  // "a/b.bin" has its last slash at 1, so Mid(2) gives "b.bin". Without a slash, -1 + 1 keeps the
  // whole name; a trailing slash gives an empty one.
  return m_strFileName.Mid(slash + 1);
}
