// Public. Profile (INI) files with the semantics of the desktop platform's
// private-profile functions, which the desk's settings and the outside tools
// that share its files rely on:
// - section and key names match without regard to (ASCII) case;
// - values are trimmed, and one pair of surrounding quotes is removed;
// - lines starting with ';' are comments;
// - the integer reader parses a leading signed decimal ("12abc" is 12,
//   "abc" is 0) and gives the default only for a missing or empty value;
// - a write creates the file and the section as needed and changes only the
//   written key's line; every other byte of the file stays as it was;
// - text is 8-bit (GBK) and passed through unchanged; new lines end in CR LF.
// The file is read at each call (no cache), so another process's change is
// seen at the next read. Only a regular file of at most kMaxProfileBytes is
// read: anything else (a FIFO, a device, a link to one, a larger file) is
// read as a missing file, so its keys give their defaults, and is never
// written; profile_file_problem says why.
//
// Paths are taken as given (already resolved; see desk_path.h).
// Thread contract: every function may be called from any thread; writes in
// one process are serialised.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace orv::desk {

// A settings file is a few kilobytes; 1 MiB is far beyond any real one.
constexpr std::size_t kMaxProfileBytes = 1 << 20;

// The value of [section] key, or nothing when the file, section or key is
// missing. The whole value, however long.
std::optional<std::string> profile_get(const std::string& file, const char* section, const char* key);

int profile_int(const std::string& file, const char* section, const char* key, int default_value);

// The value, or the default (trimmed of trailing blanks) when missing; cut to
// max_chars characters when max_chars >= 0. A cut never splits a GBK
// character.
std::string profile_string(const std::string& file, const char* section, const char* key,
                           const char* default_value, int max_chars = -1);

// Writes [section] key=value; a null value removes the key. False when the
// file can't be written, exists but can't be read, or when the section, key or
// value holds a line break (nothing is written then).
bool profile_write(const std::string& file, const char* section, const char* key, const char* value);

// Why file cannot be read as a profile file ("" when it can, or is missing).
std::string profile_file_problem(const std::string& file);

// Leading signed decimal of text, as the integer reader parses it.
int profile_parse_int(const std::string& text);

}  // namespace orv::desk
