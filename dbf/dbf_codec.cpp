/*
 * Turns the bytes of a table field into a value and a value back into field bytes. encode_field
 * picks a case by field type, converts the value first and writes the output only once nothing can
 * fail any more, so a refused value leaves the record as it was. Date-times pass through a pair of
 * Julian day and milliseconds, with datetime_from_ole and ole_date_from as the two directions.
 * Text goes through gbk_prefix_length for the cut, while key_order_text gives the form in which
 * keys compare. The one state kept between calls is a converter handle per thread.
 */
#include "dbf_codec.h"
#include "dbf_decode.h"

#include <iconv.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace qjdbf {

namespace {

template <typename T>
T load(const std::uint8_t* bytes) {
  // Fields start at any offset in a record, so the bytes are copied rather than read through a
  // cast pointer, which could be misaligned. The host's byte order applies.
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

template <typename T>
void store(std::uint8_t* out, T value) {
  std::memcpy(out, &value, sizeof value);
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// 1e22 is the largest power of ten a double holds exactly, so dividing by an entry rounds just
// once.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

bool binary_type(char type) { return fixed_width(type) != 0; }

}  // namespace

// Leading blanks skipped, the longest number that follows taken, 0 without one.
double leading_number(const char* text, std::size_t size) {
  const char* p = text;
  const char* const end = text + size;
  // Numbers stand right-aligned behind blanks: skip those eight at a time.
  for (; end - p >= 8; p += 8) {
    // A blank becomes a zero byte under the XOR, so on a little-endian host the trailing zero bits
    // count the leading blanks. For "  -12.50" the third byte is 0x2D ^ 0x20 = 0x0D, giving 16
    // zero bits and a step of 16 / 8 = 2.
    const std::uint64_t other = load<std::uint64_t>(reinterpret_cast<const std::uint8_t*>(p)) ^ 0x2020202020202020ull;
    if (other != 0) {
      p += std::countr_zero(other) / 8;
      break;
    }
  }
  while (p < end && is_space(*p)) ++p;
  // std::from_chars takes no plus sign, so it is skipped before the start is noted; "+-3"
  // therefore reads as -3.
  if (p < end && *p == '+') ++p;
  const char* const number = p;
  // The numbers tables hold: digits with a point, at most 19 of them. Their
  // digits make an exact integer below 2^53 and the power of ten is exact,
  // so one division gives the correctly rounded value that std::from_chars
  // gives too; anything else (an exponent, more digits) goes to from_chars.
  const bool negative = p < end && *p == '-';
  if (negative) ++p;
  std::uint64_t digits = 0;
  const char* q = p;
  for (; q < end; ++q) {
    // Unsigned arithmetic wraps characters below '0' to huge values, so one comparison rejects
    // both sides of the digit range.
    const unsigned d = static_cast<unsigned char>(*q) - unsigned{'0'};
    if (d > 9) break;
    // This may wrap from the 20th digit on; the count test below discards such a result.
    digits = digits * 10 + d;
  }
  std::ptrdiff_t count = q - p, decimals = 0;
  if (q < end && *q == '.') {
    const char* const fraction = ++q;
    for (; q < end; ++q) {
      const unsigned d = static_cast<unsigned char>(*q) - unsigned{'0'};
      if (d > 9) break;
      digits = digits * 10 + d;
    }
    decimals = q - fraction;
    count += decimals;
  }
  // Leading zeros count as digits too. The limit of 19 keeps the sum within 64 bits and the
  // decimals within the table. "." has a count of 0 and falls through to from_chars, which finds
  // no number.
  if (count > 0 && count < 20 && digits <= (std::uint64_t{1} << 53) && (q == end || (*q != 'e' && *q != 'E'))) {
    const double value = static_cast<double>(digits) / kPowersOfTen[decimals];
    return negative ? -value : value;
  }
  double value = 0;
  auto [last, ec] = std::from_chars(number, end, value);
  // from_chars accepts "inf" and "nan", hence the test for a finite value; "1e400" fails as out of
  // range and also gives 0.
  if (ec != std::errc() || !std::isfinite(value)) return 0.0;
  return value;
}

int fixed_width(char type) {
  switch (type) {
    case 'I': return 4;
    case 'B':
    case 'Y':
    case 'T': return 8;
    case 'L': return 1;
    default: return 0;
  }
}

_variant_t decode_field(const FieldStruct& field, const std::uint8_t* bytes, std::size_t available) {
  _variant_t value;
  decode_field_into(field, bytes, available, value);
  return value;
}

bool encode_field(const FieldStruct& field, const _variant_t& value, std::uint8_t* out) {
  const std::size_t length = field.length;
  char type = field.type;
  if (binary_type(type) && fixed_width(type) != static_cast<int>(length)) type = 'C';
  switch (type) {
    case 'T': {
      auto date = value.converted(VT_DATE);
      CDateTime stamp{};
      if (!date || !datetime_from_ole(date->double_value(), stamp)) return false;
      store(out, stamp.day);
      store(out + 4, stamp.milliseconds);
      return true;
    }
    case 'I': {
      auto v = value.converted(VT_I4);
      if (!v) return false;
      store(out, static_cast<std::int32_t>(v->int_value()));
      return true;
    }
    case 'B': {
      auto v = value.converted(VT_R8);
      if (!v) return false;
      store(out, v->double_value());
      return true;
    }
    case 'Y': {
      auto v = value.converted(VT_CY);
      if (!v) return false;
      store(out, v->int_value());
      return true;
    }
    case 'L': {
      auto v = value.converted(VT_BOOL);
      if (!v) return false;
      out[0] = v->bool_value() ? 'T' : 'F';
      return true;
    }
    case 'N':
    case 'F': {
      auto v = value.converted(VT_R8);
      if (!v || !std::isfinite(v->double_value())) return false;
      char format[32];
      // Length 6 with 2 decimals gives "%6.2f", which turns 3.14159 into "  3.14".
      std::snprintf(format, sizeof format, "%%%d.%df", field.length, field.decimals);
      char text[400];
      int n = std::snprintf(text, sizeof text, format, v->double_value());
      // A wider text would be cut into a different number.
      if (n < 0 || static_cast<std::size_t>(n) > length) return false;
      // The format pads to at least the field's length and wider text was refused, so n equals
      // length here. -999.99 in a 6.2 field needs 7 characters and never arrives.
      std::memcpy(out, text, length);
      return true;
    }
    default: {
      auto v = value.converted(VT_BSTR);
      if (!v) return false;
      // The view points into v, which must stay alive until the bytes are copied.
      std::string_view text = v->text();
      while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
      // Other readers take a D field as a date or fail: only a date, or blanks.
      if (type == 'D' && !text.empty() && (!valid_date_text(text) || text.size() > length)) return false;
      // A character cut in two would read back as a different one.
      text = text.substr(0, gbk_prefix_length(text, length));
      std::memcpy(out, text.data(), text.size());
      std::memset(out + text.size(), ' ', length - text.size());
      return true;
    }
  }
}

void fill_blank(const FieldStruct& field, std::uint8_t* out) {
  switch (field.type) {
    case 'C':
    case 'D':
    case 'F':
    case 'L':
    case 'N': std::memset(out, ' ', field.length); break;
    // The choice goes by type alone, so a binary field of odd length is zeroed too, although
    // encode_field treats it as text.
    default: std::memset(out, 0, field.length); break;
  }
}

double ole_date_from(const CDateTime& stamp) {
  // Widened before the subtraction, which could overflow 32 bits for a day near the lower limit.
  const double days = static_cast<double>(static_cast<std::int64_t>(stamp.day) - kOleDateEpochJulianDay);
  const double time = stamp.milliseconds / 86400000.0;
  // Two days before the epoch at 06:00 is -2 - 0.25 = -2.25; adding would give -1.75, a different
  // day and time.
  return days < 0 ? days - time : days + time;
}

bool datetime_from_ole(double ole_date, CDateTime& out) {
  // Whole days and the fraction are taken from the decimal text, so that the
  // fraction of a negative date counts forward from midnight as OLE dates do.
  if (!std::isfinite(ole_date) || std::fabs(ole_date) > 1e9) return false;
  char text[64];
  // For -1.25 the text splits into day -1 and fraction 0.25, without the sign reaching the
  // fraction. The bound of 1e9 keeps it far shorter than the buffer.
  std::snprintf(text, sizeof text, "%.10f", ole_date);
  const char* point = std::strchr(text, '.');
  if (!point) return false;
  long long days = std::strtoll(text, nullptr, 10) + kOleDateEpochJulianDay;
  if (days < INT32_MIN || days > INT32_MAX) return false;
  std::string fraction = std::string("0") + point;
  double part = std::strtod(fraction.c_str(), nullptr);
  // Nearest, not truncated: 0.1 s is 1157.4074074074 millionths of a day,
  // whose product lands a hair below the whole millisecond.
  long long milliseconds = std::llround(part * 86400000.0);
  // Rounding can reach a full day: 0.9999999999 gives 86400000, which becomes millisecond 0 of the
  // next day.
  if (milliseconds >= 86400000) {
    milliseconds -= 86400000;
    ++days;
  }
  if (days < INT32_MIN || days > INT32_MAX) return false;
  out.day = static_cast<std::int32_t>(days);
  out.milliseconds = static_cast<std::int32_t>(milliseconds);
  return true;
}

std::u16string key_order_text(std::string_view text) {
  std::u16string wide;
  wide.reserve(text.size());
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // ASCII has the same codes in GBK and UTF-16, so such keys need no converter.
  if (ascii) {
    for (char c : text) wide.push_back(static_cast<char16_t>(c));
    return wide;
  }
  struct Converter {
    // Naming the byte order keeps iconv from writing a byte order mark into the key.
    iconv_t handle = ::iconv_open("UTF-16LE", "GBK");
    ~Converter() {
      if (handle != reinterpret_cast<iconv_t>(-1)) ::iconv_close(handle);
    }
  };
  // An iconv handle carries conversion state and can't be used by two threads at once; one per
  // thread also saves opening it for each key.
  thread_local Converter converter;
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80 || converter.handle == reinterpret_cast<iconv_t>(-1) || i + 1 >= text.size()) {
      wide.push_back(c);
      ++i;
      continue;
    }
    char in[2] = {text[i], text[i + 1]};
    char16_t unit[2] = {};
    char* in_ptr = in;
    std::size_t in_left = 2;
    char* out_ptr = reinterpret_cast<char*>(unit);
    std::size_t out_left = sizeof unit;
    ::iconv(converter.handle, nullptr, nullptr, nullptr, nullptr);
    if (::iconv(converter.handle, &in_ptr, &in_left, &out_ptr, &out_left) != static_cast<std::size_t>(-1) &&
        in_left == 0) {
      std::size_t units = (sizeof unit - out_left) / 2;
      for (std::size_t u = 0; u < units; ++u) wide.push_back(unit[u]);
      i += 2;
    } else {
      wide.push_back(c);
      // Just one byte is passed over, since the next may itself begin a valid pair.
      ++i;
    }
  }
  return wide;
}

