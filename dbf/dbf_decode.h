// Internal. Field bytes to a value, inline so that a scan's field reads
// compile into the cursor's code. Stateless, safe from any thread.
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>

#include "dbf_codec.h"

namespace qjdbf {

// Leading blanks skipped, the longest number that follows taken, 0 without one.
double leading_number(const char* text, std::size_t size);

namespace detail {
template <typename T>
T load_as(const std::uint8_t* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}
}  // namespace detail

inline void decode_field_into(const FieldStruct& field, const std::uint8_t* bytes, std::size_t available, _variant_t& out) {
  // One switch on the type; a binary type at another width reads as text.
  const std::size_t length = field.length;
  const std::size_t have = available < length ? available : length;
  const char* text = reinterpret_cast<const char*>(bytes);
  switch (field.type) {
    case 'N':
    case 'F': return out.assign_double(leading_number(text, have));
    case 'C':
    case 'D': return out.assign_text(text, have);
    case 'L':
      if (length != 1) break;
      return out.assign_bool(have >= 1 && text[0] == 'T');
    case 'I':
      if (length != 4) break;
      if (have < 4) return out.clear();
      return out.assign_int(detail::load_as<std::int32_t>(bytes));
    case 'B':
      if (length != 8) break;
      if (have < 8) return out.clear();
      return out.assign_double(detail::load_as<double>(bytes));
    case 'Y':
      if (length != 8) break;
      if (have < 8) return out.clear();
      return out.assign_cy(CY{detail::load_as<std::int64_t>(bytes)});
    case 'T':
      if (length != 8) break;
      if (have < 8) return out.clear();
      return out.assign_double(ole_date_from(CDateTime{detail::load_as<std::int32_t>(bytes), detail::load_as<std::int32_t>(bytes + 4)}));
    case 'G':
    case 'M': {
      if (length == 4) {
        if (have < 4) return out.clear();
        return out.assign_int(detail::load_as<std::int32_t>(bytes));
      }
      // dBASE III keeps the block number as ten ASCII digits; one past the
      // range of a block number is no block number.
      const double block = leading_number(text, have);
      if (!(block >= INT32_MIN && block <= INT32_MAX)) return out.clear();
      return out.assign_int(static_cast<std::int32_t>(block));
    }
    default: break;
  }
  out.assign_text(text, have);
}

}  // namespace qjdbf
