#include "qvexflow.h"

#include <cstring>

#include "kirv_assert.h"

namespace KirvBase {

namespace {

constexpr unsigned kHeader = sizeof(QvexPackage::Header);

}  // namespace

QvexFlow::QvexFlow(const std::uint16_t& flow_id, const int& first_segment_size,
                   const int& segment_size, MemAllocator* allocator, FlowObserver* observer,
                   const int& start_sequence, bool recycle, const char* name)
    : CachedFlow(first_segment_size, segment_size, allocator, observer, start_sequence, recycle,
                 name),
      m_flow_id(flow_id) {}

std::unique_ptr<Sender> QvexFlow::make_sender(const int& sequence) {
  auto sender = std::make_unique<QvexFlowSender>(this);
  if (!sender->seek(sequence)) return nullptr;
  return sender;
}

QvexFlow* QvexFlow::create_successor() {
  auto successor = std::make_unique<QvexFlow>(m_flow_id, first_segment_size(), segment_size(),
                                              allocator(), observer(), 0, recycle(), name());
  QvexFlow* result = successor.get();
  append_successor(std::move(successor));
  return result;
}

QvexFlowWriter::QvexFlowWriter(QvexFlow* flow, const bool& pointer_mode)
    : m_flow(flow), m_pointer_mode(pointer_mode), m_package(pointer_mode) {
  m_flow->add_user();
}

QvexFlowWriter::~QvexFlowWriter() { m_flow->remove_user(); }

QvexPackage::Header* QvexFlowWriter::reserve(const std::uint16_t& body_length) {
  // Through the write gate: a successor linked from now on waits for this
  // package's commit, so it is either in the flow the superseder reports on
  // or in the newest one, never lost between them.
  while (!m_flow->open_write()) {
    auto* last = static_cast<QvexFlow*>(m_flow->hold_last_in_chain());
    std::swap(last, m_flow);
    last->remove_user();  // may give the superseded flow back
  }
  // The package must fit the 16-bit item length: a body above 65527 would
  // wrap it to a few bytes and the header write would overrun them.
  const unsigned length = unsigned(body_length) + kHeader;
  KIRV_ASSERT(length > 0 && length <= 0xFFFF);
  auto* header = reinterpret_cast<QvexPackage::Header*>(m_flow->reserve(std::uint16_t(length)));
  header->body_length = body_length;
  header->flow_id = m_flow->flow_id();
  header->sequence = std::uint32_t(m_flow->last_sequence() + 1);
  m_last_header = header;
  return header;
}

QvexNodeWriter* QvexFlowWriter::begin_package(const std::uint16_t& tid) {
  m_package.set_buffer(reserve(kQvexMaxBody));
  return m_package.begin(tid);
}

int QvexFlowWriter::end_package() { return commit(m_package.finish()); }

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
  if (node->length == node->mem_length) {
    std::memcpy(dst, node, body);
  } else {
    QvexNode::flatten(dst, node);
  }
  return commit(int(kHeader + body));
}

int QvexFlowWriter::commit(int length) {
  const int result = m_flow->commit(std::uint16_t(length));
  m_flow->close_write();
  return result;
}

QvexNode* next_package(CachedFlow::Iterator& iterator) {
  if (iterator.at_end()) return nullptr;
  FlowItem* node = iterator.next();
  KIRV_ASSERT(node != NULL);
  return QvexNode::resolve(reinterpret_cast<QvexNode*>(node->data + kHeader));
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
  auto* flat = reinterpret_cast<QvexNode*>(m_buffer.get());
  QvexNode::flatten(flat, root);
  return flat;
}

}  // namespace KirvBase
