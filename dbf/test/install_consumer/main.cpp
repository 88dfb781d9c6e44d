// Built against the installed headers and shared libraries alone: writes a
// table, reads it back, and sees the library's messages through a sink set
// here (one sink object across both libraries).
#include <cstdio>
#include <cstring>
#include <string>

#include "dbf_file.h"
#include "message_box.h"
#include "zk_object.h"

namespace {

FieldStruct field(const char* name, char type, int length, int decimals) {
  FieldStruct f{};
  // The last byte is never written and f starts zeroed, so even a name cut to fit stays
  // terminated.
  std::strncpy(f.name, name, sizeof f.name - 1);
  f.type = type;
  f.length = static_cast<std::uint8_t>(length);
  f.decimals = static_cast<std::uint8_t>(decimals);
  return f;
}

// Hands the code back so that main can report and leave in one statement; the distinct codes tell
// which step failed.
int fail(int code, const char* what) {
  std::fprintf(stderr, "consumer: %s\n", what);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail(1, "usage: consumer SCRATCH_DIR");
  const std::string path = std::string(argv[1]) + "/consumer.dbf";

  const FieldStruct fields[] = {field("CODE", 'C', 6, 0), field("QTY", 'N', 8, 2)};
  {
    // This scope ends the writing object. The checks below use a second one, so what they see was
    // read from the file and not left over in memory.
    CDbfFile table;
    if (!table.CreateDbfFile(path.c_str(), fields, 2, 0, kDbfDBase3, FALSE)) return fail(2, "create");
    if (!table.AppendBlankRecord(1)) return fail(3, "append");
    table.UnLock();
    // 1L picks the field by its zero-based number, here QTY. 12.5 fits two decimals and is exact
    // in binary, so it can be compared with != later.
    if (!table.Replace("CODE", _variant_t("510050")) || !table.Replace(1L, _variant_t(12.5))) return fail(4, "replace");
    table.Close();
  }
  CDbfFile table;
  if (!table.Open(path.c_str(), CFile::modeRead | CFile::shareDenyNone)) return fail(5, "open");
  if (table.GetTotalRecordNum(TRUE) != 1 || table.GetFieldNum() != 2) return fail(6, "record and field count");
  table.GoTo(1);
  // The text fills all six characters of CODE; a shorter one would come back padded with spaces
  // and not compare equal.
  if (table.GetFieldValue("CODE").text() != "510050") return fail(7, "text field");
  const _variant_t qty = table.GetFieldValue(1L);
  if (qty.vt != VT_R8 || qty.double_value() != 12.5) return fail(8, "number field");

  std::string seen;
  MessageSink old = SetMessageSink([&seen](const char* text, UINT) { seen = text; });
  // The order matters: the refused name has to send its message before seen is tested.
  if (table.IsDbfFile("data.txt") || seen.empty()) return fail(9, "message sink");
  SetMessageSink(std::move(old));

  if (ZkObject::GetStrFrom("a,b,c", 1, ',') != "b") return fail(10, "ZkObject");
  std::puts("ok");
  return 0;
}
