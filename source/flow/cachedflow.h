// Public (framework). Flows: append-only, sequence-numbered stores of items
// held in memory in large segments, read in place by any number of
// iterators, with wake-ups for registered readers and successor chains.
//
// Thread contract:
// - One writer at a time per flow: reserve/commit (and reset) are serialised
//   by the flow's owner.
// - Iterators may run on other threads than the writer, each iterator on one
//   thread at a time. The item count is the publication point: an iterator
//   that sees it sees the item.
// - A recycling flow has one reader: the reader that leaves a segment marks
//   it for reuse (a retaining reader: once it releases the items it holds).
//   A seek clears the marks of the segment it lands in and of every later
//   one, so nothing ahead of the reader is ever reused.
// - Commit informs every registered Inform on the committing thread, without
//   a lock.
// - A flow must outlive every iterator attached to it.
//
// Successors: a superseded flow (one that has a successor) gives its segments
// back as soon as no iterator and no QvexFlowWriter is on it any more, and,
// unless it is the chain's first flow, is then unlinked and destroyed, so a
// chain that grows on every reconnect keeps only the flows still in use. A
// pointer to a flow other than the chain's first stays valid only while an
// iterator or writer is on it (or add_user holds it); walk the chain with
// last_in_chain or an iterator, never through a kept pointer.
//
// Write gate: a writer that brackets reserve..commit with open_write /
// close_write (QvexFlowWriter does) never commits into a flow that was
// superseded after it looked: linking a successor waits for an open write to
// close, so whoever supersedes a flow reads its final count afterwards.
#pragma once

#include <atomic>
#include <climits>
#include <cstring>
#include <cstdint>
#include <memory>
#include <mutex>

#include "kirv_assert.h"
#include "kirv_inform.h"
#include "kirv_sync.h"
#include "memallocator.h"
#include "os_fence.h"
#include "os_memory.h"

namespace KirvBase {

class Counter {
 public:
  virtual ~Counter() = default;
  virtual int count() = 0;
};

// One item as an iterator returns it: in place, inside the flow.
struct FlowItem {
  char* data;
  std::uint16_t length;
};

// Optional hook told of every item appended to a flow or read by an iterator.
class FlowObserver {
 public:
  virtual ~FlowObserver() = default;
  virtual void on_item(const int& previous_sequence, const char* data,
                       const std::uint16_t& length) = 0;
};

// A reader's registration with a flow's producer.
class Consumer {
 public:
  Consumer(int index, Inform* inform) : m_index(index), m_inform(inform) {}
  virtual ~Consumer() = default;

  int index() const noexcept { return m_index; }  // -1 once removed
  Inform* inform() const noexcept { return m_inform; }

 private:
  friend class Producer;
  int m_index;
  Inform* m_inform;
};

// The wake-up list of a flow. Thread contract: every operation may be called
// from any thread, inform_from_writer by the flow's one writer only. The
// informs take no lock and, from the writer, no atomic read-modify-write or
// full fence either (they run on every commit); add and remove are
// serialised by a mutex and pay for the ordering instead (a process-wide
// barrier, see os_fence.h). remove waits until no inform that may still call
// the removed consumer is under way (one on the removing thread itself
// excepted), so the Inform may go once it returns. An inform must not add or
// remove consumers of the same producer from another thread.
class Producer {
 public:
  static constexpr int kMaxConsumers = 128;

  Producer();
  virtual ~Producer();
  Producer(const Producer&) = delete;
  Producer& operator=(const Producer&) = delete;

  // Null when kMaxConsumers are registered: the reader then gets no wake-ups.
  // Either a commit whose count the caller does not see afterwards informs
  // the new consumer, or the caller sees that commit.
  Consumer* add_consumer(Inform* inform);
  // Deletes consumer.
  void remove_consumer(Consumer* consumer);
  // inform(true) on every registered consumer, in slot order.
  void inform_all();
  // The same, from the flow's one writer right after it published an item
  // (commits are serialised, so one of these runs at a time). Inline: with
  // no reader registered a commit pays a compiler fence and one load.
  [[gnu::always_inline]] void inform_from_writer() {
    // The item's publication (the flow's count) before the read of m_count:
    // pairs with add_consumer's heavy fence.
    platform::light_fence();
    if (m_count.load(std::memory_order_acquire) == 0) return;
    inform_registered_from_writer();
  }
  int count();

 private:
  void inform_registered_from_writer();
  void inform_slots();
  void wait_for_informs(int own_other_informs);

