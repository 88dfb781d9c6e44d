#include "dbf_codec.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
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
      {field("G", 'G', 10), "9999999999", _variant_t()},               // no block number: past 32 bits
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

// Numbers read exactly as std::from_chars reads them (the reading every
// stored table was decoded with so far), whatever shortcut the decoder takes.
TEST(DbfCodecTest, NumbersReadAsFromCharsReadsThem) {
  auto reference = [](const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    if (i < text.size() && text[i] == '+') ++i;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), value);
    return ec != std::errc() || !std::isfinite(value) ? 0.0 : value;
  };
  std::vector<std::string> texts = {"", "   ", "  -0.00", "1e5", "  12.5e-3", "12E2", "+7", "+-3", ".5", "5.", "-.5",
                                    " . ", "-", "12345678901234567890", "9007199254740993", "9007199254740992",
                                    "0.1", "abc", " 1 2", "\t3", "1.2.3", "--1", "0x10", "inf", "nan", "1234567.891234567",
                                    "0.30000000000000004", "00000000000000000001", "123456789012345.6789", "1e400"};
  std::mt19937_64 random(7);
  char text[64];
  for (int i = 0; i < 20000; ++i) {
    const int width = 1 + static_cast<int>(random() % 20), decimals = static_cast<int>(random() % 16);
    const double value = std::ldexp(static_cast<double>(random() % (1ull << 53)), -static_cast<int>(random() % 70)) *
                         (random() % 2 ? 1 : -1);
    std::snprintf(text, sizeof text, "%*.*f", width, decimals, value);
    texts.emplace_back(text, std::min<std::size_t>(std::strlen(text), static_cast<std::size_t>(width)));
  }
  int differ = 0;
  for (const std::string& t : texts) {
    FieldStruct n = field("N", 'N', static_cast<int>(t.size()));
    const double got = value_of(n, t).double_value();
    const double want = reference(t);
    if (std::memcmp(&got, &want, sizeof got) != 0 && ++differ < 10) ADD_FAILURE() << "'" << t << "' " << got << " != " << want;
  }
  EXPECT_EQ(differ, 0);
}

// Every second of a day comes back as a whole number of milliseconds: a
// truncated product loses one on about half of them.
TEST(DbfCodecTest, DateTimeKeepsEverySecondOfADay) {
  CDateTime stamp{};
  int wrong = 0;
  for (int second = 0; second < 86400; ++second) {
    ASSERT_TRUE(qjdbf::datetime_from_ole(40000 + second / 86400.0, stamp));
    if (stamp.day != 2415019 + 40000 || stamp.milliseconds != second * 1000) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
  ASSERT_TRUE(qjdbf::datetime_from_ole(0.9999999999, stamp));  // rounds up into the next day
  EXPECT_EQ(stamp.day, 2415020);
  EXPECT_EQ(stamp.milliseconds, 0);
}

// Before 30 December 1899 the day counts back and the time forward, both
// ways: what is written reads back as the same date.
TEST(DbfCodecTest, NegativeDatesReadBackAsWritten) {
  const FieldStruct t = field("T", 'T', 8);
  for (double date : {-1.25, -2.5, -700000.75, -0.0, 0.25, 45000.125}) {
    const std::string bytes = bytes_of(t, _variant_t(date, VT_DATE));
    EXPECT_DOUBLE_EQ(value_of(t, bytes).double_value(), date == -0.0 ? 0.0 : date) << date;
  }
  EXPECT_DOUBLE_EQ(qjdbf::ole_date_from({2415017, 21600000}), -2.25);
}

// Text is cut where a character ends, so the field never holds half of a
// GBK (or four-byte GB18030) character.
TEST(DbfCodecTest, TextIsCutAtACharacterBoundary) {
  struct Case {
    const char* text;
    int length;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {"ab\xd6\xd0", 3, "ab "},                       // 中 would be cut after its first byte
      {"ab\xd6\xd0", 4, "ab\xd6\xd0"},
      {"\xd6\xd0\xce\xc4x", 3, "\xd6\xd0 "},
      {"a\x81\x30\x81\x30", 4, "a   "},                // a four-byte character
      {"a\x81\x30\x81\x30", 5, "a\x81\x30\x81\x30"},
      {"abcdef", 3, "abc"},
      {"a\xd6", 1, "a"},                               // a lone lead byte at the cut
  };
  for (const Case& c : cases) EXPECT_EQ(bytes_of(field("C", 'C', c.length), _variant_t(c.text)), c.stored) << c.text;
}

// A D field takes a calendar date YYYYMMDD or blanks; anything else is
// refused rather than stored cut.
TEST(DbfCodecTest, DateFieldTakesOnlyDates) {
  const FieldStruct d = field("D", 'D', 8);
  for (const char* good : {"20240229", "19991231", "00010101", "20240101   ", ""}) {
    bool ok = false;
    bytes_of(d, _variant_t(good), &ok);
    EXPECT_TRUE(ok) << good;
  }
  EXPECT_EQ(bytes_of(d, _variant_t("")), "        ");
  for (const char* bad : {"2024-01-02", "20230229", "20241301", "20240100", "00000101", "2024010", "202401011",
                          "abcdefgh", " 20240101"}) {
    bool ok = true;
    EXPECT_EQ(bytes_of(d, _variant_t(bad), &ok), "########") << bad;
    EXPECT_FALSE(ok) << bad;
  }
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
