// Public. Bounded reading of the fixed char-array members of protocol records.
//
// A char array received from a peer is not guaranteed to hold its NUL: read it
// only through these helpers, which never look past the array.
//
// Thread contract: pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace KirvBase {

// The text of a char-array member: up to its first NUL, or the whole array.
template <std::size_t N>
std::string_view text_of(const char (&member)[N]) noexcept {
  return {member, ::strnlen(member, N)};
}

// Copies text into a fixed array, cut to fit, always NUL-terminated. Returns
// the number of characters copied.
template <std::size_t N>
std::size_t copy_text(char (&target)[N], std::string_view text) noexcept {
  static_assert(N > 0);
  const std::size_t length = text.size() < N ? text.size() : N - 1;
  if (length != 0) std::memcpy(target, text.data(), length);
  target[length] = '\0';
  return length;
}

// Member to member, possibly of different sizes (a received record into the
// public record handed to a caller).
template <std::size_t N, std::size_t M>
std::size_t copy_text(char (&target)[N], const char (&source)[M]) noexcept {
  return copy_text(target, text_of(source));
}

}  // namespace KirvBase
