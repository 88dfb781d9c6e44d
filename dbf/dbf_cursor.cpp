// The cursor, raw records and field values.
#include <cstring>

#include "dbf_codec.h"
#include "dbf_file.h"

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
  const ULONGLONG position = Seek(static_cast<LONGLONG>(count) * m_header.record_length, current);
  m_nCurrentRec = static_cast<std::uint32_t>(static_cast<long>(m_nCurrentRec) + count);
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
  m_recordBuffer.assign(m_header.record_length, 0);
  const ULONGLONG position = GetPosition();
  const UINT got = Read(m_recordBuffer.data(), m_header.record_length);
  Seek(static_cast<LONGLONG>(position), begin);
  return got == 0 ? nullptr : m_recordBuffer.data();
}

unsigned char CDbfFile::GetRecordStatus() {
  if (!m_hasTable) return ' ';
  unsigned char flag = ' ';
  const ULONGLONG position = GetPosition();
  if (Read(&flag, 1) != 1) flag = ' ';
  Seek(static_cast<LONGLONG>(position), begin);
  return flag;
}

_variant_t CDbfFile::GetFieldValue(const DbfFieldRef& field) {
  const int index = m_hasTable ? resolve(field, NameMatch::Exact) : -1;
  if (index < 0) return {};
  const FieldStruct& f = m_fields[static_cast<std::size_t>(index)];
  const std::uint32_t record = static_cast<std::uint32_t>(GetCurrentRecNum());
  const std::uint64_t start = record == 0 ? m_header.header_length : record_start(record);
  unsigned char bytes[256];
  Seek(static_cast<LONGLONG>(start + f.displacement), begin);
  const UINT got = Read(bytes, f.length);
  Seek(static_cast<LONGLONG>(start), begin);
  if (got == 0 && f.length > 0) return {};
  return qjdbf::decode_field(f, bytes, got);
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
