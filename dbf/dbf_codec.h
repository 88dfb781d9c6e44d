// Internal. Field bytes to values and back, by field type; the date-time
// conversion; the key text used to order a sorted index. Stateless helpers,
// safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dbf_format.h"
#include "variant.h"

namespace qjdbf {

// The width a binary type is read and written at, or 0 for text-like types.
// A field of a binary type whose length differs is treated as text.
int fixed_width(char type);

// The value of a field from its bytes; `available` may be short at the end of
// a file, and a binary field that is short reads as an empty value.
_variant_t decode_field(const FieldStruct& field, const std::uint8_t* bytes, std::size_t available);
// The same into `out`, reusing its text buffer: decode_field_into, in dbf_decode.h.

// Encodes into `out` (field length bytes). False, leaving `out` untouched,
// when the value can't be converted to the field's type, for N and F when its
// formatted text is wider than the field, and for D when the text is neither
// blank nor a calendar date YYYYMMDD. Text is cut at a GBK character boundary.
bool encode_field(const FieldStruct& field, const _variant_t& value, std::uint8_t* out);

// The field's bytes in a blank record.
void fill_blank(const FieldStruct& field, std::uint8_t* out);

// Days before 30 December 1899 count back from it while the time of day
// counts forward, as OLE dates do (-1.25 is 29 December 1899, 06:00).
double ole_date_from(const CDateTime& stamp);
// To the nearest millisecond. False when the date's day number does not fit.
bool datetime_from_ole(double ole_date, CDateTime& out);

// Text of the ANSI code page (GBK) as UTF-16 code units, for key order. Bytes
// that are not valid GBK stand for themselves.
std::u16string key_order_text(std::string_view text);

// The longest start of `text` of at most `limit` bytes that ends at a GBK
// (GB18030) character boundary.
std::size_t gbk_prefix_length(std::string_view text, std::size_t limit);

// A D field's text: 8 digits of a date of the Gregorian calendar, year 1 to 9999.
bool valid_date_text(std::string_view text);

}  // namespace qjdbf
