// Internal. Bounded text copies into fixed-size record members, shared by the
// trader API and the market-data API (one definition for both).
// Thread contract: pure functions.
#pragma once

#include <cstddef>
#include <cstring>

namespace KIRVJQAPI {

// Copies text of at most dst_size - 1 characters and a NUL; reads src only
// within src_size bytes, so a text without its NUL is cut, never overrun.
inline void jq_copy_text(char* dst, std::size_t dst_size, const char* src, std::size_t src_size) {
  if (dst_size == 0) return;
  std::size_t n = 0;
  const std::size_t limit = dst_size - 1 < src_size ? dst_size - 1 : src_size;
  while (n < limit && src[n] != '\0') ++n;
  if (n != 0) std::memcpy(dst, src, n);  // src may be null when src_size is 0
  std::memset(dst + n, 0, dst_size - n);
}

template <std::size_t N>
inline void jq_set_text(char (&dst)[N], const char* text) {
  jq_copy_text(dst, N, text, text == nullptr ? 0 : std::strlen(text));
}

}  // namespace KIRVJQAPI
