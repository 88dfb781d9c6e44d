// Opening, creating, closing and copying tables; the structure queries.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <new>
#include <thread>

#include "dbf_file.h"
#include "dbf_messages.h"
#include "dbf_scan.h"
#include "files.h"
#include "message_box.h"

namespace msg = qjdbf::msg;

const CRuntimeClass CDbfFile::classCDbfFile = {"CDbfFile", &CFile::classCFile};

namespace {

constexpr UINT kCreateExclusive = CFile::modeCreate | CFile::modeReadWrite | CFile::shareExclusive;  // 0x1012

bool accepted_version(std::uint8_t version) {
  return version == kDbfVisualFoxPro || version == kDbfDBase3 || version == kDbfFoxBase ||
         version == kDbfDBase3Memo;
}

std::uint32_t base_header_length(std::uint8_t version) {
  return version == kDbfVisualFoxPro ? 33 + kFoxProBacklinkSize : 33;
}

}  // namespace

CDbfFile::CDbfFile(const char* path, UINT flags) {
  CFileException error;
  if (!CFile::Open(path, flags, &error)) throw error;
  m_nOpenFlags = flags;
}

CDbfFile::~CDbfFile() {
  try {
    Close();
  } catch (...) {
    // A destructor can't report; Close has released everything before rethrowing.
  }
}

BOOL CDbfFile::IsDbfFile(const char* path) {
  CString name(path);
  name.MakeUpper();
  if (name.Find(".DBF", 1) < 0) {
    AfxMessageBox(msg::kNotDbf, MB_ICONEXCLAMATION);
    return FALSE;
  }
  return TRUE;
}

bool CDbfFile::read_header(HeadOfDbf& header) {
  const ULONGLONG saved = GetPosition();
  UINT got = 0;
  try {
    Seek(0, begin);
    got = Read(&header, sizeof header);
  } catch (const CFileException&) {
    got = 0;  // opened without read access: nothing can be read
  }
  Seek(static_cast<LONGLONG>(saved), begin);
  return got == sizeof header;
}

void CDbfFile::stamp_date(HeadOfDbf& header) const {
  // dBASE readers count the year from 1900 (2026 is 126); Visual FoxPro
  // readers from 2000 (2026 is 26, and 126 would read as 2126).
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  header.year = static_cast<std::uint8_t>(header.version == kDbfVisualFoxPro ? local.tm_year % 100 : local.tm_year);
  header.month = static_cast<std::uint8_t>(local.tm_mon + 1);
  header.day = static_cast<std::uint8_t>(local.tm_mday);
}

void CDbfFile::write_date_stamp() {
  // Only the date: the count on disk may have grown by other processes'
  // appends, and every change of it has been written when it happened.
  stamp_date(m_header);
  const ULONGLONG saved = GetPosition();
  Seek(1, begin);
  Write(&m_header.year, 3);
  Seek(static_cast<LONGLONG>(saved), begin);
}

bool CDbfFile::count_disagrees(const HeadOfDbf& header) {
  // An appender holds bytes 0 to 7 from before its records reach the file
  // until after the count names them; a count and a length read in that
  // window disagree on a sound table. So the two are judged only from a
  // reading that no append overlapped: the header lock free before and
  // after, and the count the same on both sides of the length.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (IsRangeLocked(0, 8, FALSE)) continue;
    std::uint32_t before = 0, after = 0;
    CFile::Seek(4, begin);
    if (Read(&before, sizeof before) != sizeof before) return false;
    const ULONGLONG length = GetLength();
    if (IsRangeLocked(0, 8, FALSE)) continue;
    CFile::Seek(4, begin);
    if (Read(&after, sizeof after) != sizeof after) return false;
    if (before != after) continue;
    const std::uint64_t implied =
        length > header.header_length ? (length - header.header_length) / header.record_length : 0;
    return implied != after;
  }
  return false;  // appends without pause: nothing says the table is damaged
}

