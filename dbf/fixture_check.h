// Internal, tests only. Compares a table with the .expected file that the
// fixture script wrote beside it (format in testdata/make_fixtures.py).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "dbf_file.h"

namespace qjdbf::test {

// Each two hex digits become one byte, so "4120" gives "A" and a space. An odd last digit is
// dropped, empty input gives an empty string, and a pair such as "zz" makes std::stoi throw.
inline std::string unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Returns the number of values compared. With `whole_table` the table must
// hold no record beyond the expected ones.
inline int check_expected(const std::string& table_path, const std::string& expected_path, bool whole_table = true) {
  std::ifstream expected(expected_path);
  EXPECT_TRUE(expected.good()) << expected_path;
  CDbfFile table;
  if (!table.Open(table_path.c_str(), CFile::modeRead | CFile::shareDenyNone)) {
    ADD_FAILURE() << "can't open " << table_path;
    return 0;
  }
  int compared = 0;
  // Highest record number met, so the lines may come in any order. It stays 0 for an empty
  // expected file, and the whole-table check then demands an empty table.
  unsigned long last_record = 0;
  std::string line;
  while (std::getline(expected, line)) {
    // One line holds one field value in five tab-separated cells. An empty last cell leaves value
    // empty, which as text stands for an empty string.
    std::istringstream cells(line);
    std::string record, flag, name, kind, value;
    std::getline(cells, record, '\t');
    std::getline(cells, flag, '\t');
    std::getline(cells, name, '\t');
    std::getline(cells, kind, '\t');
    std::getline(cells, value, '\t');
    const unsigned long r = std::stoul(record);
    last_record = std::max(last_record, r);
    SCOPED_TRACE(table_path + " record " + record + " " + name);
    EXPECT_TRUE(table.GoTo(r));
    // The flag cell is hex: 2a is 42, the '*' of a deleted record.
    EXPECT_EQ(table.GetRecordStatus(), std::stoi(flag, nullptr, 16));
    const _variant_t got = table.GetFieldValue(name.c_str());
    if (kind == "text") {
      EXPECT_EQ(got, _variant_t(unhex(value)));
    } else if (kind == "real") {
      EXPECT_EQ(got.vt, VT_R8);
      EXPECT_DOUBLE_EQ(got.double_value(), std::stod(value));
    } else if (kind == "int") {
      EXPECT_EQ(got, _variant_t(std::stoi(value)));
    } else if (kind == "bool") {
      EXPECT_EQ(got, _variant_t(value == "1"));
    } else if (kind == "cy") {
      // CY holds ten-thousandths in an integer, so 12.5 is written as 125000 and compared without
      // rounding.
      EXPECT_EQ(got, _variant_t(CY{std::stoll(value)}));
    } else if (kind == "date") {
      EXPECT_EQ(got.vt, VT_R8);
      // The unit is days: 1e-8 of 86,400,000 ms is 0.864 ms.
      EXPECT_NEAR(got.double_value(), std::stod(value), 1e-8);  // within a millisecond
    } else {
      ADD_FAILURE() << "unknown kind " << kind;
    }
    ++compared;
  }
  if (whole_table) {
    EXPECT_EQ(table.GetTotalRecordNum(TRUE), last_record);
  }
  return compared;
}

}  // namespace qjdbf::test
