#include "qvexpackage.h"

#include <cstring>

#include "kirv_assert.h"

namespace KirvBase {

namespace {

constexpr unsigned kNodeHeader = sizeof(QvexNode::Header);
constexpr std::uint64_t kPointerMark = std::uint64_t{1} << 63;

}  // namespace

void QvexPackage::set_buffer(Header* header) noexcept {
  m_header = header;
  m_body = reinterpret_cast<QvexNode*>(reinterpret_cast<char*>(header) + sizeof(Header));
}

QvexNodeWriter* QvexPackage::begin(const std::uint16_t& tid) {
  KIRV_ASSERT(m_header != NULL);
  KIRV_ASSERT(m_header->body_length >= sizeof(QvexNode::Header));
  m_body->pointer = 0;
  m_body->leaf = 0;
  m_body->tid = tid;
  m_body->length = 0;
  m_body->mem_length = 0;
  m_root.m_header = m_body;
  m_root.m_data = m_body->payload();
  m_root.m_capacity = std::uint16_t(m_header->body_length - kNodeHeader);
  return &m_root;
}

char* QvexNodeWriter::add_node(const std::uint16_t& tid, const std::uint16_t& length) {
  KIRV_ASSERT(m_header != NULL);
  const unsigned used = m_header->mem_length;
  if (unsigned(m_capacity) < used + length + kNodeHeader) return nullptr;
  auto* child = reinterpret_cast<QvexNode*>(m_data + used);
  child->pointer = 0;
  child->leaf = 1;
  child->tid = tid;
  child->length = length;
  child->mem_length = length;
  m_header->length = std::uint16_t(m_header->length + length + kNodeHeader);
  m_header->mem_length = std::uint16_t(used + length + kNodeHeader);
  return child->payload();
}

std::uint16_t QvexNodeWriter::seal() {
  KIRV_ASSERT(m_header != NULL);
  m_capacity = m_header->mem_length;
  return m_header->mem_length;
}

int QvexPackage::finish() {
  m_header->body_length = std::uint16_t(m_root.seal() + kNodeHeader);
  return m_header->body_length + int(sizeof(Header));
}

QvexNode::Iterator::Iterator(QvexNode* node)
    : m_node(QvexNode::resolve(node)), m_data(m_node->payload()), m_mem_length(0) {}

QvexNode* QvexNode::Iterator::next() {
  if (m_mem_length >= m_node->mem_length) return nullptr;
  KIRV_ASSERT(m_node->mem_length >= m_mem_length + sizeof(QvexNode::Header));
  auto* child = reinterpret_cast<QvexNode*>(m_data + m_mem_length);
  if (child->pointer != 0) {
    m_mem_length += kNodeHeader;
    child = resolve(child);
  } else {
    m_mem_length += kNodeHeader + child->mem_length;
  }
  KIRV_ASSERT(m_node->mem_length >= m_mem_length);
  return child;
}

QvexNode* QvexNode::resolve(QvexNode* node) {
  if (node->pointer == 0) return node;
  unsigned char bytes[8];
  std::memcpy(bytes, node, sizeof bytes);
  std::uint64_t value = 0;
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
      written += unsigned(flatten(out, child_node));
    }
  }
  return int(kNodeHeader + written);
}

}  // namespace KirvBase
