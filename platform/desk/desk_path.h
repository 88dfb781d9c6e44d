// Public. The desk's paths. Settings and code name files the desktop way
// (".\LOG\WT_20230908.LOG", "D:\wb\wt.log"); here:
// - backslashes become '/' (a GBK trail byte that happens to be 0x5C is kept);
// - a drive prefix "X:" is dropped, leaving an absolute path;
// - a relative path is taken from the desk's base directory;
// - every existing component is matched without regard to ASCII case, so
//   ".\LOG" and ".\log" are one folder and "WT.LOG" finds "wt.log". A missing
//   component keeps the spelling it was given.
// Thread contract: every function may be called from any thread.
#pragma once

#include <string>

namespace orv::desk {

// The Linux path of a desk path, resolved against base (a directory).
std::string resolve_path(const std::string& base, const std::string& desk_path);

bool path_exists(const std::string& path);
bool is_directory(const std::string& path);
// Creates one directory level; true when it exists afterwards.
bool make_directory(const std::string& path);
// Size in bytes, or -1 when missing.
long long file_size(const std::string& path);

// The directory part of a desk path: the text before its last backslash (or
// slash); empty when it has none.
std::string desk_dirname(const std::string& desk_path);

// Replaces "YYYYMMDD" by ymd when it occurs after the first character; a path
// that begins with it keeps it.
std::string replace_date_placeholder(const std::string& text, const std::string& ymd);

}  // namespace orv::desk
