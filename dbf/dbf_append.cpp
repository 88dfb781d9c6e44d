// Appending, deleting, recalling, emptying and packing.
#include <algorithm>
#include <cstring>

#include "dbf_codec.h"
#include "dbf_file.h"
#include "dbf_messages.h"
#include "dbf_scan.h"
#include "message_box.h"

namespace {

constexpr ULONGLONG kHeaderLockLength = 8;  // version, date and record count

// Releases a byte range however the append ends.
class RangeLock {
 public:
  RangeLock(CFile& file, ULONGLONG position, ULONGLONG length) : m_file(file), m_position(position), m_length(length) {
    m_file.LockRange(m_position, m_length);
  }
  ~RangeLock() {
    try {
      m_file.UnlockRange(m_position, m_length);
    } catch (...) {
      // Closing the file releases it in any case.
    }
  }
  RangeLock(const RangeLock&) = delete;
  RangeLock& operator=(const RangeLock&) = delete;

 private:
  CFile& m_file;
  ULONGLONG m_position;
  ULONGLONG m_length;
};

}  // namespace

void CDbfFile::append_records(const unsigned char* records, std::uint32_t n) {
  const std::uint32_t length = m_header.record_length;
  if (!records) {
    m_recordBuffer.assign(length, 0);
    m_recordBuffer[0] = kDbfPresent;
    for (const FieldStruct& f : m_fields) qjdbf::fill_blank(f, m_recordBuffer.data() + f.displacement);
  }

  RangeLock header_lock(*this, 0, kHeaderLockLength);
  std::uint32_t count = 0;
  Seek(4, begin);
  if (Read(&count, sizeof count) != sizeof count) CFileException::ThrowOsError(EIO, m_strFileName);
  // The new records go where the next one starts, over the end mark, and are
  // on disk before the count that makes them visible. A count larger than the
  // file holds is not believed: the records go after the last whole one.
  count = std::min(count, records_in_file());
  if (std::uint64_t{count} + n > UINT32_MAX) throw CFileException(CFileException::diskFull, EFBIG, m_strFileName);
  const std::uint64_t position = record_start(std::uint64_t{count} + 1);
  Seek(static_cast<LONGLONG>(position), begin);
  if (records) {
    Write(records, static_cast<UINT>(std::uint64_t{n} * length));
  } else {
    std::vector<unsigned char> block;
    const std::uint32_t per_block = std::max<std::uint32_t>(1, (1u << 20) / length);
    for (std::uint32_t done = 0; done < n;) {
      const std::uint32_t k = std::min(per_block, n - done);
      block.resize(std::size_t{k} * length);
      for (std::uint32_t i = 0; i < k; ++i) std::memcpy(block.data() + std::size_t{i} * length, m_recordBuffer.data(), length);
      Write(block.data(), static_cast<UINT>(block.size()));
      done += k;
    }
  }
  const std::uint8_t mark = kDbfEndMark;
  Write(&mark, 1);

  if (n > 0) {
    // Added to the ranges still held: a second append before UnLock keeps
    // the first one's records locked too, and UnLock releases them all.
    LockRange(position, std::uint64_t{n} * length);
    m_heldRanges.emplace_back(position, std::uint64_t{n} * length);
    m_nLockPos = position;
    m_nLockLen = std::uint64_t{n} * length;
    m_nRLock = 1;
  }
  count += n;
  Seek(4, begin);
  Write(&count, sizeof count);
  m_header.record_count = count;
  Seek(static_cast<LONGLONG>(position), begin);
}

BOOL CDbfFile::AppendBlankRecord(UINT count) {
  if (!m_hasTable) return FALSE;
  append_records(nullptr, count);
  return TRUE;
}

void CDbfFile::AppendOneRecFrmBYTE(const unsigned char* record, int /*unused*/) {
  if (!m_hasTable || !record) return;
  append_records(record, 1);
  release_last_range();
  Seek(m_header.record_length, current);
}

BOOL CDbfFile::AppendRecordFrom(const CString& records) {
  if (!m_hasTable) return FALSE;
  const std::uint32_t length = m_header.record_length;
  const auto size = static_cast<std::uint64_t>(records.GetLength());
  if (size < length || size % length != 0) return FALSE;
  const auto n = static_cast<std::uint32_t>(size / length);
  append_records(reinterpret_cast<const unsigned char*>(records.GetString()), n);
  release_last_range();
  Seek(static_cast<LONGLONG>(size), current);
  return TRUE;
}

void CDbfFile::UnLock() {
  // The flag says whether a range is held, so it goes with the ranges.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  ranges.swap(m_heldRanges);
  m_nRLock = 0;
  if (!IsOpen()) return;
  for (const auto& [position, length] : ranges) UnlockRange(position, length);
}