  Mutex m_mutex;
  std::atomic<int> m_count{0};
  std::atomic<Consumer*> m_consumers[kMaxConsumers] = {};
  // inform_all calls under way (any thread, rare).
  alignas(64) std::atomic<int> m_informing{0};
  // Odd while inform_from_writer runs; written by the writer alone, with
  // plain stores, on a line of its own, beside the writing thread's token.
  alignas(64) std::atomic<std::uint32_t> m_writer_epoch{0};
  std::atomic<const void*> m_writer_thread{nullptr};
};

class CachedFlow : public Counter {
 public:
  // One block of a flow's memory: items from the start upward, an index of
  // 32-bit end offsets from the end downward (entry 0, the last four bytes,
  // is always 0; entry j is where item j - 1 ends).
  struct DataSegment {
    char* m_data = nullptr;
    std::uint32_t m_size = 0;
    // Read by iterators on other threads; the flow's item count orders the
    // writes, the atomics keep each read whole. Set once per use of the
    // segment: iterators find their way along these alone.
    std::atomic<std::uint32_t> m_first_item{0};  // kUnused until the writer enters it
    std::atomic<bool> m_reusable{false};
    std::atomic<DataSegment*> m_sibling{nullptr};
    // Written on every commit; kept off the line iterators read per item.
    char m_pad[64] = {};
    std::atomic<std::uint32_t> m_used{0};
    std::atomic<std::uint32_t> m_count{0};

    static constexpr std::uint32_t kUnused = 0xFFFFFFFF;

    DataSegment* get_sibling() const noexcept { return m_sibling.load(std::memory_order_acquire); }
    std::uint32_t entry(std::uint32_t j) const noexcept {
      std::uint32_t offset;
      std::memcpy(&offset, m_data + m_size - 4 * (j + 1), sizeof offset);
      return offset;
    }
    void set_entry(std::uint32_t j, std::uint32_t offset) noexcept {
      std::memcpy(m_data + m_size - 4 * (j + 1), &offset, sizeof offset);
    }
    bool fits(std::uint32_t length) const noexcept {
      const std::uint64_t need = std::uint64_t(m_used.load(std::memory_order_relaxed)) + length +
                                 4 * (std::uint64_t(m_count.load(std::memory_order_relaxed)) + 2);
      return need <= m_size;
    }
    void empty() noexcept;
  };

  class Iterator {
   public:
    // Registers inform (may be null) and seeks to the flow's start; when the
    // start is no longer held, to the oldest item that is.
    Iterator(CachedFlow* flow, Inform* inform, FlowObserver* observer);
    virtual ~Iterator();
    Iterator(const Iterator&) = delete;
    Iterator& operator=(const Iterator&) = delete;

    // REQUIRES: detached. Returns whether the flow's start could be sought;
    // when not, the iterator stands before the oldest item the flow holds.
    bool attach(CachedFlow* flow);
    void detach();

    // The next item will be sequence + 1. False, changing nothing, when the
    // flow does not hold that position.
    bool seek(const int& sequence);
    // The next item, or null at the end. Moves on to the successor flow once
    // this one is read to its end. The item (and every item returned
    // earlier from the same flow) stays valid until an item of a later flow
    // is returned or the iterator is detached.
    [[gnu::always_inline]] FlowItem* next() {
      // Inline while the next item is known to be there, in the segment the
      // reader stands in, of the flow whose items it already holds.
      if (m_sequence >= m_known_count || m_data_seg == nullptr || m_observer != nullptr ||
          m_item_flow != m_flow)
        return next_slow();
      const auto index = std::uint32_t(m_sequence - m_flow->start_sequence());
      DataSegment* segment = m_data_seg;
      const DataSegment* sibling = segment->get_sibling();
      if (sibling != nullptr && sibling->m_first_item.load(std::memory_order_relaxed) <= index)
        return next_slow();
      return take(segment, index);
    }
    bool at_end() { return m_sequence < m_known_count ? false : at_end_slow(); }

    // The sequence number of the item last returned.
    int sequence() const noexcept { return m_sequence; }
    CachedFlow* flow() const noexcept { return m_flow; }
    const FlowItem& item() const noexcept { return m_item; }
    bool registered() const noexcept { return m_consumer != nullptr; }

    // Retaining: every item returned stays valid, in a recycling flow and
    // across successors alike, until release_items (or a seek, or detach).
    // Readers that hold on to several items at once (a batch that waits for
    // the socket) turn it on.
    void set_retain(bool on);
    void release_items();

