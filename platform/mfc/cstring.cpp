/*
 * Implements the longer string operations on top of std::string. Mid, Right and Find take
 * out-of-range arguments without throwing; the trimming and case methods change the text in place
 * and return the object for chaining.
 */
#include "cstring.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace {
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
}  // namespace

// A negative count means the rest of the text.
CString CString::Mid(int first, int count) const {
  if (first < 0) first = 0;
  if (static_cast<size_t>(first) >= m_text.size() || count == 0) return {};
  size_t n = count < 0 ? std::string::npos : static_cast<size_t>(count);
  return CString(m_text.substr(static_cast<size_t>(first), n));
}

CString CString::Right(int count) const {
  if (count <= 0) return {};
  size_t n = std::min(m_text.size(), static_cast<size_t>(count));
  return CString(m_text.substr(m_text.size() - n));
}

int CString::Find(char ch, int start) const {
  if (start < 0) start = 0;
  size_t at = m_text.find(ch, static_cast<size_t>(start));
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

// A null sub is searched as "", which is found at start if that lies within the text.
int CString::Find(const char* sub, int start) const {
  if (start < 0) start = 0;
  size_t at = m_text.find(sub ? sub : "", static_cast<size_t>(start));
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

CString& CString::MakeUpper() {
  for (char& c : m_text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return *this;
}

CString& CString::MakeReverse() {
  std::reverse(m_text.begin(), m_text.end());
  return *this;
}

CString& CString::TrimLeft() {
  size_t i = 0;
  while (i < m_text.size() && is_space(m_text[i])) ++i;
  m_text.erase(0, i);
  return *this;
}

CString& CString::TrimRight() {
  size_t n = m_text.size();
  while (n > 0 && is_space(m_text[n - 1])) --n;
  m_text.resize(n);
  return *this;
}

CString& CString::Trim() { return TrimRight().TrimLeft(); }

void CString::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass uses up args, so the second pass needs its own copy.
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    m_text.clear();
    return;
  }
  // Built apart from m_text, so arguments may point into this string's own text. The extra byte
  // holds the terminating NUL.
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, again);
  va_end(again);
  out.resize(static_cast<size_t>(n));
  m_text = std::move(out);
}
