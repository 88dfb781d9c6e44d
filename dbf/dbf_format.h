// Public. On-disk records of a .DBF table: the 32-byte header, the 32-byte
// field descriptor and the 8-byte date-time value. Plain little-endian
// structs copied to and from the file as they stand.
#pragma once

#include <bit>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "the table layout is little-endian");

#pragma pack(push, 1)

struct HeadOfDbf {
  std::uint8_t version;          // kDbfVisualFoxPro, kDbfDBase3, kDbfFoxBase or kDbfDBase3Memo
  std::uint8_t year;             // years since 1900 of the last update
  std::uint8_t month;            // 1 to 12
  std::uint8_t day;              // 1 to 31
  std::uint32_t record_count;
  std::uint16_t header_length;   // offset of the first record
  std::uint16_t record_length;   // deletion flag included
  std::uint8_t reserved[20];
};
static_assert(sizeof(HeadOfDbf) == 32);

struct FieldStruct {
  char name[11];                 // NUL-padded
  char type;                     // 'C', 'N', 'F', 'L', 'D', 'I', 'B', 'Y', 'T', 'G', 'M', ...
  std::uint32_t displacement;    // offset in the record; the first field has 1
  std::uint8_t length;
  std::uint8_t decimals;
  std::uint8_t reserved[14];
};
static_assert(sizeof(FieldStruct) == 32);

// A T field: Julian day number and milliseconds since midnight.
struct CDateTime {
  std::int32_t day;
  std::int32_t milliseconds;
};
static_assert(sizeof(CDateTime) == 8);

#pragma pack(pop)

inline constexpr std::uint8_t kDbfVisualFoxPro = 0x30;
inline constexpr std::uint8_t kDbfDBase3 = 0x03;
inline constexpr std::uint8_t kDbfFoxBase = 0x02;
inline constexpr std::uint8_t kDbfDBase3Memo = 0x83;

inline constexpr std::uint8_t kDbfTerminator = 0x0D;
inline constexpr std::uint8_t kDbfEndMark = 0x1A;
inline constexpr char kDbfPresent = ' ';
inline constexpr char kDbfDeleted = '*';
// Julian day number of 30 December 1899, day 0 of OLE dates.
inline constexpr std::int32_t kOleDateEpochJulianDay = 2415019;
// Bytes of zeros after the terminator in a Visual FoxPro table.
inline constexpr int kFoxProBacklinkSize = 263;