BOOL CDbfFile::Open(const char* path, UINT flags, CFileException* error) {
  if (IsOpen()) Close();
  const orv::files::Status st = path ? orv::files::status(path) : orv::files::Status{};
  if (!st.exists()) {
    CString text;
    text.Format(msg::kFileMissing, path ? path : "");
    AfxMessageBox(text, MB_ICONEXCLAMATION);
    return FALSE;
  }
  if (!IsDbfFile(path)) return FALSE;
  // A FIFO or device is no table, and opening one could wait for ever.
  if (!st.regular()) {
    AfxMessageBox(msg::kCantRead, MB_ICONSTOP);
    return FALSE;
  }
  if (!CFile::OpenRegularFile(path, flags, error)) return FALSE;
  m_nOpenFlags = flags;

  // A table that can't be used is closed again, so that no later call works
  // on a half-read structure.
  auto refuse = [this](const char* text, UINT icon) {
    AfxMessageBox(text, icon);
    CFile::Close();
    return FALSE;
  };
  HeadOfDbf header{};
  if (!read_header(header)) return refuse(msg::kCantRead, MB_ICONSTOP);
  if (!accepted_version(header.version)) return refuse(msg::kNotDbf, MB_OK);
  const ULONGLONG length = GetLength();
  // Room for at least one descriptor and the terminator, and a record that
  // holds more than its flag.
  if (header.header_length < 32 + 32 + 1 || header.header_length > length || header.record_length < 2)
    return refuse(msg::kDamaged, MB_ICONSTOP);

  std::vector<FieldStruct> fields;
  const std::uint32_t most = (header.header_length - 33u) / 32u;
  std::uint32_t sum = 0;
  while (sum < header.record_length - 1u && fields.size() < most) {
    FieldStruct field{};
    CFile::Seek(32 + 32 * static_cast<LONGLONG>(fields.size()), begin);
    if (Read(&field, sizeof field) != sizeof field) return refuse(msg::kDamaged, MB_ICONSTOP);
    if (static_cast<std::uint8_t>(field.name[0]) == kDbfTerminator) break;
    // A field of no bytes, or an integer of other than 4, is no field any
    // reader can give a value for.
    if (field.length == 0 || (field.type == 'I' && field.length != 4)) return refuse(msg::kDamaged, MB_ICONSTOP);
    sum += field.length;
    fields.push_back(field);
  }
  // Fields that end before the record does leave bytes no field reads; a
  // field reaching past it would be read from the next record.
  if (fields.empty() || sum != header.record_length - 1u) return refuse(msg::kDamaged, MB_ICONSTOP);

  if (count_disagrees(header)) AfxMessageBox(msg::kCountMismatch, MB_ICONEXCLAMATION);

  std::uint32_t displacement = 1;
  for (FieldStruct& field : fields) {
    field.displacement = displacement;
    displacement += field.length;
  }
  m_header = header;
  m_fields = std::move(fields);
  m_nFieldNum = static_cast<unsigned short>(m_fields.size());
  m_strPath = path;
  m_bModified = 0;
  m_nCurrentRec = 0;
  m_hasTable = true;
  GoTop();
  return TRUE;
}

BOOL CDbfFile::CreateDbfFile(const char* path, const FieldStruct* fields, UINT count, UINT /*flags*/,
                             unsigned char version, BOOL keepHeader, CFileException* error) {
  if (!IsDbfFile(path)) return FALSE;
  // A table needs a field, and every field a byte; an integer is 4 bytes.
  bool sound = count > 0 && fields;
  for (UINT i = 0; sound && i < count; ++i) sound = fields[i].length > 0 && (fields[i].type != 'I' || fields[i].length == 4);
  if (!sound) {
    AfxMessageBox(msg::kBadStructure, MB_ICONEXCLAMATION);
    return FALSE;
  }

  HeadOfDbf header{};
  bool kept = false;
  if (keepHeader) {
    CFile old;
    if (old.OpenRegularFile(path, modeRead | shareDenyNone)) {
      kept = old.Read(&header, sizeof header) == sizeof header && accepted_version(header.version);
    }
  }
  if (kept) version = header.version;

  std::uint64_t record_length = 1;
  for (UINT i = 0; i < count; ++i) record_length += fields[i].length;
  const std::uint64_t header_length = base_header_length(version) + 32ull * count;
  if (header_length > 0xFFFF || record_length > 0xFFFF) {
    AfxMessageBox(msg::kBadStructure, MB_ICONEXCLAMATION);
    return FALSE;
  }

  if (IsOpen()) Close();
  if (!CFile::Open(path, kCreateExclusive, error)) return FALSE;
  m_nOpenFlags = kCreateExclusive;

  m_fields.assign(fields, fields + count);
  std::uint32_t displacement = 1;
  for (FieldStruct& field : m_fields) {
    field.displacement = displacement;
    displacement += field.length;
  }
  if (kept) {
    // The old header's version, date and reserved bytes, with the lengths of
    // the structure actually written.
    header.record_count = 0;
  } else {
    header = HeadOfDbf{};
    header.version = version;
    stamp_date(header);
  }
  header.header_length = static_cast<std::uint16_t>(header_length);
  header.record_length = static_cast<std::uint16_t>(record_length);

  std::vector<unsigned char> area(header_length, 0);
  std::memcpy(area.data(), &header, sizeof header);
  if (count > 0) std::memcpy(area.data() + 32, m_fields.data(), 32ull * count);
  area[32 + 32ull * count] = kDbfTerminator;
  try {
    Seek(0, begin);
    Write(area.data(), static_cast<UINT>(area.size()));
  } catch (...) {
    m_fields.clear();
    CFile::Close();
    throw;
  }

  m_header = header;
  m_nFieldNum = static_cast<unsigned short>(count);
  m_strPath = path;
  m_bModified = 1;
  m_nCurrentRec = 0;
  m_hasTable = true;
  GoTop();
  return TRUE;
}

