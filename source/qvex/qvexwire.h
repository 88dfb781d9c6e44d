// Internal to the framework. Byte-level rules of a Qvex TCP connection:
// header fields at any alignment, body scrambling, the receive-side tree
// checks and the disconnect reasons. Pure functions; the TCP channel and the
// loopback peer both speak through them.
//
// Thread contract: stateless; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// KirvBase::DisconnectReason, generated from disconnect_reasons.tsv.
#include "qvex_disconnect_reasons.h"

namespace KirvBase {

namespace wire {

inline constexpr std::uint16_t kHeaderSize = 8;
inline constexpr std::uint16_t kMaxBody = 4096;
inline constexpr std::uint16_t kMaxPackage = kHeaderSize + kMaxBody;  // 4104
inline constexpr std::uint16_t kScrambledBit = 0x8000;

// Packages lie back to back at any byte offset, so fields are copied, never
// read through a cast pointer.
inline std::uint16_t load16(const void* p) {
  std::uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline std::uint32_t load32(const void* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store16(void* p, std::uint16_t v) { std::memcpy(p, &v, sizeof v); }
inline void store32(void* p, std::uint32_t v) { std::memcpy(p, &v, sizeof v); }

// Package header fields, at their offsets.
inline std::uint16_t body_length(const char* pkg) { return load16(pkg); }
inline std::uint16_t flow_id(const char* pkg) { return load16(pkg + 2); }
inline std::uint32_t sequence(const char* pkg) { return load32(pkg + 4); }
inline void write_header(char* pkg, std::uint16_t body_length, std::uint16_t flow_id,
                         std::uint32_t sequence) {
  store16(pkg, body_length);
  store16(pkg + 2, flow_id);
  store32(pkg + 4, sequence);
}

// Writes the scrambled form of `length` body bytes from src to dst (which
// may be src itself).
void scramble(const char* src, char* dst, std::uint16_t length, std::uint32_t sequence);
// Unscrambles `length` body bytes in place.
void unscramble(char* body, std::uint16_t length, std::uint32_t sequence);

// Checks a received data package's node tree (the body, body_length bytes,
// already unscrambled). Returns 0, kDisconnectBadLength or
// kDisconnectPointerNode. Reads nothing outside the body.
int check_tree(const char* body, std::uint16_t body_length);

}  // namespace wire
}  // namespace KirvBase
