// Opens arbitrary bytes as a table, then walks, reads, searches, indexes and
// changes it. Any crash, sanitizer report or hang is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dbf_file.h"
#include "message_box.h"
#include "process.h"

namespace {

// Each input replaces one per-process scratch file, which is opened read-only first and then
// exclusively for writing. Both passes share the same walk and searches; the writable one also
// changes records and the file, so it runs second, after the reader has seen the input's own
// bytes.
class Scratch {
 public:
  Scratch() : m_path("/tmp/qjdbf_fuzz_" + std::to_string(orv::process::current_process_id()) + ".dbf") {
    SetMessageSink([](const char*, UINT) {});
  }
  ~Scratch() { std::remove(m_path.c_str()); }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

void exercise(CDbfFile& table, bool writable) {
  const unsigned long count = table.GetTotalRecordNum(FALSE);
  const int fields = table.GetFieldNum();
  // Kept outside the record loop, so each field's variant still holds the previous record's value
  // when it is reused.
  std::vector<_variant_t> kept(static_cast<std::size_t>(fields));
  table.GoTop();
  for (unsigned long r = 0; r < count && r < 64; ++r) {
    unsigned char* bytes = table.GetCurrentRecValue();
    for (int f = 0; f < fields; ++f) {
      _variant_t value = table.GetFieldValue(f);
      // The form that reuses a value must read what the by-value form reads.
      table.GetFieldValue(f, kept[static_cast<std::size_t>(f)]);
      // A NaN is unequal even to itself, so a double that fails its own comparison is excused; any
      // other mismatch aborts.
      if (!(kept[static_cast<std::size_t>(f)] == value) && !(value.vt == VT_R8 && value.double_value() != value.double_value()))
        std::abort();
      if (bytes) table.GetFieldValueFromByte(f, bytes);
      if (writable && r == 0) table.Replace(f, value);
    }
    table.GetRecordStatus();
    table.Skip(1);
  }
  table.GoBottom();
  table.GetCurrentRecNum();
  // Lands mid-table: 10 records give 6, while an empty table gives 1, past its end.
  table.GoTo(count / 2 + 1);
  for (int f = 0; f < fields && f < 4; ++f) {
    _variant_t key = table.GetFieldValue(f);
    table.GoTop();
    table.LocaForEqual(f, key);
    if (table.CreatePtrIndex(f)) table.Find(key);
    table.CreateIndex(f);
    table.Find(key);
    table.LocaForEqual(f, key);
  }
  table.LocaForDeleted();
  if (!writable) return;
  table.GoTo(1);
  table.DeleteRecord();
  table.RecaAll();
  table.DeleteRecord();
  table.AppendBlankRecord(2);
  table.UnLock();
  table.Pack();
  table.GoTop();
  table.GetFieldValue(0);
  table.Zip();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch scratch;
  // Mode "wb" truncates, so nothing of a longer earlier input or of the writer's changes remains.
  if (FILE* out = std::fopen(scratch.path().c_str(), "wb")) {
    std::fwrite(data, 1, size, out);
    std::fclose(out);
  } else {
    return 0;
  }
  try {
    CDbfFile reader;
    if (reader.Open(scratch.path().c_str(), CFile::modeRead | CFile::shareDenyNone)) exercise(reader, false);
    // The reader stays in scope until the try block ends, so it must let go of the file before the
    // exclusive open.
    reader.Close();
    CDbfFile writer;
    if (writer.Open(scratch.path().c_str(), CFile::modeReadWrite | CFile::shareExclusive)) exercise(writer, true);
  } catch (const CFileException&) {
    // Refused seeks, writes and locks are reported this way by design.
  }
  return 0;
}
