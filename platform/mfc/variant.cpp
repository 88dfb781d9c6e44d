/*
 * Compares tagged values and converts a value to another tag. Numeric conversions mostly meet in a
 * double: as_double reads the source, round_even rounds and range-checks it for integer and
 * currency targets, and a constructor stores the result under the new tag. A step that cannot give
 * a value returns an empty optional, which converted passes on to its caller.
 */
#include "variant.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

_variant_t::_variant_t(std::int64_t value, VARTYPE type) : vt(type), m_int(value) {
  // Floating tags are read and compared through m_double, so the integer must be copied there.
  if (type == VT_R4 || type == VT_R8 || type == VT_DATE) m_double = static_cast<double>(value);
  // Every true becomes -1, so a VT_BOOL made from 5 equals one made from the bool true.
  if (type == VT_BOOL) m_int = value ? -1 : 0;
}

_variant_t::_variant_t(double value, VARTYPE type) : vt(type), m_double(value) {
  // An integer, text or boolean tag would be read from a member this constructor does not fill, so
  // the value falls back to VT_R8.
  if (type != VT_R4 && type != VT_R8 && type != VT_DATE) {
    vt = VT_R8;
  }
}

bool operator==(const _variant_t& a, const _variant_t& b) {
  if (a.vt != b.vt) return false;
  switch (a.vt) {
    case VT_EMPTY:
    case VT_NULL: return true;
    case VT_R4:
    case VT_R8:
    case VT_DATE: return a.m_double == b.m_double;
    case VT_BSTR: return a.m_text == b.m_text;
    default: return a.m_int == b.m_int;
  }
}

namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The whole text, white space around it allowed, must be one number.
std::optional<double> parse_number(const std::string& text) {
  size_t first = 0, last = text.size();
  while (first < last && is_space(text[first])) ++first;
  while (last > first && is_space(text[last - 1])) --last;
  if (first == last) return std::nullopt;
  // from_chars takes a leading minus but no plus, so the plus is stepped over.
  if (text[first] == '+') ++first;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data() + first, text.data() + last, value);
  // Stopping early counts as failure: "12abc" parses 12 but leaves end at the a.
  if (ec != std::errc() || end != text.data() + last) return std::nullopt;
  return value;
}

std::optional<double> as_double(const _variant_t& v) {
  switch (v.vt) {
    case VT_EMPTY: return 0.0;
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_BOOL: return static_cast<double>(v.int_value());
    case VT_CY: return static_cast<double>(v.int_value()) / 10000.0;
    case VT_R4:
    case VT_R8:
    case VT_DATE: return v.double_value();
    case VT_BSTR: {
      const std::string& t = v.text();
      std::string word;
      for (char ch : t)
        if (!is_space(ch)) word += static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
      if (word == "true") return -1.0;
      if (word == "false") return 0.0;
      return parse_number(t);
    }
    default: return std::nullopt;
  }
}

std::optional<std::int64_t> round_even(double value, double lo, double hi) {
  if (!std::isfinite(value)) return std::nullopt;
  double r = std::nearbyint(value);  // default rounding mode: half to even
  // The range is tested after rounding: with the VT_I2 limits 32767.4 passes as 32767, while
  // 32767.5 rounds to 32768 and is refused.
  if (r < lo || r > hi) return std::nullopt;
  return static_cast<std::int64_t>(r);
}

std::string shortest(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return {};
  return std::string(buf, end);
}

}  // namespace

std::optional<_variant_t> _variant_t::converted(VARTYPE target) const {
  // Comes before the VT_NULL test, so a null asked for as VT_NULL succeeds.
  if (target == vt) return *this;
  if (vt == VT_NULL) return std::nullopt;
  switch (target) {
    case VT_BSTR: {
      switch (vt) {
        case VT_EMPTY: return _variant_t(std::string());
        case VT_BOOL: return _variant_t(std::string(m_int ? "True" : "False"));
        case VT_I2:
        case VT_I4:
        case VT_I8: return _variant_t(std::to_string(m_int));
        case VT_CY: return _variant_t(shortest(static_cast<double>(m_int) / 10000.0));
        case VT_R4:
        case VT_R8:
        case VT_DATE: return _variant_t(shortest(m_double));
        default: return std::nullopt;
      }
    }
    case VT_R4:
    case VT_R8:
    case VT_DATE: {
      auto d = as_double(*this);
      if (!d) return std::nullopt;
      return _variant_t(*d, target);
    }
    case VT_I2:
    case VT_I4:
    case VT_I8: {
      auto d = as_double(*this);
      if (!d) return std::nullopt;
      double lo = target == VT_I2 ? -32768.0 : target == VT_I4 ? -2147483648.0 : -9.2233720368547758e18;
      // The VT_I8 limit is the largest double below 2^63; 2^63 itself would overflow the cast in
      // round_even.
      double hi = target == VT_I2 ? 32767.0 : target == VT_I4 ? 2147483647.0 : 9.2233720368547748e18;
      auto i = round_even(*d, lo, hi);
      if (!i) return std::nullopt;
      return _variant_t(*i, target);
    }
    case VT_CY: {
      // These scale exactly in integers, 3 giving 30000 and true giving -10000. VT_I8 takes the
      // range-checked path below, since its value times 10000 may not fit 64 bits.
      if (vt == VT_I2 || vt == VT_I4 || vt == VT_BOOL) return _variant_t(CY{m_int * 10000});
      auto d = as_double(*this);
      if (!d) return std::nullopt;
      auto i = round_even(*d * 10000.0, -9.2233720368547758e18, 9.2233720368547748e18);
      if (!i) return std::nullopt;
      return _variant_t(CY{*i});
    }
    case VT_BOOL: {
      auto d = as_double(*this);
      // The text "nan" parses as a number, yet is neither true nor false.
      if (!d || std::isnan(*d)) return std::nullopt;
      return _variant_t(*d != 0.0);
    }
    case VT_EMPTY: {
      _variant_t v;
      return v;
    }
    default: return std::nullopt;
  }
}
