// Public (framework). Qvex packages and nodes: the 8-byte package header, the
// node tree inside a package body, in-memory pointer nodes, flow ids, and the
// small classes that build and walk trees.
//
// Packages lie back to back at any byte offset (in flows and on the wire),
// so the header structs are packed to byte alignment (a const reference to a
// field binds to a copy).
//
// Thread contract: QvexPackage, QvexNodeWriter and QvexNode::Iterator are
// used by one thread at a time; the free functions are reentrant.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "kirv_assert.h"

namespace KirvBase {

static_assert(std::endian::native == std::endian::little,
              "headers and records are little-endian in memory and on the wire");

enum QvexFlowId : std::uint16_t {
  kQvexControlFlow = 0,  // heartbeats and subscriptions of a TCP channel
  kQvexDialogFlow = 1,   // requests and their answers; numbered afresh per connection
  kQvexPrivateFlow = 2,
  kQvexPublicFlow = 3,
  kQvexMulticastFlow = 3000,
  kQvexStagingFlow = 0x6FFF,  // a TCP channel's receive staging; never on the wire
};

inline constexpr std::uint16_t kQvexScrambledBit = 0x8000;  // in flow_id, on the wire only
inline constexpr std::uint16_t kQvexMaxBody = 4096;

struct __attribute__((packed)) QvexNodeHeader {
  std::uint8_t pointer;  // 0 for a node stored in place
  std::uint8_t leaf;     // 0 root or inner node, 1 leaf carrying one record
  std::uint16_t tid;
  std::uint16_t length;      // payload bytes as sent (after flattening)
  std::uint16_t mem_length;  // payload bytes as held in memory
};
static_assert(sizeof(QvexNodeHeader) == 8 && alignof(QvexNodeHeader) == 1);

class QvexNodeWriter;

// A node: its header, then mem_length bytes of payload. A node whose first
// byte is not 0 is a pointer node: 8 bytes naming a node held elsewhere.
struct QvexNode : QvexNodeHeader {
  using Header = QvexNodeHeader;

  char* payload() noexcept { return reinterpret_cast<char*>(this) + sizeof(Header); }
  const char* payload() const noexcept {
    return reinterpret_cast<const char*>(this) + sizeof(Header);
  }

  // Walks the children of one node; pointer children come back resolved.
  class Iterator {
   public:
    explicit Iterator(QvexNode* node) : m_node(QvexNode::resolve(node)), m_data(m_node->payload()), m_mem_length(0) {}
    virtual ~Iterator() = default;
    // The next child, or null after the last.
    QvexNode* next() {
      if (m_mem_length >= m_node->mem_length) return nullptr;
      KIRV_ASSERT(m_node->mem_length >= m_mem_length + sizeof(QvexNode::Header));
      auto* child = reinterpret_cast<QvexNode*>(m_data + m_mem_length);
      if (child->pointer != 0) {
        m_mem_length += sizeof(QvexNode::Header);
        child = resolve_pointer(child);
      } else {
        m_mem_length += sizeof(QvexNode::Header) + child->mem_length;
      }
      KIRV_ASSERT(m_node->mem_length >= m_mem_length);
      return child;
    }

   private:
    QvexNode* m_node;
    char* m_data;
    // Wider than the 16-bit lengths it adds up, so a corrupt child length
    // cannot wrap past the parent's end unnoticed.
    std::uint32_t m_mem_length;
  };

  // The node a pointer node stands for, else node itself.
  static QvexNode* resolve(QvexNode* node) { return node->pointer == 0 ? node : resolve_pointer(node); }
  // REQUIRES: a pointer node.
  static QvexNode* resolve_pointer(const QvexNode* node);
  // Writes the 8-byte pointer node for target at dst: the address big-endian
  // with bit 63 set (never sent; memory only).
  static void write_pointer(void* dst, const QvexNode* target);
  // Writes src as one contiguous node without pointer nodes; dst must have
  // room for src->length + 8 bytes. Returns the bytes written.
  static int flatten(QvexNode* dst, const QvexNode* src);
};
static_assert(sizeof(QvexNode) == 8);

// The root node of a package under construction.
class QvexNodeWriter {
 public:
  explicit QvexNodeWriter(const bool& pointer_mode) : m_pointer_mode(pointer_mode) {}

  // Appends one leaf and returns its payload (length bytes, not cleared), or
  // null, changing nothing, when it does not fit.
  char* add_node(const std::uint16_t& tid, const std::uint16_t& length) {
    KIRV_ASSERT(m_header != NULL);
    const unsigned used = m_header->mem_length;
    if (unsigned(m_capacity) < used + length + sizeof(QvexNode::Header)) return nullptr;
    auto* child = reinterpret_cast<QvexNode*>(m_data + used);
    child->pointer = 0;
    child->leaf = 1;
    child->tid = tid;
    child->length = length;
    child->mem_length = length;
    m_header->length = std::uint16_t(m_header->length + length + sizeof(QvexNode::Header));
    m_header->mem_length = std::uint16_t(used + length + sizeof(QvexNode::Header));
    return child->payload();
  }

  const QvexNode* root() const noexcept { return m_header; }
  bool pointer_mode() const noexcept { return m_pointer_mode; }

 private:
  friend class QvexPackage;
  // Closes the root to further leaves; returns its mem_length.
  std::uint16_t seal() {
    KIRV_ASSERT(m_header != NULL);
    m_capacity = m_header->mem_length;
    return m_header->mem_length;
  }

  bool m_pointer_mode;
  QvexNode* m_header = nullptr;
  char* m_data = nullptr;
  std::uint16_t m_capacity = 0;  // the largest root mem_length allowed
};

// Builds one package in a buffer its owner provides.
class QvexPackage {
 public:
  struct __attribute__((packed)) Header {
    std::uint16_t body_length;  // 0: control package (header alone)
    std::uint16_t flow_id;      // a QvexFlowId; kQvexScrambledBit on the wire only
    std::uint32_t sequence;
  };
  static_assert(sizeof(Header) == 8 && alignof(Header) == 1);

  explicit QvexPackage(const bool& pointer_mode) : m_root(pointer_mode) {}

  // Points the package at header, whose body_length holds the body's
  // capacity, and at the body right behind it. The owner fills flow_id and
  // sequence.
  void set_buffer(Header* header) noexcept {
    m_header = header;
    m_body = reinterpret_cast<QvexNode*>(reinterpret_cast<char*>(header) + sizeof(Header));
  }

  // REQUIRES: set_buffer with a capacity of at least 8.
  QvexNodeWriter* begin(const std::uint16_t& tid) {
    KIRV_ASSERT(m_header != NULL);
    KIRV_ASSERT(m_header->body_length >= sizeof(QvexNode::Header));
    m_body->pointer = 0;
    m_body->leaf = 0;
    m_body->tid = tid;
    m_body->length = 0;
    m_body->mem_length = 0;
    m_root.m_header = m_body;
    m_root.m_data = m_body->payload();
    m_root.m_capacity = std::uint16_t(m_header->body_length - sizeof(QvexNode::Header));
    return &m_root;
  }
  // Seals the root (later add_node calls return null), sets body_length and
  // returns the size of the whole package, header included.
  int finish() {
    m_header->body_length = std::uint16_t(m_root.seal() + sizeof(QvexNode::Header));
    return m_header->body_length + int(sizeof(Header));
  }

  Header* header() const noexcept { return m_header; }
  QvexNode* body() const noexcept { return m_body; }

 private:
  Header* m_header = nullptr;
  QvexNode* m_body = nullptr;
  QvexNodeWriter m_root;
};

}  // namespace KirvBase
