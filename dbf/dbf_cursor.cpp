// The cursor, raw records and field values.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dbf_codec.h"
#include "dbf_decode.h"
#include "dbf_file.h"

namespace {
// Read-ahead block: large enough that a walk costs one read per block, small
// enough to stay in the cache.
constexpr std::size_t kReadBlockBytes = 64 * 1024;
}  // namespace

ULONGLONG CDbfFile::Seek(LONGLONG offset, UINT from) {
  drop_read_block();
  return CFile::Seek(offset, from);
}

void CDbfFile::Write(const void* buffer, UINT count) {
  drop_read_block();
  CFile::Write(buffer, count);
}

void CDbfFile::SetLength(ULONGLONG length) {
  drop_read_block();
  CFile::SetLength(length);
}

void CDbfFile::refuse_locked(std::uint64_t start, std::uint64_t length, bool write) const {
  if (IsRangeLocked(start, length, write ? TRUE : FALSE))
    throw CFileException(CFileException::lockViolation, EAGAIN, m_strFileName);
}

const unsigned char* CDbfFile::record_at(std::uint64_t start) {
  const std::uint32_t length = m_header.record_length;
  if (m_blockSize > 0 && start >= m_blockStart && start + length <= m_blockStart + m_blockSize)
    return m_readBlock.data() + (start - m_blockStart);

  // After a Skip, read on to the last record the count names; records past it
  // are read one at a time, each after its own lock test, since an appender
  // may still be writing them.
  std::uint64_t records = 1;
  if (m_readAhead && start >= m_header.header_length) {
    const std::uint64_t last_end = record_start(std::uint64_t{m_header.record_count} + 1);
    if (start < last_end)
      records = std::max<std::uint64_t>(1, std::min<std::uint64_t>(kReadBlockBytes / length, (last_end - start) / length));
  }
  m_cursorBytes = nullptr;  // it may point into the block about to be read
  std::uint64_t want = records * length;
  ULONGLONG locked_at = 0;
  // The test comes before the read: an appender locks its records before the
  // count makes them known, and its data is final once the lock is gone.
  if (IsRangeLocked(start, want, FALSE, &locked_at)) {
    if (locked_at < start + length) throw CFileException(CFileException::lockViolation, EAGAIN, m_strFileName);
    want = (locked_at - start) / length * length;
  }
  if (m_readBlock.size() < kReadBlockBytes || m_readBlock.size() < want) m_readBlock.resize(std::max<std::size_t>(kReadBlockBytes, want));
  const ULONGLONG saved = GetPosition();
  CFile::Seek(static_cast<LONGLONG>(start), begin);
  const UINT got = Read(m_readBlock.data(), static_cast<UINT>(want));
  CFile::Seek(static_cast<LONGLONG>(saved), begin);
  m_blockStart = start;
  m_blockSize = got / length * length;
  return m_blockSize > 0 ? m_readBlock.data() : nullptr;
}

std::uint64_t CDbfFile::cursor_record_start() {
  const std::uint32_t record = static_cast<std::uint32_t>(GetCurrentRecNum());
  return record == 0 ? m_header.header_length : record_start(record);
}

void CDbfFile::GoTop() {
  if (!m_hasTable) return;
  Seek(m_header.header_length, begin);
  if (m_header.record_count > 0) m_nCurrentRec = 1;
}

void CDbfFile::GoBottom() {
  if (!m_hasTable) return;
  // Without records the first record's place is the only one that is not
  // header; a later Replace there is refused rather than written into it.
  if (m_header.record_count == 0) {
    Seek(m_header.header_length, begin);
    return;
  }
  Seek(static_cast<LONGLONG>(record_start(m_header.record_count)), begin);
  m_nCurrentRec = m_header.record_count;
}

BOOL CDbfFile::GoTo(unsigned long record) {
  if (!m_hasTable || record == 0 || record > m_header.record_count) return FALSE;
  // From the record number, not relative to the position, so that it also
  // lands right after an append moved the position alone.
  Seek(static_cast<LONGLONG>(record_start(record)), begin);
  m_nCurrentRec = static_cast<std::uint32_t>(record);
  return TRUE;
}

long CDbfFile::Skip(long count) {
  if (!m_hasTable) return static_cast<long>(GetPosition());
  // In 128 bits: a count near the range of long must not overflow on the way
  // to the position; a target before the file or past 2^63 is a bad seek.
  const __int128 target = static_cast<__int128>(GetPosition()) + static_cast<__int128>(count) * m_header.record_length;
  if (target < 0 || target > INT64_MAX) throw CFileException(CFileException::badSeek, EINVAL, m_strFileName);
  const ULONGLONG position = CFile::Seek(static_cast<LONGLONG>(target), begin);
  AddCurrentRecord(count);
  m_readAhead = true;
  return static_cast<long>(position);
}

unsigned long CDbfFile::GetCurrentRecNum() {
  if (!m_hasTable) return 0;
  const ULONGLONG position = GetPosition();
  if (position < m_header.header_length || (m_header.record_count == 0 && position == m_header.header_length)) {
    m_nCurrentRec = 0;
  } else {
    m_nCurrentRec = static_cast<std::uint32_t>((position - m_header.header_length) / m_header.record_length + 1);
  }
  return m_nCurrentRec;
}

