/*
 * Fills a record's descriptor as it is constructed: the constructor stores the scalars, then runs
 * the callback, whose add_member calls append entries and build up the packed length.
 */
#include "qvex_field_descriptor.h"

#include <cstring>

#include "kirv_assert.h"

namespace KirvBase {

namespace {

// Copies text with its NUL into a fixed field; a text that does not fit is a
// broken registration, never a silent overrun.
template <std::size_t N>
void copy_name(char (&field)[N], const char* text) {
  KIRV_ASSERT(text != nullptr);
  // The scan stops at N, so a longer text yields N and fails the check below; with N = 65, 64
  // characters fit.
  const std::size_t length = ::strnlen(text, N);
  KIRV_ASSERT(length < N);
  std::memcpy(field, text, length + 1);
}

}  // namespace

QvexFieldDescriptor::QvexFieldDescriptor(std::uint16_t tid, std::int32_t size,
                                         const char* name, void (*register_members)()) {
  m_tid = tid;
  m_size = size;
  copy_name(m_name, name);
  // Both totals must be zero before the callback, because add_member indexes and accumulates from
  // them.
  m_member_count = 0;
  m_packed_length = 0;
  KIRV_ASSERT(register_members != nullptr);
  register_members();
}

void QvexFieldDescriptor::add_member(std::int32_t type, std::int32_t size,
                                     std::int32_t element_size, std::int32_t element_count,
                                     std::int32_t offset, const char* type_name,
                                     const char* field_name, std::uint8_t key) {
  KIRV_ASSERT(m_member_count >= 0 && m_member_count < MAX_MEMBERS);
  Member& member = m_members[m_member_count++];
  member.type = type;
  member.size = size;
  member.element_size = element_size;
  member.element_count = element_count;
  member.offset = offset;
  // Taken before the sum grows: sizes 4, 8, 2 give offsets 0, 4, 12 and a length of 14.
  member.packed_offset = m_packed_length;
  m_packed_length += size;
  copy_name(member.type_name, type_name);
  copy_name(member.field_name, field_name);
  member.key = key;
}

}  // namespace KirvBase
