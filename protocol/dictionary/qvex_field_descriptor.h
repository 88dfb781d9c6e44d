// Public. The descriptor of one protocol record type and the member kind codes.
//
// Every record type R carries one static descriptor, R::m_descriptor, filled
// once while the library loads (see qvex_descriptor_table.h for the order).
//
// Thread contract: a descriptor is written only by its own constructor and the
// add_member calls that constructor triggers, on the thread that loads the
// library, before any other code can see it. Afterwards it is immutable and may
// be read from any thread without a lock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KirvBase {

// Member kinds. 1, 3, 4, 5 and 9 occur in no record; they complete the value
// type vocabulary that other parts of the framework key on.
enum DataType : std::int32_t {
  DT_UINT8 = 1,
  DT_UINT16 = 2,
  DT_UINT32 = 3,
  DT_UINT64 = 4,
  DT_INT8 = 5,
  DT_INT16 = 6,
  DT_INT32 = 7,
  DT_INT64 = 8,
  DT_FLOAT = 9,
  DT_DOUBLE = 10,
  DT_CHAR = 11,
  DT_STRING = 12,  // NUL-terminated char array; its size counts the NUL
};

// The one member type whose name is not of the form Qvex...Type.
using UINT16 = std::uint16_t;

class QvexFieldDescriptor {
 public:
  static constexpr int MAX_MEMBERS = 512;
  static constexpr std::size_t NAME_CAPACITY = 66;         // m_name, NUL included
  static constexpr std::size_t MEMBER_NAME_CAPACITY = 65;  // type_name, field_name

  struct Member {
    std::int32_t type;  // a DataType code
    std::int32_t size;
    std::int32_t element_size;
    std::int32_t element_count;
    std::int32_t offset;
    std::int32_t packed_offset;  // sum of the sizes of the members before it
    char type_name[MEMBER_NAME_CAPACITY];
    char field_name[MEMBER_NAME_CAPACITY];
    std::uint8_t key;  // 1 when the member belongs to the record's key
  };

  // Stores tid, size and name, then runs register_members once; the record's
  // members are in place when the constructor returns.
  // REQUIRES: name shorter than NAME_CAPACITY (checked, fatal otherwise).
  QvexFieldDescriptor(std::uint16_t tid, std::int32_t size, const char* name,
                      void (*register_members)());
  ~QvexFieldDescriptor() = default;

  QvexFieldDescriptor(const QvexFieldDescriptor&) = delete;
  QvexFieldDescriptor& operator=(const QvexFieldDescriptor&) = delete;

  // Appends one member entry and grows m_packed_length by size.
  // REQUIRES: fewer than MAX_MEMBERS members so far, both names shorter than
  // MEMBER_NAME_CAPACITY (checked, fatal otherwise: a registration must never
  // write past the member array or a name field).
  void add_member(std::int32_t type, std::int32_t size, std::int32_t element_size,
                  std::int32_t element_count, std::int32_t offset, const char* type_name,
                  const char* field_name, std::uint8_t key);

  // Fields in the order the protocol fixes. Entries past m_member_count stay
  // zero; they are never written, so their pages are never touched.
  std::int32_t m_member_count;
  Member m_members[MAX_MEMBERS];
  std::uint16_t m_tid;
  char m_name[NAME_CAPACITY];
  std::int32_t m_size;
  std::int32_t m_packed_length;
};

static_assert(sizeof(QvexFieldDescriptor::Member) == 156);
static_assert(offsetof(QvexFieldDescriptor::Member, key) == 154);
static_assert(offsetof(QvexFieldDescriptor, m_members) == 4);
static_assert(sizeof(QvexFieldDescriptor) == 79952);

// The byte offset of a member inside its record, taken from addresses so that
// it is the compiler's layout, not a restatement of it.
template <class Record, class MemberType>
std::int32_t member_offset(const Record* record, const MemberType* member) noexcept {
  return static_cast<std::int32_t>(reinterpret_cast<const char*>(member) -
                                   reinterpret_cast<const char*>(record));
}

}  // namespace KirvBase