void CDbfFile::release_last_range() {
  if (m_heldRanges.empty()) return;
  const auto [position, length] = m_heldRanges.back();
  m_heldRanges.pop_back();
  m_nRLock = m_heldRanges.empty() ? 0 : 1;
  if (IsOpen()) UnlockRange(position, length);
}

void CDbfFile::set_flag(std::uint8_t flag) {
  const std::uint64_t start = record_start(m_nCurrentRec);
  Seek(static_cast<LONGLONG>(start), begin);
  Write(&flag, 1);
  m_bModified = 1;
  Seek(static_cast<LONGLONG>(start), begin);
}

void CDbfFile::DeleteRecord() {
  const std::uint32_t record = writable_record();
  if (record == 0) return;
  set_flag(kDbfDeleted);
  if (m_nIndexKind != 0) remove_index_entry(record);
}

void CDbfFile::RecaRecord() {
  const std::uint32_t record = writable_record();
  if (record == 0) return;
  set_flag(kDbfPresent);
  if (m_nIndexKind == 0 || !valid_field(m_nIndexField) || index_holds(record)) return;
  unsigned char* bytes = GetCurrentRecValue();
  if (!bytes) return;
  DbfIndexEntry entry = make_entry(m_nIndexField, record, bytes);
  if (m_nIndexKind == 1) {
    insert_sorted(std::move(entry));
  } else {
    m_listIndex.push_back(std::move(entry));
  }
}

void CDbfFile::DeleteAll() {
  if (!m_hasTable) return;
  const std::uint32_t count = usable_count();
  for (std::uint32_t record = 1; record <= count; ++record) {
    GoTo(record);
    DeleteRecord();
  }
}

void CDbfFile::RecaAll() {
  if (!m_hasTable) return;
  std::vector<std::uint32_t> deleted;
  scan_records(1, usable_count(), [&](std::uint32_t record, const unsigned char* bytes) {
    if (bytes[0] == kDbfDeleted) deleted.push_back(record);
    return true;
  });
  for (std::uint32_t record : deleted) {
    GoTo(record);
    RecaRecord();
  }
}

BOOL CDbfFile::Zip() {
  if (!m_hasTable || !CheckExclusiveOpenMode()) return FALSE;
  stamp_date(m_header);
  m_header.record_count = 0;
  const ULONGLONG saved = GetPosition();
  Seek(0, begin);
  Write(&m_header, sizeof m_header);
  Seek(static_cast<LONGLONG>(saved), begin);
  SetLength(m_header.header_length);
  return TRUE;
}

unsigned long CDbfFile::Pack() {
  if (!m_hasTable || !CheckExclusiveOpenMode()) return 0;
  const std::uint32_t first = static_cast<std::uint32_t>(LocaForDeleted());
  if (first == 0) return 1;
  const std::uint32_t count = m_header.record_count;
  // Checked before anything moves, so a short file is left as it was.
  if (records_in_file() < count) {
    AfxMessageBox(qjdbf::msg::kCantReadRecord, MB_OK);
    return 0;
  }

  const std::uint32_t length = m_header.record_length;
  std::uint64_t write_at = record_start(first);
  std::uint32_t removed = 1;
  const std::uint32_t per_block = std::max<std::uint32_t>(1, (1u << 20) / length);
  std::vector<unsigned char> block;
  // Each block is read whole before its kept records are written, and the
  // write position never passes the read position.
  for (std::uint32_t record = first + 1; record <= count;) {
    const std::uint32_t k = std::min<std::uint64_t>(per_block, std::uint64_t{count} - record + 1);
    block.resize(std::size_t{k} * length);
    Seek(static_cast<LONGLONG>(record_start(record)), begin);
    if (Read(block.data(), static_cast<UINT>(block.size())) != block.size()) {
      AfxMessageBox(qjdbf::msg::kCantReadRecord, MB_OK);
      return 0;
    }
    std::size_t kept = 0;
    for (std::uint32_t i = 0; i < k; ++i) {
      const unsigned char* bytes = block.data() + std::size_t{i} * length;
      if (bytes[0] == kDbfDeleted) {
        ++removed;
      } else {
        std::memmove(block.data() + kept, bytes, length);
        kept += length;
      }
    }
    Seek(static_cast<LONGLONG>(write_at), begin);
    Write(block.data(), static_cast<UINT>(kept));
    write_at += kept;
    record += k;
  }
  const std::uint8_t mark = kDbfEndMark;
  Seek(static_cast<LONGLONG>(write_at), begin);
  Write(&mark, 1);
  stamp_date(m_header);
  m_header.record_count = count - removed;
  m_bModified = 1;
  Seek(0, begin);
  Write(&m_header, sizeof m_header);
  SetLength(write_at + 1);
  Seek(static_cast<LONGLONG>(write_at + 1), begin);
  m_recordBuffer.clear();
  return static_cast<unsigned long>(write_at + 1);
}
