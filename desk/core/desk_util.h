// Internal. Small text helpers of the desk core.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace orv::desk {

// printf into a std::string. Formats are always literals of ours.
std::string strf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Copies text into a char[N] field, cut to N-1 bytes, NUL-terminated.
template <size_t N>
void set_field(char (&field)[N], const std::string& text) {
  size_t n = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(field, text.data(), n);
  field[n] = 0;
}
template <size_t N>
void set_field(char (&field)[N], const char* text) {
  set_field(field, std::string(text ? text : ""));
}
// A char[N] field as text, up to its NUL (or N bytes when it has none).
template <size_t N>
std::string field(const char (&f)[N]) {
  return std::string(f, strnlen(f, N));
}

// A one-character field as text: empty while it is unset (NUL), so that a
// formatted line never carries a NUL byte.
inline std::string field(char c) { return c ? std::string(1, c) : std::string(); }

std::string trim(const std::string& s);

}  // namespace orv::desk
