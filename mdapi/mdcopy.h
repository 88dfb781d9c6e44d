// Internal. The generated member-by-name copies between the public records
// and the wire records, in this library's namespace.
// Thread contract: pure functions.
#pragma once

#include <cstddef>
#include <cstring>

#include "jq_common_records.h"
#include "jq_md_records.h"
#include "jq_trader_records.h"  // the generated copies cover every public record
#include "qvex_records.h"

namespace KIRVJQAPI {

// Text up to its NUL (or the source's end), cut to fit, always terminated;
// the target's bytes behind the NUL are zeroed.
inline void jq_copy_text(char* dst, std::size_t dst_size, const char* src, std::size_t src_size) {
  std::size_t n = ::strnlen(src, src_size);
  if (n >= dst_size) n = dst_size - 1;
  std::memcpy(dst, src, n);
  std::memset(dst + n, 0, dst_size - n);
}

#include "jq_api_copy.inc"

}  // namespace KIRVJQAPI
