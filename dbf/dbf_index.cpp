// In-memory indexes and searches.
#include <algorithm>
#include <cstring>

#include "dbf_codec.h"
#include "dbf_file.h"
#include "dbf_messages.h"
#include "dbf_scan.h"
#include "message_box.h"

namespace {

// Key ascending; among equal keys the later record first.
bool sorted_before(const DbfIndexEntry& a, const DbfIndexEntry& b) {
  // The comparison uses the order text and not the key itself, so `order` must be filled before an
  // entry is sorted, inserted or compared here.
  if (a.order != b.order) return a.order < b.order;
  // The record number breaks ties: "B" in records 1 and 3 sorts as 3, then 1.
  return a.record > b.record;
}

// The range from tab to carriage return takes in line feed, vertical tab and form feed. Bytes
// above 127, as in GBK text, fall outside it whether char is signed or not.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The result is a view into the caller's text and must not outlive it. Text of blanks alone
// becomes empty, so an empty key matches a blank field.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

// Drops the entries only. The index kind and field number keep their values, and the caller has to
// set them.
void CDbfFile::release_index() {
  m_sortedIndex.clear();
  // A cleared vector keeps its capacity, so this asks for the memory back; the list frees its
  // nodes on clear.
  m_sortedIndex.shrink_to_fit();
  m_listIndex.clear();
}

// Leaves `order` empty; the sorted index fills it afterwards. The field number must be valid, and
// `bytes` must start at the record's deletion flag, because displacements count from there.
DbfIndexEntry CDbfFile::make_entry(long field, std::uint32_t record, const unsigned char* bytes) const {
  const FieldStruct& f = m_fields[static_cast<std::size_t>(field)];
  DbfIndexEntry entry;
  entry.key = qjdbf::decode_field(f, bytes + f.displacement, f.length);
  entry.record = record;
  entry.status = ' ';
  entry.position = record_start(record);
  // With a header of 97 bytes and records of 20, record 3 has position 97 + 2 * 20 = 137 and
  // offset 40.
  entry.offset = entry.position - m_header.header_length;
  return entry;
}

// Kind 1 is the sorted index, which takes only records flagged as present; kind 2 is the list,
// which takes deleted ones too, in record order.
void CDbfFile::build_index(long field, int kind) {
  // A rebuild starts afresh; adding to the old entries would list records twice.
  release_index();
  m_nIndexField = static_cast<int>(field);
  GoTop();
  const std::uint32_t count = usable_count();
  scan_records(1, count, [&](std::uint32_t record, const unsigned char* bytes) {
    if (kind == 2) {
      m_listIndex.push_back(make_entry(field, record, bytes));
    } else if (bytes[0] == kDbfPresent) {
      DbfIndexEntry entry = make_entry(field, record, bytes);
      entry.order = qjdbf::key_order_text(entry.key.text());
      m_sortedIndex.push_back(std::move(entry));
    }
    return true;
  });
  // One sort gives the order that inserting each record in turn before the
  // first key not smaller than its own gives.
  if (kind == 1) std::sort(m_sortedIndex.begin(), m_sortedIndex.end(), sorted_before);
  m_nIndexKind = kind;
  // The build ends on the last record. In an empty table the cursor stays where GoTop left it.
  if (count > 0) {
    Seek(static_cast<LONGLONG>(record_start(count)), begin);
    m_nCurrentRec = count;
  }
}

// Each FALSE comes before build_index, so a refused call leaves an earlier index as it was.
BOOL CDbfFile::CreateIndex(const DbfFieldRef& field) {
  if (!m_hasTable || m_fields.empty()) return FALSE;
  const int index = resolve(field, NameMatch::Exact);
  if (index < 0) return FALSE;
  if (m_fields[static_cast<std::size_t>(index)].type != 'C') {
    AfxMessageBox(qjdbf::msg::kIndexNeedsText, MB_ICONEXCLAMATION);
    return FALSE;
  }
  build_index(index, 1);
  return TRUE;
}

// Any field type will do, since the list is searched by equality alone and needs no order text.
BOOL CDbfFile::CreatePtrIndex(const DbfFieldRef& field) {
  if (!m_hasTable || m_fields.empty()) return FALSE;
  const int index = resolve(field, NameMatch::Exact);
  if (index < 0) return FALSE;
  build_index(index, 2);
  return TRUE;
}

CString CDbfFile::GetIndexFieldStr() const {
  if (m_nIndexKind == 0 || !valid_field(m_nIndexField)) return {};
  const FieldStruct& f = m_fields[static_cast<std::size_t>(m_nIndexField)];
  // A name that fills all 11 bytes has no NUL, so the length is bounded by the array.
  return CString(f.name, static_cast<int>(strnlen(f.name, sizeof f.name)));
}

// Answers the 0-based place in the sorted index for kind 1, the record number for kind 2, and -1
// for no match. A miss leaves the cursor where it was.
int CDbfFile::Find(const _variant_t& key) {
  if (!m_hasTable) return -1;
  const DbfIndexEntry* found = nullptr;
  int result = -1;
  if (m_nIndexKind == 1) {
    if (key.vt != VT_BSTR) return -1;
    const std::u16string order = qjdbf::key_order_text(key.text());
    // The bounds count from 1, so `high` can fall to 0 and end the loop. For "A" in record 2 and
    // "B" in records 3 and 1, `middle` starts at 2; searching "B" hits there, returns 1 and moves
    // to record 3. Among duplicates the answer is whichever entry the halving meets first.
    int low = 1;
    int high = static_cast<int>(m_sortedIndex.size());
    while (low <= high) {
      const int middle = low + (high - low) / 2;
      const DbfIndexEntry& entry = m_sortedIndex[static_cast<std::size_t>(middle - 1)];
      if (entry.key == key) {
        found = &entry;
        result = middle - 1;
        break;
      }
      if (order < entry.order) {
        high = middle - 1;
      } else {
        low = middle + 1;
      }
    }
  } else if (m_nIndexKind == 2) {
    for (const DbfIndexEntry& entry : m_listIndex) {
      if (entry.key == key) {
        found = &entry;
        result = static_cast<int>(entry.record);
        break;
      }
    }
  }
  if (!found) return -1;
  // The file position and the record number are set together, because later calls on the current
  // record depend on both.
  Seek(static_cast<LONGLONG>(found->position), begin);
  m_nCurrentRec = found->record;
  return result;
}

int CDbfFile::LocaForEqual(const DbfFieldRef& field, const _variant_t& key) {
  if (!m_hasTable || m_fields.empty()) return 0;
  const int index = resolve(field, NameMatch::Exact);
  if (index < 0) return 0;
  // With an index the named field only has to exist: the search runs on the index's own field,
  // ignores the cursor, and the result is Find's.
  if (m_nIndexKind != 0) return Find(key);

  const char type = m_fields[static_cast<std::size_t>(index)].type;
  const bool text_field = type == 'C' || type == 'D';
  std::uint32_t count = reread_count();
  if (count == 0) return 0;
  // The scan includes the cursor's own record, so a caller looking for the next match has to move
  // on first.
  std::uint32_t record = static_cast<std::uint32_t>(GetCurrentRecNum());
  if (record == 0) record = 1;
  if (record > count) {
    GoTo(count);
    return 0;
  }
  Seek(static_cast<LONGLONG>(record_start(record)), begin);
  m_nCurrentRec = record;
  for (;;) {
    const _variant_t value = GetFieldValue(index);
    // A trimmed match answers with the record number like an exact one; a
    // fixed 1 would point at the first record whatever matched.
    if (value == key) return static_cast<int>(record);
    // Only character and date fields get this looser test, and only against a text key: " Q "
    // finds "Q  ".
    if (text_field && value.vt == VT_BSTR && key.vt == VT_BSTR && trimmed(value.text()) == trimmed(key.text()))
      return static_cast<int>(record);
    // The count is read again at each step, so records that another object appends during the scan
    // are searched too. Without a match the cursor stays on the last record.
    count = reread_count();
    if (record >= count) break;
    ++record;
    Seek(static_cast<LONGLONG>(record_start(record)), begin);
    m_nCurrentRec = record;
  }
  return 0;
}

unsigned long CDbfFile::LocaForDeleted() {
  if (!m_hasTable) return 0;
  GoTop();
  const std::uint32_t count = usable_count();
  std::uint32_t found = 0;
  scan_records(1, count, [&](std::uint32_t record, const unsigned char* bytes) {
    // Returning true continues the scan and false ends it, so the first deleted record wins.
    if (bytes[0] != kDbfDeleted) return true;
    found = record;
    return false;
  });
  // With records 2 and 3 of three deleted, the cursor goes to 2 and the result is 2; with none
  // deleted it goes to 3 and the result is 0.
  const std::uint32_t stand = found ? found : count;
  if (stand > 0) {
    Seek(static_cast<LONGLONG>(record_start(stand)), begin);
    m_nCurrentRec = stand;
  }
  return found;
}

bool CDbfFile::index_holds(std::uint32_t record) const {
  if (m_nIndexKind == 2)
    return std::any_of(m_listIndex.begin(), m_listIndex.end(),
                       [&](const DbfIndexEntry& e) { return e.record == record; });
  return std::any_of(m_sortedIndex.begin(), m_sortedIndex.end(),
                     [&](const DbfIndexEntry& e) { return e.record == record; });
}

void CDbfFile::insert_sorted(DbfIndexEntry entry) {
  // The order text has to be there before lower_bound compares the entry. A new "B" in record 4
  // lands ahead of the "B" of record 3, as a rebuild would place it.
  entry.order = qjdbf::key_order_text(entry.key.text());
  auto at = std::lower_bound(m_sortedIndex.begin(), m_sortedIndex.end(), entry, sorted_before);
  m_sortedIndex.insert(at, std::move(entry));
}

void CDbfFile::remove_index_entry(std::uint32_t record) {
  // By record number: with duplicate keys the first equal entry may be
  // another record's, and removing that one would hide a live record.
  if (m_nIndexKind == 2) {
    auto it = std::find_if(m_listIndex.begin(), m_listIndex.end(),
                           [&](const DbfIndexEntry& e) { return e.record == record; });
    if (it != m_listIndex.end()) m_listIndex.erase(it);
  } else if (m_nIndexKind == 1) {
    auto it = std::find_if(m_sortedIndex.begin(), m_sortedIndex.end(),
                           [&](const DbfIndexEntry& e) { return e.record == record; });
    // A record without an entry, such as one already deleted when the index was built, changes
    // nothing.
    if (it != m_sortedIndex.end()) m_sortedIndex.erase(it);
  }
}