void CDbfFile::release_table() {
  m_hasTable = false;
  m_header = HeadOfDbf{};
  m_fields.clear();
  m_nFieldNum = 0;
  m_recordBuffer.clear();
  m_recordBuffer.shrink_to_fit();
  m_bModified = 0;
  m_nCurrentRec = 0;
  m_nRLock = 0;
  m_nLockPos = m_nLockLen = 0;
  m_heldRanges.clear();  // closing the file releases them
  drop_read_block();
}

void CDbfFile::Close() {
  // The index goes with the table: a kind left behind would send every later
  // LocaForEqual to an empty index instead of scanning the next table.
  release_index();
  m_nIndexKind = 0;
  m_nIndexField = -1;
  if (m_hasTable && m_bModified && IsOpen()) {
    try {
      write_date_stamp();
    } catch (...) {
      release_table();
      CFile::Close();
      throw;
    }
  }
  release_table();
  CFile::Close();
}

CDbfFile::CDbfFile(const char* path, CDbfFile* source) {
  CFileException error;
  if (!CFile::Open(path, kCreateExclusive, &error)) throw error;
  m_nOpenFlags = kCreateExclusive;
  if (!source || !source->m_hasTable) return;

  const std::uint32_t count = source->usable_count();
  const std::uint32_t noted = source->GetCurrentRecNum();
  m_header = source->m_header;
  m_header.record_count = count;
  m_fields = source->m_fields;
  m_nFieldNum = source->m_nFieldNum;

  std::vector<unsigned char> area(m_header.header_length, 0);
  std::memcpy(area.data(), &m_header, sizeof m_header);
  std::memcpy(area.data() + 32, m_fields.data(), 32ull * m_fields.size());
  if (32 + 32ull * m_fields.size() < area.size()) area[32 + 32 * m_fields.size()] = kDbfTerminator;
  Seek(0, begin);
  Write(area.data(), static_cast<UINT>(area.size()));

  source->scan_records(1, count, [this](std::uint32_t, const unsigned char* bytes) {
    Write(bytes, m_header.record_length);
    return true;
  });
  const std::uint8_t mark = kDbfEndMark;
  Write(&mark, 1);

  m_strPath = path;
  m_hasTable = true;
  GoTop();
  if (noted >= 1 && noted <= count) {
    source->Seek(static_cast<LONGLONG>(source->record_start(noted)), begin);
    source->m_nCurrentRec = noted;
  }
}

void CDbfFile::copy_bytes_to(CFile& target, std::uint64_t count, bool stamp, bool zero_count) {
  std::vector<unsigned char> block;
  try {
    block.resize(static_cast<std::size_t>(std::min<std::uint64_t>(count, 1u << 20)));
  } catch (const std::bad_alloc&) {
    AfxMessageBox(msg::kNoMemory, MB_OK);
    return;
  }
  const ULONGLONG saved = GetPosition();
  // Bounded by the file: a header that claims more records copies what exists.
  for (std::uint64_t done = 0; done < count;) {
    Seek(static_cast<LONGLONG>(done), begin);
    const UINT want = static_cast<UINT>(std::min<std::uint64_t>(block.size(), count - done));
    const UINT got = Read(block.data(), want);
    if (got == 0) break;
    if (done == 0) {
      HeadOfDbf header{};
      std::memcpy(&header, block.data(), std::min<std::size_t>(got, sizeof header));
      if (stamp) stamp_date(header);
      if (zero_count) header.record_count = 0;
      std::memcpy(block.data(), &header, std::min<std::size_t>(got, sizeof header));
    }
    target.Write(block.data(), got);
    done += got;
  }
  Seek(static_cast<LONGLONG>(saved), begin);
}

