// Public. CDbfFile: a dBASE / FoxPro .DBF table on a CFile. The file position
// is the table's cursor: at rest it stands at the start of a record.
//
// Thread contract: one object is used by one thread at a time; the class takes
// no lock of its own. Several objects or processes may open the same table as
// far as the open flags allow; appends coordinate through byte-range locks
// (the header bytes 0 to 7 while the count changes, the appended records until
// UnLock). Every read and write of a record first tests the record locks of
// other holders and throws CFileException (lockViolation) on a locked record.
//
// A walk with Skip reads the records ahead in blocks; a change another process
// makes to a record ahead of the cursor after its block was read is seen after
// the next GoTo, GoTop, Seek or any write through this object.
//
// Failures are shown through AfxMessageBox (message_box.h) and answered with
// 0; file-open failures of the constructors, failed writes, locks and
// truncation reach the caller as CFileException.
#pragma once

#include <cstdint>
#include <list>
#include <utility>
#include <string>
#include <vector>

#include "cfile.h"
#include "cstring.h"
#include "dbf_format.h"
#include "qjdbf_export.h"
#include "variant.h"

// A field given by its 0-based number or by its name.
class QJDBF_API DbfFieldRef {
 public:
  DbfFieldRef(int number) : m_number(number) {}           // NOLINT: implicit on purpose
  DbfFieldRef(long number) : m_number(number) {}          // NOLINT
  DbfFieldRef(const char* name) : m_byName(true), m_name(name ? name : "") {}  // NOLINT
  DbfFieldRef(const CString& name) : m_byName(true), m_name(name.str()) {}     // NOLINT

  bool by_name() const { return m_byName; }
  long number() const { return m_number; }
  const std::string& name() const { return m_name; }

 private:
  bool m_byName = false;
  long m_number = -1;
  std::string m_name;
};

// One record of an in-memory index.
struct DbfIndexEntry {
  _variant_t key;              // the field's value as GetFieldValue reads it
  std::uint32_t record = 0;    // from 1
  std::uint8_t status = ' ';
  std::uint64_t position = 0;  // file position of the record's start
  std::uint64_t offset = 0;    // (record - 1) * record length
  std::u16string order;        // sorted index: the key in key order
};

class QJDBF_API CDbfFile : public CFile {
 public:
  static const CRuntimeClass classCDbfFile;
  static const CRuntimeClass* GetThisClass() { return &classCDbfFile; }
  const CRuntimeClass* GetRuntimeClass() const override { return &classCDbfFile; }

  CDbfFile() = default;
  // Opens the file as a plain file (no table); throws CFileException.
  CDbfFile(const char* path, UINT flags);
  ~CDbfFile() override;

  // ---- opening, creating, closing, copying
  // The name must hold ".DBF" (any case) after its first character.
  virtual BOOL IsDbfFile(const char* path);
  BOOL CreateDbfFile(const char* path, const FieldStruct* fields, UINT count, UINT flags,
                     unsigned char version, BOOL keepHeader, CFileException* error = nullptr);
  BOOL Open(const char* path, UINT flags, CFileException* error = nullptr) override;
  void Close() override;
  // Throw CFileException when the target can't be created.
  void CopyTo(const char* path);
  void CopyStruct(const char* path);
  // REQUIRES: `fields` has room for GetFieldNum() descriptors.
  void GetStructure(HeadOfDbf& header, FieldStruct* fields) const;
  unsigned short GetFieldNum() const { return m_nFieldNum; }
  unsigned short GetRecordLength() const { return m_hasTable ? m_header.record_length : 0; }
  CString GetFileName() const override { return m_strPath; }
  unsigned long GetFileLength();
  unsigned long GetTotalRecordNum(BOOL reread);
  void SetFileLen(unsigned long length);

  // The file operations, with the read-ahead block kept in step.
  ULONGLONG Seek(LONGLONG offset, UINT from) override;
  void Write(const void* buffer, UINT count) override;
  void SetLength(ULONGLONG length) override;

  // ---- cursor, records, field values
  void GoTop();
  void GoBottom();
  BOOL GoTo(unsigned long record);
  long Skip(long count);
  unsigned long GetCurrentRecNum();
  // Wraps modulo 2^32 like the number itself.
  void AddCurrentRecord(long amount) { m_nCurrentRec += static_cast<std::uint32_t>(static_cast<unsigned long>(amount)); }
  // Points into the object until the next call, an append, Pack or Close.
  unsigned char* GetCurrentRecValue();
  unsigned char GetRecordStatus();
  _variant_t GetFieldValue(const DbfFieldRef& field);
  // The same into `value`, reusing its text buffer: a scan that keeps one
  // value per field allocates nothing per record. FALSE (value empty) where
  // the by-value form gives an empty value.
  BOOL GetFieldValue(const DbfFieldRef& field, _variant_t& value);
  // REQUIRES: `record` holds GetRecordLength() bytes.
  _variant_t GetFieldValueFromByte(const DbfFieldRef& field, const unsigned char* record) const;
  void GetFINFO(const DbfFieldRef& field, int& length, int& decimals) const;
  BOOL Replace(const DbfFieldRef& field, const _variant_t& value);
  void ReplaceAll(const DbfFieldRef& field, const _variant_t& value);

