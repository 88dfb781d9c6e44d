#include "profile.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "gbk.h"
#include "text_file.h"

namespace orv::desk {
namespace {

std::mutex g_write_mutex;

// False when the file is missing or can't be read whole; missing tells the
// two apart. Only a regular file within the cap is read.
bool read_file(const std::string& path, std::string& out, bool* missing = nullptr, std::string* why = nullptr) {
  std::string error;
  const FileRead r = ReadRegularFile(path, kMaxProfileBytes, out, error);
  if (missing) *missing = r == FileRead::Missing;
  if (why) *why = error;
  return r == FileRead::Read;
}

bool one_line(const char* text) { return !text || std::strpbrk(text, "\r\n") == nullptr; }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// One line of the file: its bytes without the line end, and where it starts.
struct Line {
  size_t begin;
  size_t end;   // end of the text, before CR/LF
  size_t next;  // start of the next line
};

std::vector<Line> split_lines(const std::string& text) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t next = nl == std::string::npos ? text.size() : nl + 1;
    size_t end = nl == std::string::npos ? text.size() : nl;
    if (end > pos && text[end - 1] == '\r') --end;
    lines.push_back({pos, end, next});
    pos = next;
  }
  return lines;
}

// Section name of a "[name]" line, or nothing.
std::optional<std::string> section_of(std::string_view line) {
  std::string t = trim(line);
  if (t.size() < 2 || t.front() != '[') return std::nullopt;
  size_t close = t.find(']');
  if (close == std::string::npos) return std::nullopt;
  return trim(std::string_view(t).substr(1, close - 1));
}

// Key and raw value of a "key=value" line, or nothing.
bool key_of(std::string_view line, std::string& key, std::string& value) {
  std::string t = trim(line);
  if (t.empty() || t[0] == ';') return false;
  size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  key = trim(std::string_view(t).substr(0, eq));
  value = trim(std::string_view(t).substr(eq + 1));
  return true;
}

std::string unquote(std::string v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

std::string cut(std::string s, int max_chars) {
  if (max_chars < 0 || s.size() <= static_cast<size_t>(max_chars)) return s;
  size_t n = 0;
  size_t limit = static_cast<size_t>(max_chars);
  while (n < limit) {
    size_t step = gbk_lead(static_cast<unsigned char>(s[n])) && n + 1 < s.size() ? 2 : 1;
    if (n + step > limit) break;
    n += step;
  }
  s.resize(n);
  return s;
}

}  // namespace

int profile_parse_int(const std::string& text) {
  std::string t = trim(text);
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
  long long v = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
    v = v * 10 + (t[i++] - '0');
    if (v > 0xFFFFFFFFLL) v = 0xFFFFFFFFLL;  // saturate, then wrap as a 32-bit value
  }
  if (negative) v = -v;
  return static_cast<int>(static_cast<unsigned int>(v));
}

std::optional<std::string> profile_get(const std::string& file, const char* section, const char* key) {
  std::string text;
  if (!read_file(file, text)) return std::nullopt;
  bool in_section = false;
  for (const Line& l : split_lines(text)) {
    std::string_view line(text.data() + l.begin, l.end - l.begin);
    if (auto s = section_of(line)) {
      in_section = iequal(*s, section);
      continue;
    }
    if (!in_section) continue;
    std::string k, v;
    if (key_of(line, k, v) && iequal(k, key)) return unquote(v);
  }
  return std::nullopt;
}

std::string profile_file_problem(const std::string& file) {
  std::string text, why;
  read_file(file, text, nullptr, &why);
  return why;
}

int profile_int(const std::string& file, const char* section, const char* key, int default_value) {
  auto v = profile_get(file, section, key);
  if (!v || v->empty()) return default_value;
  return profile_parse_int(*v);
}

std::string profile_string(const std::string& file, const char* section, const char* key,
                           const char* default_value, int max_chars) {
  auto v = profile_get(file, section, key);
  std::string out;
  if (v) {
    out = *v;
  } else {
    out = default_value ? default_value : "";
    while (!out.empty() && out.back() == ' ') out.pop_back();
  }
  return cut(std::move(out), max_chars);
}

bool profile_write(const std::string& file, const char* section, const char* key, const char* value) {
  // A line break would end the line and start keys or sections of its own.
  if (!one_line(section) || !one_line(key) || !one_line(value)) return false;
  std::lock_guard<std::mutex> lock(g_write_mutex);
  std::string text;
  bool missing = false;
  // A file that exists but can't be read is not rewritten from nothing: that
  // would drop every other setting in it.
  if (!read_file(file, text, &missing) && !missing) return false;
  std::vector<Line> lines = split_lines(text);
  // Line end of the file as it stands; CR LF for a new file.
  std::string eol = "\r\n";
  if (!lines.empty() && lines[0].next > lines[0].end && text[lines[0].end] == '\n') eol = "\n";

  std::string new_line = value ? std::string(key) + "=" + value + eol : std::string();
  bool in_section = false;
  bool found_section = false;
  size_t insert_at = std::string::npos;  // after the section's last key or header
  std::string out;
  bool done = false;
  for (size_t i = 0; i < lines.size() && !done; ++i) {
    const Line& l = lines[i];
    std::string_view line(text.data() + l.begin, l.end - l.begin);
    if (auto s = section_of(line)) {
      if (in_section) break;  // end of our section: insert before this header
      in_section = iequal(*s, section);
      if (in_section) {
        found_section = true;
        insert_at = l.next;
      }
      continue;
    }
    if (!in_section) continue;
    std::string k, v;
    if (key_of(line, k, v)) {
      if (iequal(k, key)) {
        out = text.substr(0, l.begin) + new_line + text.substr(l.next);
        done = true;
        break;
      }
      insert_at = l.next;
    }
  }
  if (!done) {
    if (!value) return true;  // nothing to remove
    if (found_section) {
      std::string before = text.substr(0, insert_at);
      if (!before.empty() && before.back() != '\n') before += eol;
      out = before + new_line + text.substr(insert_at);
    } else {
      out = text;
      if (!out.empty() && out.back() != '\n') out += eol;
      out += "[" + std::string(section) + "]" + eol + new_line;
    }
  }
  // One whole file or the other after a crash or a full disk; the old mode kept.
  std::string error;
  return ReplaceFileWhole(file, out, true, error);
}

}  // namespace orv::desk
