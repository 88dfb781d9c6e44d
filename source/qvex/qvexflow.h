// Public (framework). The package layer of flows: QvexFlow (a CachedFlow of
// packages with a flow id), QvexFlowWriter, next_package and the senders that
// forward packages between flows.
//
// Thread contract: as CachedFlow's. A QvexFlowWriter is used by one thread at
// a time and is the flow's one writer while it writes; a QvexFlowSender is an
// iterator and follows the iterator rules. A flow must outlive its writers
// and senders.
#pragma once

#include <cstdint>
#include <memory>

#include "cachedflow.h"
#include "qvexpackage.h"

namespace KirvBase {

class Sender {
 public:
  virtual ~Sender() = default;
  // The next package will be sequence + 1; false when the flow lacks it.
  virtual bool seek(const int& sequence) = 0;
  // The root of the next package, flattened, with its size header included
  // (length); null at the end.
  virtual QvexNode* next(std::uint16_t& length) = 0;
};

class MakeSender {
 public:
  virtual ~MakeSender() = default;
  // Null when the flow does not hold sequence.
  virtual std::unique_ptr<Sender> make_sender(const int& sequence) = 0;
};

class QvexFlow : public MakeSender, public CachedFlow {
 public:
  QvexFlow(const std::uint16_t& flow_id, const int& first_segment_size, const int& segment_size,
           MemAllocator* allocator, FlowObserver* observer, const int& start_sequence,
           bool recycle, const char* name,
           platform::PageSize first_segment_pages = platform::PageSize::huge);

  std::unique_ptr<Sender> make_sender(const int& sequence) override;
  // A fresh flow of the same kind (start 0), linked behind the last flow of
  // this chain and owned by it. Writers and readers move on to it.
  QvexFlow* create_successor();

  std::uint16_t flow_id() const noexcept { return m_flow_id; }

 private:
  std::uint16_t m_flow_id;
};

class QvexFlowWriter {
 public:
  QvexFlowWriter(QvexFlow* flow, const bool& pointer_mode);
  virtual ~QvexFlowWriter();
  QvexFlowWriter(const QvexFlowWriter&) = delete;
  QvexFlowWriter& operator=(const QvexFlowWriter&) = delete;

  // Reserves a package with a 4096-byte body in the newest flow of the chain
  // and begins its root; add leaves to the returned writer.
  [[gnu::always_inline]] virtual QvexNodeWriter* begin_package(const std::uint16_t& tid) {
    m_package.set_buffer(reserve(kQvexMaxBody));
    return m_package.begin(tid);
  }
  // Commits the bytes the package uses; returns the commit's result.
  [[gnu::always_inline]] virtual int end_package() { return commit(m_package.finish()); }
  // One package per call holding node: an 8-byte pointer node when both
  // as_pointer and the writer's pointer mode are set (node must then stay
  // where it is while the package is in the flow), else a flattened copy.
  virtual int append_node(QvexNode* node, const bool& as_pointer);
  [[gnu::always_inline]] virtual int commit(int length) {
    const int result = m_flow->commit(std::uint16_t(length));
    m_flow->close_write();
    return result;
  }

  // The header of a new package of body_length bytes in the newest flow of
  // the chain, flow_id and sequence filled in.
  [[gnu::always_inline]] QvexPackage::Header* reserve(const std::uint16_t& body_length) {
    // Through the write gate: a successor linked from now on waits for this
    // package's commit, so it is either in the flow the superseder reports
    // on or in the newest one, never lost between them.
    if (!m_flow->open_write()) move_to_newest_flow();
    // The package must fit the 16-bit item length: a body above 65527 would
    // wrap it to a few bytes and the header write would overrun them.
    const unsigned length = unsigned(body_length) + sizeof(QvexPackage::Header);
    KIRV_ASSERT(length <= 0xFFFF);
    auto* header = reinterpret_cast<QvexPackage::Header*>(m_flow->reserve(std::uint16_t(length)));
    header->body_length = body_length;
    header->flow_id = m_flow->flow_id();
    header->sequence = std::uint32_t(m_flow->last_sequence() + 1);
    m_last_header = header;
    return header;
  }

  QvexFlow* flow() const noexcept { return m_flow; }
  QvexPackage::Header* last_header() const noexcept { return m_last_header; }

 private:
  // Leaves a superseded flow for the newest, through its open gate.
  void move_to_newest_flow();

  QvexFlow* m_flow;
  bool m_pointer_mode;
  QvexPackage m_package;
  QvexPackage::Header* m_last_header = nullptr;
};

// Forwards a flow's packages with pointer nodes resolved.
class QvexFlowSender : public Sender {
 public:
  explicit QvexFlowSender(QvexFlow* flow);

  bool seek(const int& sequence) override;
  QvexNode* next(std::uint16_t& length) override;

 private:
  CachedFlow::Iterator m_reader;
  std::unique_ptr<char[]> m_buffer;
};

// The root node of the iterator's next package (resolved when the body is a
// pointer node), or null at the end.
inline QvexNode* next_package(CachedFlow::Iterator& iterator) {
  if (iterator.at_end()) return nullptr;
  FlowItem* node = iterator.next();
  KIRV_ASSERT(node != NULL);
  return QvexNode::resolve(reinterpret_cast<QvexNode*>(node->data + sizeof(QvexPackage::Header)));
}

}  // namespace KirvBase