unsigned char* CDbfFile::GetCurrentRecValue() {
  if (!m_hasTable) return nullptr;
  const ULONGLONG position = GetPosition();
  const unsigned char* bytes = record_at(position);
  if (bytes) {
    m_recordBuffer.assign(bytes, bytes + m_header.record_length);
    return m_recordBuffer.data();
  }
  // Less than a record left. On the end mark the buffer holds the mark and
  // zeros; a record the file holds only in part is not handed out, since its
  // bytes would decode into cut numbers.
  m_recordBuffer.assign(m_header.record_length, 0);
  const UINT got = Read(m_recordBuffer.data(), m_header.record_length);
  CFile::Seek(static_cast<LONGLONG>(position), begin);
  return got == 0 || m_recordBuffer[0] != kDbfEndMark ? nullptr : m_recordBuffer.data();
}

unsigned char CDbfFile::GetRecordStatus() {
  if (!m_hasTable) return ' ';
  const std::uint64_t start = cursor_record_start();
  if (const unsigned char* bytes = record_at(start); bytes && start == GetPosition()) return bytes[0];
  // Off a record's start, or less than a record left: the byte that is there.
  unsigned char flag = ' ';
  const ULONGLONG position = GetPosition();
  if (Read(&flag, 1) != 1) flag = ' ';
  CFile::Seek(static_cast<LONGLONG>(position), begin);
  return flag;
}

const unsigned char* CDbfFile::cursor_record() {
  const std::uint64_t start = cursor_record_start();
  // The cursor comes to rest at the record's start, without dropping the block.
  if (m_position != start) CFile::Seek(static_cast<LONGLONG>(start), begin);
  const unsigned char* bytes = record_at(start);
  if (bytes) {
    m_cursorStart = start;
    m_cursorBytes = bytes;
  }
  return bytes;
}

BOOL CDbfFile::GetFieldValue(const DbfFieldRef& field, _variant_t& value) {
  int index = -1;
  if (m_hasTable) index = field.by_name() ? resolve(field, NameMatch::Exact) : valid_field(field.number()) ? static_cast<int>(field.number()) : -1;
  const unsigned char* bytes = nullptr;
  if (index >= 0) bytes = m_cursorBytes && m_position == m_cursorStart ? m_cursorBytes : cursor_record();
  if (!bytes) {
    value.clear();
    return FALSE;
  }
  const FieldStruct& f = m_fields[static_cast<std::size_t>(index)];
  qjdbf::decode_field_into(f, bytes + f.displacement, f.length, value);
  return TRUE;
}

_variant_t CDbfFile::GetFieldValue(const DbfFieldRef& field) {
  _variant_t value;
  GetFieldValue(field, value);
  return value;
}

_variant_t CDbfFile::GetFieldValueFromByte(const DbfFieldRef& field, const unsigned char* record) const {
  const int index = m_hasTable && record ? resolve(field, NameMatch::Exact) : -1;
  if (index < 0) return {};
  const FieldStruct& f = m_fields[static_cast<std::size_t>(index)];
  return qjdbf::decode_field(f, record + f.displacement, f.length);
}

void CDbfFile::GetFINFO(const DbfFieldRef& field, int& length, int& decimals) const {
  const int index = m_hasTable ? resolve(field, NameMatch::IgnoreStoredCase) : -1;
  length = index < 0 ? 0 : m_fields[static_cast<std::size_t>(index)].length;
  decimals = index < 0 ? 0 : m_fields[static_cast<std::size_t>(index)].decimals;
}

std::uint32_t CDbfFile::writable_record() {
  if (!m_hasTable) return 0;
  const std::uint32_t record = static_cast<std::uint32_t>(GetCurrentRecNum());
  if (record == 0 || record_start(record) + m_header.record_length > GetLength()) return 0;
  refuse_locked(record_start(record), m_header.record_length, true);
  return record;
}

BOOL CDbfFile::Replace(const DbfFieldRef& field, const _variant_t& value) {
  const int index = m_hasTable ? resolve(field, NameMatch::IgnoreStoredCase) : -1;
  if (index < 0) return FALSE;
  // Never outside the records: before the first one lies the header.
  const std::uint32_t record = writable_record();
  if (record == 0) return FALSE;
  const FieldStruct& f = m_fields[static_cast<std::size_t>(index)];
  const std::uint64_t start = record_start(record);
  unsigned char bytes[256];
  if (!qjdbf::encode_field(f, value, bytes)) {
    Seek(static_cast<LONGLONG>(start), begin);
    return FALSE;
  }
  Seek(static_cast<LONGLONG>(start + f.displacement), begin);
  try {
    Write(bytes, f.length);
  } catch (...) {
    Seek(static_cast<LONGLONG>(start), begin);
    throw;
  }
  Seek(static_cast<LONGLONG>(start), begin);
  return TRUE;
}

void CDbfFile::ReplaceAll(const DbfFieldRef& field, const _variant_t& value) {
  if (!m_hasTable || m_fields.empty()) return;
  const std::uint32_t count = usable_count();
  if (count == 0) return;
  GoTop();
  for (std::uint32_t record = 1; record <= count; ++record) {
    if (!Replace(field, value)) break;
    if (record < count) Skip(1);
  }
  GoTop();
}
