/*
 * Carries node trees through flows as packages, an 8-byte header followed by one root node. A
 * writer reserves space behind an open write gate, fills in the node and commits, which closes the
 * gate again; once its flow is superseded it moves down the chain first. A sender walks the
 * packages with an iterator and hands out flat roots, straight from the flow or through its own
 * buffer.
 */
#include "qvexflow.h"

#include <cstring>

#include "kirv_assert.h"

namespace KirvBase {

namespace {

constexpr unsigned kHeader = sizeof(QvexPackage::Header);

}  // namespace

QvexFlow::QvexFlow(const std::uint16_t& flow_id, const int& first_segment_size,
                   const int& segment_size, MemAllocator* allocator, FlowObserver* observer,
                   const int& start_sequence, bool recycle, const char* name,
                   platform::PageSize first_segment_pages)
    : CachedFlow(first_segment_size, segment_size, allocator, observer, start_sequence, recycle,
                 name, first_segment_pages),
      m_flow_id(flow_id) {}

std::unique_ptr<Sender> QvexFlow::make_sender(const int& sequence) {
  auto sender = std::make_unique<QvexFlowSender>(this);
  if (!sender->seek(sequence)) return nullptr;
  return sender;
}

QvexFlow* QvexFlow::create_successor() {
  auto successor = std::make_unique<QvexFlow>(m_flow_id, first_segment_size(), segment_size(),
                                              allocator(), observer(), 0, recycle(), name(),
                                              first_segment_pages());
  // Taken before the move below, which leaves successor null; the chain owns the flow from then
  // on.
  QvexFlow* result = successor.get();
  append_successor(std::move(successor));
  return result;
}

QvexFlowWriter::QvexFlowWriter(QvexFlow* flow, const bool& pointer_mode)
    : m_flow(flow), m_pointer_mode(pointer_mode), m_package(pointer_mode) {
  m_flow->add_user();
}

QvexFlowWriter::~QvexFlowWriter() { m_flow->remove_user(); }

void QvexFlowWriter::move_to_newest_flow() {
  do {
    // The hold on the newest flow is taken before the old one is dropped, and after the swap it is
    // the writer's own use, given up in the destructor. Another successor may be linked meanwhile,
    // so a failed open_write goes round again.
    auto* last = static_cast<QvexFlow*>(m_flow->hold_last_in_chain());
    std::swap(last, m_flow);
    last->remove_user();  // may give the superseded flow back
  } while (!m_flow->open_write());
}

int QvexFlowWriter::append_node(QvexNode* node, const bool& as_pointer) {
  if (as_pointer && m_pointer_mode) {
    QvexPackage::Header* header = reserve(sizeof(QvexNode::Header));
    QvexNode::write_pointer(reinterpret_cast<char*>(header) + kHeader, node);
    return commit(int(kHeader + sizeof(QvexNode::Header)));
  }
  const unsigned body = node->length + unsigned(sizeof(QvexNode::Header));
  KIRV_ASSERT(body + kHeader <= 0xFFFF);
  QvexPackage::Header* header = reserve(std::uint16_t(body));
  auto* dst = reinterpret_cast<QvexNode*>(reinterpret_cast<char*>(header) + kHeader);
  // A pointer child counts 8 bytes in mem_length but 8 plus its payload in length. A root over one
  // 5-byte leaf held elsewhere has length 13 and mem_length 8, so it is flattened into a 21-byte
  // body and 29 bytes are committed.
  if (node->length == node->mem_length) {
    std::memcpy(dst, node, body);
  } else {
    QvexNode::flatten(dst, node);
  }
  return commit(int(kHeader + body));
}

QvexFlowSender::QvexFlowSender(QvexFlow* flow)
    : m_reader(flow, nullptr, nullptr), m_buffer(new char[kQvexMaxBody]) {}

bool QvexFlowSender::seek(const int& sequence) { return m_reader.seek(sequence); }

QvexNode* QvexFlowSender::next(std::uint16_t& length) {
  QvexNode* root = next_package(m_reader);
  if (root == nullptr) return nullptr;
  length = std::uint16_t(root->length + kHeader);
  if (root->length == root->mem_length) return root;
  // A flattened body is one package body; more would overrun the buffer.
  KIRV_ASSERT(root->length + sizeof(QvexNode::Header) <= kQvexMaxBody);
  // The buffer is reused, so a flattened root is valid only until the next call that flattens.
  auto* flat = reinterpret_cast<QvexNode*>(m_buffer.get());
  QvexNode::flatten(flat, root);
  return flat;
}

}  // namespace KirvBase
