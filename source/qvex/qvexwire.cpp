#include "qvexwire.h"

namespace KirvBase::wire {

namespace {
std::uint32_t chain_start(std::uint16_t length, std::uint32_t sequence) {
  return ~((static_cast<std::uint32_t>(length) + 1u) & ~sequence);
}
}  // namespace

void scramble(const char* src, char* dst, std::uint16_t length, std::uint32_t sequence) {
  std::uint32_t c = chain_start(length, sequence);
  const std::size_t words = length / 4;
  for (std::size_t i = 0; i < words; ++i) {
    c ^= load32(src + 4 * i);
    store32(dst + 4 * i, c);
  }
  for (std::size_t i = words * 4; i < length; ++i) {
    dst[i] = static_cast<char>(static_cast<unsigned char>(src[i]) ^ (c & 0xFFu));
  }
}

void unscramble(char* body, std::uint16_t length, std::uint32_t sequence) {
  std::uint32_t c = chain_start(length, sequence);
  const std::size_t words = length / 4;
  for (std::size_t i = 0; i < words; ++i) {
    const std::uint32_t r = load32(body + 4 * i);
    store32(body + 4 * i, r ^ c);
    c = r;
  }
  for (std::size_t i = words * 4; i < length; ++i) {
    body[i] = static_cast<char>(static_cast<unsigned char>(body[i]) ^ (c & 0xFFu));
  }
}

int check_tree(const char* body, std::uint16_t body_length) {
  if (body_length < kHeaderSize) return kDisconnectBadLength;
  const std::uint16_t root_length = load16(body + 4);
  const std::uint16_t root_mem = load16(body + 6);
  if (root_mem + 8u != body_length || root_length != root_mem) return kDisconnectBadLength;
  if (body[0] != 0) return kDisconnectPointerNode;

  const char* payload = body + kHeaderSize;
  std::uint32_t offset = 0;
  while (offset < root_mem) {
    if (payload[offset] != 0) return kDisconnectPointerNode;
    // The child's header itself must lie inside the root before it is read.
    if (offset + kHeaderSize > root_mem) return kDisconnectBadLength;
    const std::uint16_t length = load16(payload + offset + 4);
    const std::uint16_t mem = load16(payload + offset + 6);
    const std::uint32_t end = offset + kHeaderSize + mem;
    if (end > root_mem || length != mem) return kDisconnectBadLength;
    offset = end;
  }
  return 0;
}

}  // namespace KirvBase::wire
