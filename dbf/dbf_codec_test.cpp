#include "dbf_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using qjdbf::test::field;

std::string bytes_of(const FieldStruct& f, const _variant_t& value, bool* ok = nullptr) {
  std::string out(f.length, '#');
  bool done = qjdbf::encode_field(f, value, reinterpret_cast<std::uint8_t*>(out.data()));
  if (ok) *ok = done;
  return out;
}

_variant_t value_of(const FieldStruct& f, const std::string& bytes) {
  return qjdbf::decode_field(f, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TEST(DbfCodecTest, ReadsEachTypeFromItsBytes) {
  struct Case {
    FieldStruct f;
    std::string bytes;
    _variant_t expected;
  };
  std::string i4(4, '\0'), b8(8, '\0'), y8(8, '\0'), t8(8, '\0');
  const std::int32_t minus7 = -7;
  std::memcpy(i4.data(), &minus7, 4);
  const double d = -2.5;
  std::memcpy(b8.data(), &d, 8);
  const std::int64_t cy = 123456;
  std::memcpy(y8.data(), &cy, 8);
  const std::int32_t day = 2415020, ms = 43200000;
  std::memcpy(t8.data(), &day, 4);
  std::memcpy(t8.data() + 4, &ms, 4);
  const std::vector<Case> cases = {
      {field("C", 'C', 10), "AB        ", _variant_t("AB        ")},  // blanks kept
      {field("D", 'D', 8), "20240102", _variant_t("20240102")},
      {field("N", 'N', 8, 2), "  -12.50", _variant_t(-12.5)},
      {field("N", 'N', 6, 2), "      ", _variant_t(0.0)},               // no digits
      {field("N", 'N', 6, 2), "******", _variant_t(0.0)},
      {field("F", 'F', 6, 1), " +2.5x", _variant_t(2.5)},
      {field("L", 'L', 1), "T", _variant_t(true)},
      {field("L", 'L', 1), "t", _variant_t(false)},                    // only 'T' is true
      {field("I", 'I', 4), i4, _variant_t(-7)},
      {field("B", 'B', 8), b8, _variant_t(-2.5)},
      {field("Y", 'Y', 8), y8, _variant_t(CY{123456})},
      {field("T", 'T', 8), t8, _variant_t(1.5)},
      {field("M", 'M', 10), "       123", _variant_t(123)},          // dBASE III block number
      {field("I", 'I', 6), "abc   ", _variant_t("abc   ")},          // odd width reads as text
      {field("X", 'X', 3), "x y", _variant_t("x y")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(value_of(c.f, c.bytes), c.expected) << c.f.type << " [" << c.bytes << "]";
  }
  EXPECT_EQ(qjdbf::decode_field(field("I", 'I', 4), reinterpret_cast<const std::uint8_t*>(i4.data()), 2).vt,
            VT_EMPTY);
}

TEST(DbfCodecTest, WritesEachTypeAndRefusesWhatDoesNotFit) {
  struct Case {
    FieldStruct f;
    _variant_t value;
    bool ok;
    std::string bytes;  // when ok
  };
  const std::vector<Case> cases = {
      {field("C", 'C', 5), _variant_t("AB \t"), true, "AB   "},
      {field("C", 'C', 3), _variant_t("ABCDEF"), true, "ABC"},
      {field("C", 'C', 4), _variant_t(12), true, "12  "},
      {field("N", 'N', 6, 2), _variant_t(3.14159), true, "  3.14"},
      {field("N", 'N', 6, 2), _variant_t("2.5"), true, "  2.50"},
      {field("N", 'N', 6, 2), _variant_t(999.99), true, "999.99"},
      // Wider than the field: the cut text would be a different number.
      {field("N", 'N', 6, 2), _variant_t(1234567.0), false, ""},
      {field("N", 'N', 6, 2), _variant_t(-999.99), false, ""},
      {field("N", 'N', 6, 2), _variant_t("abc"), false, ""},
      {field("F", 'F', 10, 2), _variant_t(10.0), true, "     10.00"},
      {field("L", 'L', 1), _variant_t(true), true, "T"},
      {field("L", 'L', 1), _variant_t(0), true, "F"},
      {field("I", 'I', 4), _variant_t("x"), false, ""},
      {field("I", 'I', 4), _variant_t(4e9), false, ""},
  };
  for (const Case& c : cases) {
    bool ok = false;
    std::string out = bytes_of(c.f, c.value, &ok);
    EXPECT_EQ(ok, c.ok) << c.f.type << " " << c.value.vt;
    if (c.ok) {
      EXPECT_EQ(out, c.bytes);
    } else {
      EXPECT_EQ(out, std::string(c.f.length, '#')) << "refused value must leave the bytes";
    }
  }
}

TEST(DbfCodecTest, BinaryTypesRoundTrip) {
  const std::vector<std::pair<FieldStruct, _variant_t>> cases = {
      {field("I", 'I', 4), _variant_t(-2147483647 - 1)},
      {field("B", 'B', 8), _variant_t(6.02214076e23)},
      {field("Y", 'Y', 8), _variant_t(CY{-922337203685477})},
      {field("T", 'T', 8), _variant_t(45292.5)},
  };
  for (const auto& [f, value] : cases) {
    const std::string bytes = bytes_of(f, value);
    EXPECT_EQ(value_of(f, bytes), value) << f.type;
  }
}

TEST(DbfCodecTest, DateTimeConversion) {
  CDateTime stamp{};
  ASSERT_TRUE(qjdbf::datetime_from_ole(1.75, stamp));
  EXPECT_EQ(stamp.day, 2415020);
  EXPECT_EQ(stamp.milliseconds, 64800000);
  EXPECT_DOUBLE_EQ(qjdbf::ole_date_from({2415020, 43200000}), 1.5);
  // The fraction of a negative OLE date counts forward from midnight.
  ASSERT_TRUE(qjdbf::datetime_from_ole(-1.25, stamp));
  EXPECT_EQ(stamp.day, 2415018);
  EXPECT_EQ(stamp.milliseconds, 21600000);
  EXPECT_FALSE(qjdbf::datetime_from_ole(1e300, stamp));
}

TEST(DbfCodecTest, BlankRecordBytesByType) {
  const FieldStruct c = field("C", 'C', 3), n = field("N", 'N', 5, 2), l = field("L", 'L', 1), i = field("I", 'I', 4);
  std::string out(13, '#');
  auto* p = reinterpret_cast<std::uint8_t*>(out.data());
  qjdbf::fill_blank(c, p);
  qjdbf::fill_blank(n, p + 3);
  qjdbf::fill_blank(l, p + 8);
  qjdbf::fill_blank(i, p + 9);
  EXPECT_EQ(out, std::string("         ") + std::string(4, '\0'));
}

TEST(DbfCodecTest, KeyOrderFollowsUnicodeForGbkText) {
  // "啊" (U+554A, GBK B0A1) sorts after "A" and "z"; "一" (U+4E00, GBK D2BB)
  // has the larger GBK code but the smaller Unicode one.
  const std::u16string a = qjdbf::key_order_text("\xb0\xa1");
  const std::u16string yi = qjdbf::key_order_text("\xd2\xbb");
  ASSERT_EQ(a, std::u16string(1, u'\u554a'));
  EXPECT_LT(yi, a);
  EXPECT_LT(qjdbf::key_order_text("z"), yi);
  EXPECT_LT(qjdbf::key_order_text("AB"), qjdbf::key_order_text("ABC"));
  // A byte that is not GBK stands for itself instead of failing the key.
  EXPECT_EQ(qjdbf::key_order_text("\x80"), std::u16string(1, u'\x80'));
}

}  // namespace
