// Public. _variant_t (alias VARIANT): a tagged value standing in for the OLE
// Automation value the DBF library reads and writes. The type tag is part of
// the value: two values are equal only with the same tag and the same value.
// BSTR text here is 8-bit (ANSI / GBK bytes), like every text of the library.
// Value type; no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "cstring.h"

using VARTYPE = std::uint16_t;
enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_BOOL = 11,
  VT_I8 = 20,
};

// Currency: a signed count of ten-thousandths.
struct CY {
  std::int64_t int64 = 0;
  friend bool operator==(const CY&, const CY&) = default;
};

class _variant_t {
 public:
  _variant_t() = default;
  _variant_t(int value) : vt(VT_I4), m_int(value) {}  // NOLINT: implicit like the original
  _variant_t(std::int64_t value, VARTYPE type = VT_I4);  // NOLINT
  _variant_t(double value, VARTYPE type = VT_R8);    // NOLINT
  _variant_t(bool value) : vt(VT_BOOL), m_int(value ? -1 : 0) {}  // NOLINT
  _variant_t(CY value) : vt(VT_CY), m_int(value.int64) {}          // NOLINT
  _variant_t(const char* text) : vt(VT_BSTR), m_text(text ? text : "") {}  // NOLINT
  _variant_t(const CString& text) : vt(VT_BSTR), m_text(text.str()) {}     // NOLINT
  _variant_t(std::string text) : vt(VT_BSTR), m_text(std::move(text)) {}   // NOLINT

  static _variant_t null() { _variant_t v; v.vt = VT_NULL; return v; }

  VARTYPE vt = VT_EMPTY;

  // Accessors for the stored value; each is meaningful for its tags only.
  std::int64_t int_value() const { return m_int; }       // I2, I4, I8, BOOL (-1 / 0), CY
  double double_value() const { return m_double; }       // R4, R8, DATE
  const std::string& text() const { return m_text; }     // BSTR
  bool bool_value() const { return m_int != 0; }
  CY cy_value() const { return CY{m_int}; }

  // The value converted to another tag, or nothing when it can't be (a text
  // that is not a number, a number out of the target's range, VT_NULL).
  // Numbers to integers and currency round half to even, as the original does.
  std::optional<_variant_t> converted(VARTYPE target) const;

  // Set the value in place. A text keeps the buffer the value already has, so
  // a value reused for one field after another allocates only when a longer
  // text arrives.
  void assign_text(const char* text, std::size_t size) {
    if (size <= m_text.capacity() && (text < m_text.data() || text >= m_text.data() + m_text.capacity())) {
      m_text.resize(size);  // within the buffer: no allocation
      std::memcpy(m_text.data(), text, size);
    } else {
      m_text.assign(text, size);
    }
    set_tag(VT_BSTR, 0, 0.0, false);
  }
  void assign_double(double value, VARTYPE type = VT_R8) { set_tag(type, 0, value, true); }
  void assign_int(std::int32_t value) { set_tag(VT_I4, value, 0.0, true); }
  void assign_bool(bool value) { set_tag(VT_BOOL, value ? -1 : 0, 0.0, true); }
  void assign_cy(CY value) { set_tag(VT_CY, value.int64, 0.0, true); }
  void clear() { set_tag(VT_EMPTY, 0, 0.0, true); }

  friend bool operator==(const _variant_t& a, const _variant_t& b);

 private:
  void set_tag(VARTYPE type, std::int64_t i, double d, bool drop_text) {
    vt = type;
    m_int = i;
    m_double = d;
    if (drop_text) m_text.clear();
  }

  std::int64_t m_int = 0;
  double m_double = 0.0;
  std::string m_text;
};

using VARIANT = _variant_t;
