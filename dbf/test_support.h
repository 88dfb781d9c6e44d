// Internal, tests only. A scratch folder per test, a recorder of the
// messages the library shows, and small builders of tables.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "process.h"
#include <vector>

#include "dbf_file.h"
#include "message_box.h"

namespace qjdbf::test {

// Puts its own sink in place for its lifetime and gives the earlier one back at the end. The sink
// holds this object's address, so a log must not be moved or copied while installed, and nested
// logs must end in reverse order.
class MessageLog {
 public:
  MessageLog() {
    m_old = SetMessageSink([this](const char* text, UINT type) { m_seen.push_back({text, type}); });
  }
  ~MessageLog() { SetMessageSink(std::move(m_old)); }
  bool saw(const char* text) const {
    for (const auto& m : m_seen)
      if (m.text == text) return true;
    return false;
  }
  UINT icon_of(const char* text) const {
    for (const auto& m : m_seen)
      if (m.text == text) return m.type & MB_ICONMASK;
    // No message matched. The value has bits outside MB_ICONMASK, so it can't be mistaken for a
    // real icon.
    return 0xFFFF;
  }
  size_t count() const { return m_seen.size(); }
  // Forgets the recorded messages but leaves the sink installed, so one test can check several
  // cases in turn.
  void clear() { m_seen.clear(); }

 private:
  struct Seen {
    std::string text;
    UINT type;
  };
  std::vector<Seen> m_seen;
  MessageSink m_old;
};

inline FieldStruct field(const char* name, char type, int length, int decimals = 0) {
  FieldStruct f{};
  // Shorter names are filled up with zeros; one that takes the whole array is left without a
  // terminator.
  std::strncpy(f.name, name, sizeof f.name);
  f.type = type;
  f.length = static_cast<std::uint8_t>(length);
  f.decimals = static_cast<std::uint8_t>(decimals);
  return f;
}

// A file that can't be opened gives an empty vector, the same as an empty file.
inline std::vector<unsigned char> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Process id, suite and test name together keep tests that run at the same time out of each
    // other's folders.
    m_dir = std::filesystem::temp_directory_path() /
            ("qjdbf_" + std::to_string(orv::process::current_process_id()) + "_" + info->test_suite_name() + "_" + info->name());
    // A run that was cut off may have left a folder of the same name, so the test starts from an
    // empty one.
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  std::string path(const std::string& name) const { return (m_dir / name).string(); }

  // Creates `name` with the fields and one record per row (values by field
  // number), and leaves it open in `table`.
  void make(CDbfFile& table, const std::string& name, const std::vector<FieldStruct>& fields,
            const std::vector<std::vector<_variant_t>>& rows, unsigned char version = kDbfDBase3) {
    // A failed ASSERT here returns from make only; the calling test goes on with whatever table
    // was left.
    ASSERT_TRUE(table.CreateDbfFile(path(name).c_str(), fields.data(), static_cast<UINT>(fields.size()), 0,
                                    version, FALSE));
    for (const auto& row : rows) {
      ASSERT_TRUE(table.AppendBlankRecord(1));
      table.UnLock();
      // The values go to the record just appended. A row shorter than the field list leaves the
      // remaining fields blank.
      for (size_t i = 0; i < row.size(); ++i) ASSERT_TRUE(table.Replace(static_cast<long>(i), row[i])) << i;
    }
  }

  // Field texts of every record, in record order.
  static std::vector<std::string> column(CDbfFile& table, long field) {
    std::vector<std::string> out;
    const unsigned long count = table.GetTotalRecordNum(TRUE);
    // Record numbers start at 1. The walk leaves the table on its last record, so a caller that
    // needs its old place must go back to it.
    for (unsigned long r = 1; r <= count; ++r) {
      table.GoTo(r);
      out.push_back(table.GetFieldValue(field).text());
    }
    return out;
  }

  std::filesystem::path m_dir;
  // As a member it records from before SetUp until after TearDown, so messages from tables
  // destroyed at the end of a test body are caught too.
  MessageLog m_messages;
};

}  // namespace qjdbf::test
