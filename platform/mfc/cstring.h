// Public. CString: an 8-bit byte string (ANSI / GBK text, or raw bytes with
// embedded NULs) with the small part of the class library's interface that
// our libraries use. Value type: one object per thread, copies are independent.
#pragma once

#include <string>
#include <string_view>

class CString {
 public:
  CString() = default;
  CString(const char* text) : m_text(text ? text : "") {}  // NOLINT: implicit like the original
  CString(const char* bytes, int length) : m_text(bytes, length > 0 ? static_cast<size_t>(length) : 0) {}
  CString(std::string text) : m_text(std::move(text)) {}  // NOLINT
  CString(std::string_view text) : m_text(text) {}        // NOLINT
  CString(char ch, int repeat) : m_text(repeat > 0 ? static_cast<size_t>(repeat) : 0, ch) {}

  int GetLength() const { return static_cast<int>(m_text.size()); }
  bool IsEmpty() const { return m_text.empty(); }
  void Empty() { m_text.clear(); }
  const char* GetString() const { return m_text.c_str(); }
  operator const char*() const { return m_text.c_str(); }  // NOLINT: as the original
  char GetAt(int i) const { return m_text.at(static_cast<size_t>(i)); }
  const std::string& str() const { return m_text; }
  std::string_view view() const { return m_text; }

  CString Mid(int first, int count = -1) const;
  CString Left(int count) const { return Mid(0, count); }
  CString Right(int count) const;
  // -1 when absent, as the original.
  int Find(char ch, int start = 0) const;
  int Find(const char* sub, int start = 0) const;

  CString& MakeUpper();
  CString& MakeReverse();
  // Blank, tab, LF, VT, FF and CR count as white space.
  CString& Trim();
  CString& TrimLeft();
  CString& TrimRight();

  // printf-style; the result replaces the contents.
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

  CString& operator+=(const CString& other) { m_text += other.m_text; return *this; }
  CString& operator+=(char ch) { m_text += ch; return *this; }
  friend CString operator+(CString a, const CString& b) { return a += b; }
  friend bool operator==(const CString& a, const CString& b) { return a.m_text == b.m_text; }
  friend bool operator==(const CString& a, const char* b) { return a.m_text == (b ? b : ""); }
  friend auto operator<=>(const CString& a, const CString& b) { return a.m_text <=> b.m_text; }

 private:
  std::string m_text;
};
