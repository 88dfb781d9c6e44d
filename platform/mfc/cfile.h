// Public. CFile and CFileException: unbuffered binary files with the open
// flags, seek origins and byte-range locks of the class-library interface.
//
// Thread contract: one CFile object is used by one thread at a time. Several
// objects (in one process or many) may open the same file; the share flags and
// byte-range locks below are how they coordinate.
//
// Differences from the desktop original, kept deliberately small:
// - The file position is kept in the object and every transfer is a positioned
//   read or write, so a seek costs no system call.
// - Share modes are advisory (flock): shareExclusive takes an exclusive lock,
//   every other mode a shared one, so an exclusive open and any other open of
//   the same file refuse each other with sharingViolation.
// - LockRange uses open-file-description locks: they belong to this object's
//   open file, are not lost when another descriptor of the file closes, and
//   conflict between two objects of the same process as between processes.
// - Exceptions are thrown by value.
#pragma once

#include <stdexcept>

#include "cstring.h"
#include "mfc_types.h"

class CFileException : public std::runtime_error {
 public:
  enum Cause {
    none = 0,
    genericException,
    fileNotFound,
    badPath,
    tooManyOpenFiles,
    accessDenied,
    invalidFile,
    removeCurrentDir,
    directoryFull,
    badSeek,
    hardIO,
    sharingViolation,
    lockViolation,
    diskFull,
    endOfFile,
  };

  CFileException() : CFileException(none, 0, "") {}
  CFileException(int cause, long os_error, const char* file_name);

  // Maps an errno value to a Cause.
  static int OsErrorToException(long os_error);
  [[noreturn]] static void ThrowOsError(long os_error, const char* file_name);

  int m_cause;
  long m_lOsError;
  CString m_strFileName;
};

// Run-time class information: a name and the base class, enough to ask an
// object what it is.
struct CRuntimeClass {
  const char* m_lpszClassName;
  const CRuntimeClass* m_pBaseClass;
  bool IsDerivedFrom(const CRuntimeClass* base) const {
    for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass)
      if (c == base) return true;
    return false;
  }
};

class CFile {
 public:
  static const CRuntimeClass classCFile;
  static const CRuntimeClass* GetThisClass() { return &classCFile; }
  virtual const CRuntimeClass* GetRuntimeClass() const { return &classCFile; }

  enum OpenFlags : UINT {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeReadWrite = 0x0002,
    shareCompat = 0x0000,
    shareExclusive = 0x0010,
    shareDenyWrite = 0x0020,
    shareDenyRead = 0x0030,
    shareDenyNone = 0x0040,
    modeNoInherit = 0x0080,
    modeCreate = 0x1000,
    modeNoTruncate = 0x2000,
    typeText = 0x4000,
    typeBinary = 0x8000,
  };
  static constexpr UINT kAccessMask = 0x0003;
  static constexpr UINT kShareMask = 0x0070;

  enum SeekPosition : UINT { begin = 0, current = 1, end = 2 };

  CFile() = default;
  // Throws CFileException when the file can't be opened.
  CFile(const char* path, UINT flags);
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;
  virtual ~CFile();

  // Fills *error (when given) and returns FALSE on failure; never throws.
  virtual BOOL Open(const char* path, UINT flags, CFileException* error = nullptr);
  // As Open, for regular files only: a FIFO, device or folder is refused
  // (accessDenied) without waiting for a peer to open its other end.
  BOOL OpenRegularFile(const char* path, UINT flags, CFileException* error = nullptr);
  // Closes; a no-op when nothing is open.
  virtual void Close();
  bool IsOpen() const { return m_fd >= 0; }

  // Returns the bytes read, fewer at the end of the file, 0 past it.
  virtual UINT Read(void* buffer, UINT count);
  // Throws on failure or a short write (disk full).
  virtual void Write(const void* buffer, UINT count);

  // Returns the new position; a negative target throws badSeek. Moving past
  // the end is allowed, as with the original.
  virtual ULONGLONG Seek(LONGLONG offset, UINT from);
  void SeekToBegin() { Seek(0, begin); }
  ULONGLONG SeekToEnd() { return Seek(0, end); }
  virtual ULONGLONG GetPosition() const { return m_position; }
  virtual ULONGLONG GetLength() const;
  virtual void SetLength(ULONGLONG length);
  virtual void Flush();

  // Exclusive lock on [position, position + count); a held lock throws
  // lockViolation at once instead of waiting. count must be positive.
  virtual void LockRange(ULONGLONG position, ULONGLONG count);
  virtual void UnlockRange(ULONGLONG position, ULONGLONG count);
  // TRUE when another open file (of this or another process) holds a range
  // lock on [position, position + count) that keeps out a read (forWrite
  // FALSE) or a write; *lockedAt then gets the first byte of that lock,
  // clamped to position. Locks of this object never count, and a file system
  // that keeps no range locks answers FALSE. The locks are advisory: this is
  // how a reader honours them.
  BOOL IsRangeLocked(ULONGLONG position, ULONGLONG count, BOOL forWrite, ULONGLONG* lockedAt = nullptr) const;

  virtual CString GetFileName() const;
  CString GetFilePath() const { return m_strFileName; }

 protected:
  [[noreturn]] void throw_errno(int error) const;
  BOOL open_file(const char* path, UINT flags, CFileException* error, bool regular_only);

  int m_fd = -1;
  ULONGLONG m_position = 0;
  CString m_strFileName;
};
