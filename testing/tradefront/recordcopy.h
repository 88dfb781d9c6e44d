// Test kit, internal to the trading front. Member access by name over the
// protocol dictionary's descriptors, for the records the front fills from
// other records (a return built from its request, an answer from its
// inquiry). Plans are built once per pair of records and cached.
//
// Thread contract: the cache is filled under a lock; plans are immutable
// once made and may be used from any thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "qvex_field_descriptor.h"

namespace KirvTest {

using KirvBase::QvexFieldDescriptor;

// Copies every member of src that dst has under the same name and kind.
// Text members are cut to the destination's size less one and end in a NUL.
void copy_by_name(const QvexFieldDescriptor& src_desc, const void* src, const QvexFieldDescriptor& dst_desc,
                  void* dst);

// The member named `name`, or null.
const QvexFieldDescriptor::Member* find_member(const QvexFieldDescriptor& desc, std::string_view name);

// Setters and getters by name; a missing member is ignored (0 or "" when read).
void set_text(const QvexFieldDescriptor& desc, void* rec, std::string_view name, std::string_view text);
void set_char(const QvexFieldDescriptor& desc, void* rec, std::string_view name, char value);
void set_int(const QvexFieldDescriptor& desc, void* rec, std::string_view name, std::int32_t value);
void set_double(const QvexFieldDescriptor& desc, void* rec, std::string_view name, double value);
std::int32_t get_int(const QvexFieldDescriptor& desc, const void* rec, std::string_view name);
std::string_view get_text(const QvexFieldDescriptor& desc, const void* rec, std::string_view name);

// Bounded text of a fixed char array (a peer may leave out the NUL).
template <std::size_t N>
std::string_view text_of(const char (&a)[N]) {
  return std::string_view(a, strnlen(a, N));
}
// Copies at most N - 1 characters and a NUL.
template <std::size_t N>
void put_text(char (&a)[N], std::string_view text) {
  const std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(a, text.data(), n);
  std::memset(a + n, 0, N - n);
}

}  // namespace KirvTest