  // ---- in-memory indexes and searching
  BOOL CreateIndex(const DbfFieldRef& field);
  BOOL CreatePtrIndex(const DbfFieldRef& field);
  int IsIndex() const { return m_nIndexKind; }
  int GetIndexFieldNo() const { return m_nIndexField; }
  CString GetIndexFieldStr() const;
  int Find(const _variant_t& key);
  int LocaForEqual(const DbfFieldRef& field, const _variant_t& key);
  unsigned long LocaForDeleted();

  // ---- appending, deleting, recalling, packing
  BOOL AppendBlankRecord(UINT count);
  // REQUIRES: `record` holds GetRecordLength() bytes, its flag first.
  void AppendOneRecFrmBYTE(const unsigned char* record, int unused = 0);
  BOOL AppendRecordFrom(const CString& records);
  int IsRlock() const { return m_nRLock; }
  void UnLock();
  void DeleteRecord();
  void DeleteAll();
  void RecaRecord();
  void RecaAll();
  BOOL Zip();
  unsigned long Pack();

 protected:
  // Creates `path` as a copy of `source` (header, descriptors, records, end
  // mark) and opens it as a table; throws CFileException.
  CDbfFile(const char* path, CDbfFile* source);

 private:
  enum class NameMatch { Exact, IgnoreStoredCase };

  BOOL CheckExclusiveOpenMode();
  static CString FieldNameToUpper(const char* name);
  int resolve(const DbfFieldRef& field, NameMatch match) const;
  bool valid_field(long number) const { return number >= 0 && number < m_nFieldNum; }

  std::uint64_t record_start(std::uint64_t record) const {
    return m_header.header_length + (record - 1) * m_header.record_length;
  }
  std::uint32_t records_in_file();
  // The header's count, bounded by what the file holds.
  std::uint32_t usable_count();
  // The record the position stands in, or 0 when it lies outside the records
  // the file holds; what Replace, DeleteRecord and RecaRecord may write to.
  std::uint32_t writable_record();
  bool read_header(HeadOfDbf& header);
  // Whether the count and the file's length disagree outside any append.
  bool count_disagrees(const HeadOfDbf& header);
  void stamp_date(HeadOfDbf& header) const;
  void write_date_stamp();
  void release_table();
  void release_index();
  void copy_bytes_to(CFile& target, std::uint64_t count, bool stamp, bool zero_count);
  void set_flag(std::uint8_t flag);
  std::uint32_t reread_count();
  // Appends n records: the caller's bytes, or blank records when null.
  void append_records(const unsigned char* records, std::uint32_t n);
  // Releases the range of the last append only (the forms that fill their
  // records themselves).
  void release_last_range();
  template <typename Visit>
  void scan_records(std::uint32_t first, std::uint32_t last, Visit visit);
  DbfIndexEntry make_entry(long field, std::uint32_t record, const unsigned char* bytes) const;

  // Throws lockViolation when another holder locks bytes of [start, start + length).
  void refuse_locked(std::uint64_t start, std::uint64_t length, bool write) const;
  // The bytes of the record starting at `start`, or null when the file does
  // not hold it whole. Valid until the next read, write or move.
  const unsigned char* record_at(std::uint64_t start);
  // The start of the record the cursor stands in (the header length before
  // the first record), with m_nCurrentRec brought in step.
  std::uint64_t cursor_record_start();
  // The bytes of the record the cursor stands in, the cursor brought to its
  // start; null when the file does not hold it whole.
  const unsigned char* cursor_record();
  void drop_read_block() {
    m_blockSize = 0;
    m_readAhead = false;
    m_cursorBytes = nullptr;
  }

  void build_index(long field, int kind);
  void insert_sorted(DbfIndexEntry entry);
  void remove_index_entry(std::uint32_t record);
  bool index_holds(std::uint32_t record) const;

  int m_nIndexField = -1;
  int m_nIndexKind = 0;
  std::uint64_t m_nLockPos = 0;
  std::uint64_t m_nLockLen = 0;
  int m_nRLock = 0;
  // Every range still locked since the last UnLock: a second append before
  // UnLock adds its range to the first.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> m_heldRanges;
  UINT m_nOpenFlags = 0;
  int m_bModified = 0;
  std::uint32_t m_nCurrentRec = 0;
  std::vector<unsigned char> m_recordBuffer;
  bool m_hasTable = false;
  HeadOfDbf m_header{};
  unsigned short m_nFieldNum = 0;
  std::vector<FieldStruct> m_fields;
  std::vector<DbfIndexEntry> m_sortedIndex;  // key ascending, later record first among equals
  std::list<DbfIndexEntry> m_listIndex;      // record order, recalled records at the end
  CString m_strPath;
  // Records read ahead: m_blockSize bytes of whole records from m_blockStart.
  std::vector<unsigned char> m_readBlock;
  std::uint64_t m_blockStart = 0;
  std::size_t m_blockSize = 0;
  bool m_readAhead = false;  // set by Skip: the next miss reads a block
  // The record the cursor stood on at the last field read, while it stays in
  // the block: further fields of it need no lookup.
  std::uint64_t m_cursorStart = 0;
  const unsigned char* m_cursorBytes = nullptr;
};
