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
  if (static_cast<unsigned char>(body[1]) > 1) return kDisconnectBadLength;

  // The whole tree, before anything walks it: every node at every depth is
  // stored in place (a pointer node would make a walker resolve an address
  // the peer chose), is an inner node or a leaf, and has consistent lengths;
  // an inner node's children fill it exactly. The root's payload always
  // holds nodes (walkers iterate it whatever its leaf byte says); a leaf's
  // payload is a record. Nodes nest back to back, so the open inner nodes
  // are a stack of end offsets; a 4096-byte body nests at most 512 deep.
  std::uint32_t ends[kMaxBody / kHeaderSize + 1];
  int depth = 0;
  ends[0] = body_length;
  std::uint32_t at = kHeaderSize;
  for (;;) {
    while (depth > 0 && at == ends[depth]) --depth;
    if (at == ends[0]) return 0;
    const std::uint32_t limit = ends[depth];
    if (body[at] != 0) return kDisconnectPointerNode;
    // The node's header itself must lie inside its parent before it is read.
    if (at + kHeaderSize > limit) return kDisconnectBadLength;
    const unsigned char leaf = static_cast<unsigned char>(body[at + 1]);
    const std::uint16_t length = load16(body + at + 4);
    const std::uint16_t mem = load16(body + at + 6);
    const std::uint32_t end = at + kHeaderSize + mem;
    if (end > limit || length != mem || leaf > 1) return kDisconnectBadLength;
    if (leaf == 1) {
      at = end;
    } else {
      ends[++depth] = end;
      at += kHeaderSize;
    }
  }
}

}  // namespace KirvBase::wire