   private:
    FlowItem* next_slow();
    bool at_end_slow();
    // Reads the flow's publication word: the count, and where its last item ends.
    void refresh_known() noexcept {
      const std::uint64_t word = m_flow->m_published.load(std::memory_order_acquire);
      m_known_count = m_flow->start_sequence() + int(items_of(word));
      m_known_end = end_of(word);
    }
    // The item at index, REQUIRES: known to be there, in segment.
    [[gnu::always_inline]] FlowItem* take(DataSegment* segment, std::uint32_t index) {
      const std::uint32_t k = index - segment->m_first_item.load(std::memory_order_relaxed);
      // The newest item known ends where the publication word said: a reader
      // that follows the writer closely leaves the index line to it.
      const std::uint32_t end = m_sequence + 1 == m_known_count ? m_known_end : segment->entry(k + 1);
      // A committed item ends past where it starts; anything else means the
      // segment chain lost the item.
      KIRV_ASSERT(end > m_offset);
      m_item.data = segment->m_data + m_offset;
      m_item.length = std::uint16_t(end - m_offset);
      m_offset = end;
      ++m_sequence;
      return &m_item;
    }
    bool seek_to(const int& sequence);  // seek without releasing retained items
    void move_to_successor();
    void hold_item_flow(CachedFlow* flow);
    void release_retained_flows();

    CachedFlow* m_flow = nullptr;
    Inform* m_inform;
    int m_sequence = 0;
    FlowObserver* m_observer;
    DataSegment* m_data_seg = nullptr;
    std::uint32_t m_offset = 0;
    FlowItem m_item{nullptr, 0};
    Consumer* m_consumer = nullptr;
    // The flow of the items handed out, kept alive while they may be in use.
    CachedFlow* m_item_flow = nullptr;
    // The flow's count as last read: items below it are there to read
    // without touching the line the writer updates on every commit.
    int m_known_count = INT_MIN;
    // Where the item before m_known_count ends in its segment.
    std::uint32_t m_known_end = 0;
    // Retaining: the first segment of m_flow not yet marked for reuse, and
    // the oldest earlier flow still held for items returned from it.
    bool m_retain = false;
    DataSegment* m_release_from = nullptr;
    CachedFlow* m_retained_flow = nullptr;
  };

  // Makes the first segment at once. A name is cut to 255 characters.
  // Segments from 2 MiB up without an allocator are pages of their own,
  // huge where the kernel grants them; first_segment_pages small keeps the
  // first segment (made again after a reset or a release) in small pages,
  // for a flow that may hold little and whose first items are written on a
  // path with no time to lose (a fresh huge page can take milliseconds to
  // back).
  CachedFlow(const int& first_segment_size, const int& segment_size, MemAllocator* allocator,
             FlowObserver* observer, const int& start_sequence, bool recycle, const char* name,
             platform::PageSize first_segment_pages = platform::PageSize::huge);
  ~CachedFlow() override;
  CachedFlow(const CachedFlow&) = delete;
  CachedFlow& operator=(const CachedFlow&) = delete;

  // The sequence number of the last item (the start sequence when empty).
  int count() override { return last_sequence(); }
  // The same without the virtual call, for the per-item paths.
  int last_sequence() const noexcept {
    return m_start_sequence.load(std::memory_order_relaxed) +
           int(items_of(m_published.load(std::memory_order_acquire)));
  }
  // Where length bytes of the next item go; the item exists from commit on.
  // Inline while the item fits the current segment and no segment the
  // reader has left waits to be moved behind the tail.
  [[gnu::always_inline]] char* reserve(const std::uint16_t& length) {
    DataSegment* segment = m_current;
    if (segment != nullptr && segment->fits(length) &&
        !(m_recycle && m_head != segment && m_head->m_reusable.load(std::memory_order_acquire))) {
      m_cur_node_size = length;
      return segment->m_data + segment->m_used.load(std::memory_order_relaxed);
    }
    return reserve_in_next_segment(length);
  }
  // Appends the reserved item (length bytes, at most what was reserved) and
  // informs the registered readers. Returns its sequence number minus 1.
  [[gnu::always_inline]] int commit(const std::uint16_t& length) {
    KIRV_ASSERT(m_cur_node_size >= length && length > 0);
    const std::uint32_t items = items_of(m_published.load(std::memory_order_relaxed));
    const int result = m_start_sequence.load(std::memory_order_relaxed) + int(items);
    m_cur_node_size = std::uint16_t(m_cur_node_size - length);
    DataSegment* segment = m_current;
    // Several items may be committed from one reservation; each adds an
    // index entry, which must not reach down into the items' bytes.
    KIRV_ASSERT(segment->fits(length));
    const std::uint32_t count = segment->m_count.load(std::memory_order_relaxed);
    const std::uint32_t end = segment->m_used.load(std::memory_order_relaxed) + length;
    segment->set_entry(count + 1, end);
    segment->m_used.store(end, std::memory_order_relaxed);
    segment->m_count.store(count + 1, std::memory_order_release);
    // The publication point: a reader that sees the new count sees the item,
    // and where it ends without reading the index line we just wrote.
    m_published.store(publication(items + 1, end), std::memory_order_release);
    if (m_observer != nullptr) m_observer->on_item(result, segment->m_data + end - length, length);
    m_producer.inform_from_writer();
    return result;
  }
  // Empties the flow; whoever resets it seeks its readers again.
  void reset(const int& start_sequence);

