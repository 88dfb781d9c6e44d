// The descriptor registry on its own: what one registration stores, where it
// refuses to run past its fields, and the bounded text helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "qvex_field_descriptor.h"
#include "qvex_text.h"

namespace {

using KirvBase::QvexFieldDescriptor;

// A record registered by hand, the way the generated records register.
struct SampleRecord {
  char Code;
  // Its 8-byte alignment puts this member at offset 8, with 7 bytes of padding after Code.
  std::int64_t Volume;
  // Starts at 16 and ends at 21, which the record's alignment rounds up to 24, the size that
  // blank_descriptor() passes.
  char Name[5];

  // register_members() takes no argument, so it learns through this pointer which descriptor to
  // fill. A test must set it before registering.
  static QvexFieldDescriptor* target;
  static void register_members() {
    // Offsets are taken from the addresses inside a real object; its values play no part.
    const SampleRecord scratch{};
    scratch.describe_members();
  }
  void describe_members() const {
    // The last argument is the key flag, so Code is the only key member of the three.
    target->add_member(KirvBase::DT_CHAR, 1, 1, 1, KirvBase::member_offset(this, &Code),
                       "QvexCodeType", "Code", 1);
    target->add_member(KirvBase::DT_INT64, 8, 8, 1, KirvBase::member_offset(this, &Volume),
                       "QvexLongVolumeType", "Volume", 0);
    target->add_member(KirvBase::DT_STRING, 5, 5, 1, KirvBase::member_offset(this, &Name),
                       "QvexNameType", "Name", 0);
  }
};
QvexFieldDescriptor* SampleRecord::target = nullptr;

// Serves as the constructor's registration function where a test adds the members itself.
void no_members() {}

// Descriptors are 80 KB: keep them off the stack, zeroed as static ones are.
std::unique_ptr<QvexFieldDescriptor> blank_descriptor() {
  // The global operator new pairs with the delete that unique_ptr performs later.
  void* raw = ::operator new(sizeof(QvexFieldDescriptor));
  std::memset(raw, 0, sizeof(QvexFieldDescriptor));
  return std::unique_ptr<QvexFieldDescriptor>(
      new (raw) QvexFieldDescriptor(0x4242, 24, "QvexSampleField", &no_members));
}

TEST(QvexFieldDescriptor, RegistrationStoresMembersInOrderWithPackedOffsets) {
  auto descriptor = blank_descriptor();
  SampleRecord::target = descriptor.get();
  SampleRecord::register_members();

  EXPECT_EQ(descriptor->m_tid, 0x4242);
  EXPECT_EQ(descriptor->m_size, 24);
  EXPECT_STREQ(descriptor->m_name, "QvexSampleField");
  // Stops the test here on a wrong count, before the loop below reads entries that were not
  // filled.
  ASSERT_EQ(descriptor->m_member_count, 3);
  // The packed form has no padding: 1 + 8 + 5 = 14.
  EXPECT_EQ(descriptor->m_packed_length, 14);

  struct Row {
    const char* name;
    int type, size, offset, packed_offset, key;
  };
  // Each row gives the offset in the struct and then the packed one. Name sits at 16 in the struct
  // but at 1 + 8 = 9 in the packed form.
  const Row rows[] = {{"Code", KirvBase::DT_CHAR, 1, 0, 0, 1},
                      {"Volume", KirvBase::DT_INT64, 8, 8, 1, 0},
                      {"Name", KirvBase::DT_STRING, 5, 16, 9, 0}};
  for (int i = 0; i < 3; ++i) {
    const QvexFieldDescriptor::Member& m = descriptor->m_members[i];
    SCOPED_TRACE(rows[i].name);
    EXPECT_STREQ(m.field_name, rows[i].name);
    EXPECT_EQ(m.type, rows[i].type);
    EXPECT_EQ(m.size, rows[i].size);
    EXPECT_EQ(m.element_size, rows[i].size);
    EXPECT_EQ(m.element_count, 1);
    EXPECT_EQ(m.offset, rows[i].offset);
    EXPECT_EQ(m.packed_offset, rows[i].packed_offset);
    EXPECT_EQ(m.key, rows[i].key);
  }
  // Entries past the members stay untouched.
  EXPECT_EQ(descriptor->m_members[3].size, 0);
  // The members fill entries 0 to 2, so entry 3 is the first one that registration must leave
  // alone.
  EXPECT_EQ(descriptor->m_members[3].field_name[0], '\0');
}

TEST(QvexFieldDescriptor, NamesFillTheirFieldsExactlyToCapacity) {
  auto descriptor = blank_descriptor();
  // The capacity counts the terminating NUL, so the longest name that fits is one character
  // shorter.
  const std::string longest_member(QvexFieldDescriptor::MEMBER_NAME_CAPACITY - 1, 'm');
  descriptor->add_member(KirvBase::DT_CHAR, 1, 1, 1, 0, longest_member.c_str(),
                         longest_member.c_str(), 0);
  EXPECT_EQ(std::string(descriptor->m_members[0].type_name), longest_member);
  EXPECT_EQ(std::string(descriptor->m_members[0].field_name), longest_member);

  const std::string longest_name(QvexFieldDescriptor::NAME_CAPACITY - 1, 'r');
  // Built by hand because blank_descriptor() always uses the same record name.
  void* raw = ::operator new(sizeof(QvexFieldDescriptor));
  std::unique_ptr<QvexFieldDescriptor> named(
      new (raw) QvexFieldDescriptor(1, 1, longest_name.c_str(), &no_members));
  EXPECT_EQ(std::string(named->m_name), longest_name);
}

using QvexFieldDescriptorDeathTest = ::testing::Test;

// A registration that would run past the member array or a name field stops
// the process with the assertion's text instead of corrupting its neighbours.
TEST_F(QvexFieldDescriptorDeathTest, RegistrationNeverWritesPastItsFields) {
  // This style runs the test program afresh for each death check instead of carrying on in a bare
  // fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // One character more than fits, as no room is left for the NUL.
  const std::string member_too_long(QvexFieldDescriptor::MEMBER_NAME_CAPACITY, 'x');
  const std::string name_too_long(QvexFieldDescriptor::NAME_CAPACITY, 'x');

  EXPECT_DEATH(
      {
        auto descriptor = blank_descriptor();
        for (int i = 0; i <= QvexFieldDescriptor::MAX_MEMBERS; ++i) {
          // The loop runs MAX_MEMBERS + 1 times: the calls up to the limit must succeed and the
          // last one must abort.
          descriptor->add_member(KirvBase::DT_CHAR, 1, 1, 1, i, "T", "F", 0);
        }
      },
      "m_member_count < MAX_MEMBERS");
  // The type name and the field name are tried one at a time, so a length check missing on either
  // shows up.
  EXPECT_DEATH(blank_descriptor()->add_member(KirvBase::DT_CHAR, 1, 1, 1, 0,
                                              member_too_long.c_str(), "F", 0),
               "length < N");
  EXPECT_DEATH(blank_descriptor()->add_member(KirvBase::DT_CHAR, 1, 1, 1, 0, "T",
                                              member_too_long.c_str(), 0),
               "length < N");
  // The record's own name is stored by the constructor, so the construction itself must abort.
  EXPECT_DEATH(
      {
        void* raw = ::operator new(sizeof(QvexFieldDescriptor));
        new (raw) QvexFieldDescriptor(1, 1, name_too_long.c_str(), &no_members);
      },
      "length < N");
}

TEST(QvexText, ReadsAndCopiesWithinTheArray) {
  // A received member whose NUL is missing: reading stops at the array's end.
  const char unterminated[4] = {'A', 'B', 'C', 'D'};
  EXPECT_EQ(KirvBase::text_of(unterminated), "ABCD");

  struct Case {
    const char* source;
    const char* expected;
    std::size_t copied;
  };
  const Case cases[] = {
      {"", "", 0}, {"ab", "ab", 2}, {"abcd", "abcd", 4}, {"abcdef", "abcd", 4}};
  for (const Case& c : cases) {
    char target[5];
    // The filler makes a terminator that was not written show up in the string comparison.
    std::memset(target, '#', sizeof target);
    // The returned count leaves out the NUL: "abcdef" fills 4 of the 5 bytes with text and the
    // last with the terminator.
    EXPECT_EQ(KirvBase::copy_text(target, c.source), c.copied) << c.source;
    EXPECT_STREQ(target, c.expected);
  }

  char narrow[3];
  // Here the source has no NUL and the target is the shorter one: two characters fit beside the
  // terminator.
  EXPECT_EQ(KirvBase::copy_text(narrow, unterminated), 2u);
  EXPECT_STREQ(narrow, "AB");
}

}  // namespace
