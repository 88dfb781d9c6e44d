// Test kit, public to the kits' readers of the text tables a person edits
// (the investors file, the quote book, the fee table).
//
// Thread contract: plain functions.
#pragma once

#include <filesystem>
#include <fstream>
#include <istream>
#include <string>
#include <system_error>

namespace KirvTest {

// Opens path to read a table a line at a time. False, with error naming it,
// for a folder (a stream opens one and reads no line, which would pass for
// an empty table) and for a file that cannot be opened.
inline bool open_table(const std::string& path, std::ifstream& in, std::string& error) {
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    error = path + " is a folder, not a file";
    return false;
  }
  in.open(path);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  return true;
}

// The next line of a table, without its line end (LF or CR LF) and, on the
// first line, without the UTF-8 byte-order mark that editors may save there
// (it would pass for part of the first word). False at the end.
inline bool next_table_line(std::istream& in, std::string& line, int number) {
  if (!std::getline(in, line)) return false;
  if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

}  // namespace KirvTest