  CachedFlow* successor() const noexcept { return m_successor.load(std::memory_order_acquire); }
  // The newest flow of this flow's chain.
  CachedFlow* last_in_chain() noexcept;
  // The newest flow of the chain with a user added on it (remove_user when
  // done): safe against the flows between being destroyed meanwhile.
  CachedFlow* hold_last_in_chain();
  const char* name() const noexcept { return m_name; }
  int start_sequence() const noexcept { return m_start_sequence.load(std::memory_order_relaxed); }
  Producer& producer() noexcept { return m_producer; }
  bool recycle() const noexcept { return m_recycle; }
  // False once a superseded flow has given its segments back.
  bool holds_segments();
  // Bytes of segment memory the flow holds now.
  std::uint64_t segment_bytes();

  // Marks a user (an iterator or a writer) on this flow; a superseded flow
  // keeps its segments while it has any.
  void add_user();
  // May destroy this flow when it is superseded and not the chain's first.
  void remove_user();

  // The write gate (see above). open_write returns false, leaving the gate
  // closed, when the flow has a successor already: write the newest instead.
  bool open_write() {
    // Runs per package: a plain store and a compiler-only fence; the heavy
    // fence in append_successor makes this store-then-load handshake whole.
    m_writing.store(true, std::memory_order_relaxed);
    platform::light_fence();
    if (m_successor.load(std::memory_order_acquire) == nullptr) return true;
    m_writing.store(false, std::memory_order_relaxed);
    return false;
  }
  void close_write() noexcept { m_writing.store(false, std::memory_order_release); }

 protected:
  // Links successor (owned from now on) behind the last flow of the chain.
  void append_successor(std::unique_ptr<CachedFlow> successor);

  int first_segment_size() const noexcept { return m_first_segment_size; }
  int segment_size() const noexcept { return m_segment_size; }
  platform::PageSize first_segment_pages() const noexcept { return m_first_segment_pages; }
  MemAllocator* allocator() const noexcept { return m_allocator; }
  FlowObserver* observer() const noexcept { return m_observer; }

 private:
  // The publication word: the item count in the low half, where the last
  // item ends in its segment in the high half, stored as one.
  static constexpr std::uint64_t publication(std::uint32_t items, std::uint32_t end) noexcept {
    return (std::uint64_t(end) << 32) | items;
  }
  static constexpr std::uint32_t items_of(std::uint64_t word) noexcept { return std::uint32_t(word); }
  static constexpr std::uint32_t end_of(std::uint64_t word) noexcept { return std::uint32_t(word >> 32); }

  char* reserve_in_next_segment(std::uint16_t length);
  DataSegment* new_segment(std::uint32_t size, platform::PageSize pages);
  void free_segments();
  void release_if_superseded();  // REQUIRES: m_mutex held
  std::uint32_t held_from() const noexcept;  // REQUIRES: m_mutex held; first item index held

  char m_name[256] = {};
  Producer m_producer;
  // Read by iterators on every call, written rarely.
  alignas(64) std::atomic<CachedFlow*> m_successor{nullptr};
  int m_first_segment_size;
  int m_segment_size;
  platform::PageSize m_first_segment_pages;
  MemAllocator* m_allocator;
  bool m_recycle;
  FlowObserver* m_observer;
  std::atomic<int> m_start_sequence;
  // The writer's own state, apart from what readers poll.
  alignas(64) DataSegment* m_head = nullptr;
  DataSegment* m_tail = nullptr;
  DataSegment* m_current = nullptr;
  std::uint16_t m_cur_node_size = 0;
  std::atomic<bool> m_writing{false};
  // The publication point, on a line of its own: readers poll it.
  alignas(64) std::atomic<std::uint64_t> m_published{0};
  static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "one plain store publishes an item");

  // Guards the segment list against iterators' seeks (recycling, appending,
  // reset, release) and the user count; item appends never take it.
  alignas(64) std::mutex m_mutex;
  int m_users = 0;
  bool m_released = false;

  // The chain's first flow; its m_chain_mutex guards every successor link of
  // the chain against unlinking while a thread walks it. Lock order: the
  // chain's mutex, then a flow's m_mutex.
  CachedFlow* m_root = this;
  std::mutex m_chain_mutex;
};

}  // namespace KirvBase
