/*
 * Maps desktop-style paths onto the Linux file system and answers small questions about the
 * results. resolve_path normalises the separators first, then walks the components from left to
 * right and asks match_entry for the spelling on disk at each level, so a later component is
 * looked up inside the directory already matched. Nothing is kept between calls; a result reflects
 * the file system at the moment of the call.
 */
#include "desk_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "gbk.h"

namespace orv::desk {
namespace {

// A lead byte and its trail are copied as a pair, so 0x95 0x5C stays as it is while a lone 0x5C
// becomes '/'. A lead byte at the very end has no partner and is treated as a single byte.
std::string to_slashes(const std::string& p) {
  std::string out;
  out.reserve(p.size());
  for (size_t i = 0; i < p.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (gbk_lead(c) && i + 1 < p.size()) {
      out += p[i];
      out += p[++i];
      continue;
    }
    out += c == '\\' ? '/' : p[i];
  }
  return out;
}

bool iequal(const std::string& a, const char* b) {
  size_t n = a.size();
  size_t i = 0;
  for (; i < n && b[i]; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return i == n && b[i] == 0;
}

// The entry of dir that matches name without regard to case; name itself
// when it exists as given or nothing matches.
std::string match_entry(const std::string& dir, const std::string& name) {
  if (name == "." || name == "..") return name;
  std::string exact = (dir.empty() ? std::string() : dir + "/") + name;
  struct stat st;
  // An exact spelling wins over entries that differ only in case and saves the scan. lstat counts
  // a symbolic link as present even when its target is gone.
  if (::lstat(exact.c_str(), &st) == 0) return name;
  DIR* d = ::opendir(dir.empty() ? "/" : dir.c_str());
  if (!d) return name;
  std::string found = name;
  // When several entries differ only in case, the first one readdir returns is taken.
  while (dirent* e = ::readdir(d)) {
    if (iequal(name, e->d_name)) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

}  // namespace

std::string resolve_path(const std::string& base, const std::string& desk_path) {
  std::string p = to_slashes(desk_path);
  if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')))
    p = p.substr(2);
  std::string out;
  size_t pos = 0;
  if (!p.empty() && p[0] == '/') {
    out = "";  // root
    pos = 1;
  } else {
    out = base.empty() ? std::string(".") : base;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
  }
  // For "jy/" the last pass starts at the end of the text, finds an empty component and skips it,
  // so a trailing slash vanishes.
  while (pos <= p.size()) {
    size_t slash = p.find('/', pos);
    if (slash == std::string::npos) slash = p.size();
    std::string comp = p.substr(pos, slash - pos);
    pos = slash + 1;
    if (comp.empty() || comp == ".") continue;
    std::string dir = out.empty() ? "/" : out;
    comp = match_entry(out.empty() ? "/" : out, comp);
    out = (dir == "/" ? std::string("/") : dir + "/") + comp;
  }
  if (out.empty()) out = "/";
  return out;
}

bool path_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool make_directory(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  // EEXIST is also reported for a plain file of that name, hence the second check.
  return errno == EEXIST && is_directory(path);
}

long long file_size(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

std::string desk_dirname(const std::string& desk_path) {
  size_t cut = std::string::npos;
  for (size_t i = 0; i < desk_path.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(desk_path[i]);
    if (gbk_lead(c) && i + 1 < desk_path.size()) {
      ++i;
      continue;
    }
    if (c == '\\' || c == '/') cut = i;
  }
  return cut == std::string::npos ? std::string() : desk_path.substr(0, cut);
}

std::string replace_date_placeholder(const std::string& text, const std::string& ymd) {
  size_t at = text.find("YYYYMMDD");
  if (at == std::string::npos || at == 0) return text;
  std::string out = text;
  out.replace(at, 8, ymd);
  return out;
}

}  // namespace orv::desk