std::size_t gbk_prefix_length(std::string_view text, std::size_t limit) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  auto lead = [](unsigned char c) { return c >= 0x81 && c <= 0xFE; };
  auto digit = [](unsigned char c) { return c >= 0x30 && c <= 0x39; };
  std::size_t i = 0;
  // The walk has to begin at the start of the text: in D6 D0 both bytes lie in the lead range, so
  // a byte near the cut doesn't show where a character begins.
  while (i < text.size()) {
    std::size_t n = 1;
    if (lead(byte(i)) && i + 1 < text.size()) {
      // A second byte of 0x30 to 0x39 is below the two-byte trail range, so the two forms can't be
      // confused.
      if (digit(byte(i + 1)) && i + 3 < text.size() && lead(byte(i + 2)) && digit(byte(i + 3))) {
        n = 4;
      } else if (byte(i + 1) >= 0x40 && byte(i + 1) != 0x7F && byte(i + 1) != 0xFF) {
        n = 2;
      }
    }
    // With "ab" followed by D6 D0 and a limit of 3, i is 2 and 2 + 2 exceeds 3, so 2 is returned.
    if (i + n > limit) break;
    i += n;
  }
  return i;
}

bool valid_date_text(std::string_view text) {
  if (text.size() != 8) return false;
  int value[8];
  for (std::size_t i = 0; i < 8; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value[i] = text[i] - '0';
  }
  const int year = value[0] * 1000 + value[1] * 100 + value[2] * 10 + value[3];
  const int month = value[4] * 10 + value[5];
  const int day = value[6] * 10 + value[7];
  // The month must be checked before it indexes kDays.
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // 20240229 passes with 28 + 1 days and 20230229 fails; 1900 is no leap year, 2000 is.
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

}  // namespace qjdbf