void CDbfFile::CopyTo(const char* path) {
  if (!m_hasTable) return;
  refuse_locked(m_header.header_length, std::uint64_t{usable_count()} * m_header.record_length, false);
  CDbfFile target(path, modeCreate | modeReadWrite);  // 0x1002
  copy_bytes_to(target, GetFileLength(), true, false);
  const std::uint8_t mark = kDbfEndMark;
  target.Write(&mark, 1);
  target.CFile::Close();
}

void CDbfFile::CopyStruct(const char* path) {
  if (!m_hasTable) return;
  CDbfFile target(path, modeCreate | modeReadWrite);
  copy_bytes_to(target, m_header.header_length, true, true);
  target.CFile::Close();
}

void CDbfFile::GetStructure(HeadOfDbf& header, FieldStruct* fields) const {
  header = m_header;
  if (fields && !m_fields.empty()) std::memcpy(fields, m_fields.data(), m_fields.size() * sizeof(FieldStruct));
}

unsigned long CDbfFile::GetTotalRecordNum(BOOL reread) {
  if (!m_hasTable) return 0;
  if (reread) {
    HeadOfDbf header{};
    if (read_header(header)) {
      m_header.record_count = header.record_count;
    } else {
      AfxMessageBox(msg::kCantRead, MB_ICONSTOP);
    }
  }
  return m_header.record_count;
}

unsigned long CDbfFile::GetFileLength() {
  if (!m_hasTable) return 0;
  GetTotalRecordNum(TRUE);
  return m_header.header_length + static_cast<unsigned long>(m_header.record_count) * m_header.record_length;
}

void CDbfFile::SetFileLen(unsigned long length) {
  Seek(static_cast<LONGLONG>(length), begin);
  SetLength(length);
}

std::uint32_t CDbfFile::records_in_file() {
  if (!m_hasTable) return 0;
  const ULONGLONG length = GetLength();
  if (length <= m_header.header_length) return 0;
  return static_cast<std::uint32_t>(
      std::min<ULONGLONG>((length - m_header.header_length) / m_header.record_length, UINT32_MAX));
}

std::uint32_t CDbfFile::usable_count() {
  const std::uint32_t count = m_header.record_count;  // a copy: the header is packed
  return std::min(count, records_in_file());
}

std::uint32_t CDbfFile::reread_count() {
  std::uint32_t count = 0;
  const ULONGLONG saved = GetPosition();
  Seek(4, begin);
  if (Read(&count, sizeof count) == sizeof count) m_header.record_count = count;
  Seek(static_cast<LONGLONG>(saved), begin);
  return usable_count();
}

BOOL CDbfFile::CheckExclusiveOpenMode() {
  const UINT access = m_nOpenFlags & kAccessMask;
  const UINT share = m_nOpenFlags & kShareMask;
  if (access == modeRead) {
    AfxMessageBox(msg::kCantWrite, MB_OK);
    return FALSE;
  }
  if (access == modeWrite) {
    AfxMessageBox(msg::kCantReadMode, MB_OK);
    return FALSE;
  }
  if (share == shareDenyWrite || share == shareDenyRead || share == shareDenyNone) {
    AfxMessageBox(msg::kShareMode, MB_OK);
    return FALSE;
  }
  return TRUE;
}

CString CDbfFile::FieldNameToUpper(const char* name) {
  CString upper(name);
  upper.Trim();
  upper.MakeUpper();
  return upper;
}

int CDbfFile::resolve(const DbfFieldRef& field, NameMatch match) const {
  if (!field.by_name()) return valid_field(field.number()) ? static_cast<int>(field.number()) : -1;
  const CString wanted = FieldNameToUpper(field.name().c_str());
  for (int i = 0; i < m_nFieldNum; ++i) {
    const FieldStruct& f = m_fields[static_cast<std::size_t>(i)];
    CString stored(f.name, static_cast<int>(strnlen(f.name, sizeof f.name)));
    stored.Trim();
    if (match == NameMatch::IgnoreStoredCase) stored.MakeUpper();
    if (stored == wanted) return i;
  }
  return -1;
}
