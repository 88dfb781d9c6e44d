/*
 * Encodes and decodes in-memory pointer nodes and copies a tree that contains them into one
 * contiguous node. Flattening recurses through inner nodes, and the iterator resolves pointer
 * children on the way, so the copy holds the nodes themselves.
 */
#include "qvexpackage.h"

#include <cstring>

#include "kirv_assert.h"

namespace KirvBase {

namespace {

constexpr unsigned kNodeHeader = sizeof(QvexNode::Header);
constexpr std::uint64_t kPointerMark = std::uint64_t{1} << 63;

}  // namespace

QvexNode* QvexNode::resolve_pointer(const QvexNode* node) {
  unsigned char bytes[8];
  std::memcpy(bytes, node, sizeof bytes);
  std::uint64_t value = 0;
  // The first byte is the most significant, so bit 63 lands in the byte that overlays the pointer
  // field and makes it nonzero whatever the address is.
  for (unsigned char b : bytes) value = (value << 8) | b;
  value &= ~kPointerMark;
  return reinterpret_cast<QvexNode*>(static_cast<std::uintptr_t>(value));
}

void QvexNode::write_pointer(void* dst, const QvexNode* target) {
  std::uint64_t value = std::uint64_t(reinterpret_cast<std::uintptr_t>(target)) | kPointerMark;
  unsigned char bytes[8];
  for (int i = 7; i >= 0; --i) {
    bytes[i] = static_cast<unsigned char>(value & 0xFF);
    value >>= 8;
  }
  std::memcpy(dst, bytes, sizeof bytes);
}

int QvexNode::flatten(QvexNode* dst, const QvexNode* src) {
  const QvexNode* node = src;
  KIRV_ASSERT((node->pointer == 0) && (node->leaf == 0 || node->leaf == 1));
  std::memcpy(dst, src, kNodeHeader);
  if (src->length == src->mem_length) {
    std::memcpy(dst->payload(), src->payload(), src->length);
    return src->length + int(kNodeHeader);
  }
  // The copied header still has the source's in-memory size; with children stored in place both
  // lengths agree, such as 13 and 13 where the source had 13 and 8.
  dst->mem_length = dst->length;
  dst->pointer = 0;
  // The iterator only reads; it takes a mutable node for its callers' sake.
  Iterator children(const_cast<QvexNode*>(src));
  unsigned written = 0;
  while (QvexNode* child_node = children.next()) {
    KIRV_ASSERT((child_node->pointer == 0) && (child_node->leaf == 0 || child_node->leaf == 1));
    // dst has room for src->length bytes of payload and no more.
    KIRV_ASSERT(written + kNodeHeader + child_node->length <= src->length);
    auto* out = reinterpret_cast<QvexNode*>(dst->payload() + written);
    if (child_node->leaf == 1) {
      std::memcpy(out, child_node, kNodeHeader + child_node->length);
      written += kNodeHeader + child_node->length;
    } else {
      // The result includes the child's own header, so written stays the offset of the next child.
      written += unsigned(flatten(out, child_node));
    }
  }
  return int(kNodeHeader + written);
}

}  // namespace KirvBase
