#include "cachedflow.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <climits>
#include <new>
#include <thread>

#include "kirv_assert.h"
#include "os_fence.h"
#include "os_memory.h"

namespace KirvBase {

namespace {

// Room for index entries 0 and 1, the least a segment must hold.
constexpr std::uint32_t kMinSegment = 8;
// From this size on a segment is mapped pages of its own rather than heap.
constexpr std::uint32_t kPagedSegment = std::uint32_t(platform::kHugeSize);

}  // namespace

// ---- Producer -------------------------------------------------------------

namespace {
// The producer whose inform_all runs on this thread, if any.
thread_local const Producer* t_informing = nullptr;
// Its address tells the live threads apart: the writer leaves it in the
// producer, so a removal on the writer's own thread knows it runs inside
// that writer's inform without a per-commit store to thread-local state.
thread_local char t_thread_token;

// Marks this thread as running inform_all for producer while it lives.
class InformingScope {
 public:
  explicit InformingScope(const Producer* producer) : m_outer(t_informing) { t_informing = producer; }
  ~InformingScope() { t_informing = m_outer; }
  InformingScope(const InformingScope&) = delete;
  InformingScope& operator=(const InformingScope&) = delete;

 private:
  const Producer* m_outer;
};
}  // namespace

Producer::Producer() { platform::prepare_fences(); }

Producer::~Producer() {
  const int count = m_count.load(std::memory_order_relaxed);
  for (int i = 0; i < count; ++i) {
    Consumer* consumer = m_consumers[i].load(std::memory_order_relaxed);
    consumer->m_index = -1;
    delete consumer;
  }
}

Consumer* Producer::add_consumer(Inform* inform) {
  Consumer* consumer;
  {
    MutexGuard guard(&m_mutex);
    const int count = m_count.load(std::memory_order_relaxed);
    if (count >= kMaxConsumers) return nullptr;
    consumer = new Consumer(count, inform);
    m_consumers[count].store(consumer, std::memory_order_release);
    m_count.store(count + 1, std::memory_order_release);
  }
  // The writer publishes an item, then (light fence) reads m_count. With the
  // heavy fence here between our store of m_count and whatever the caller
  // reads of the flow next, one of the two sees the other: the new reader is
  // either informed of that item or finds it.
  platform::heavy_fence();
  return consumer;
}

void Producer::remove_consumer(Consumer* consumer) {
  MutexGuard guard(&m_mutex);
  const int index = consumer->m_index;
  const int last = m_count.load(std::memory_order_relaxed) - 1;
  KIRV_ASSERT(index >= 0 && index <= last && m_consumers[index].load(std::memory_order_relaxed) == consumer);
  consumer->m_index = -1;
  Consumer* moved = nullptr;
  if (index != last) {
    moved = m_consumers[last].load(std::memory_order_relaxed);
    m_consumers[index].store(moved, std::memory_order_seq_cst);
    moved->m_index = index;
  }
  m_consumers[last].store(nullptr, std::memory_order_seq_cst);
  m_count.store(last, std::memory_order_seq_cst);
  // An inform that read the old slots may still call consumer; one on this
  // very thread (we are inside its inform) is past it by now.
  wait_for_informs(t_informing == this ? 1 : 0);
  // One that passed the moved consumer's new slot before the move has not
  // informed it: a spare wake costs nothing, a missed one a sleeping reader.
  if (moved != nullptr) moved->m_inform->inform(true);
  delete consumer;
}

void Producer::wait_for_informs(int own_other_informs) {
  // The writer raises its epoch to odd, then (light fence) reads the slots;
  // we cleared the slots, then fence here and read the epoch. The heavy
  // fence makes the writer's thread pass a full barrier in between, so
  // either its slot reads come after it and miss the removed consumer, or
  // its odd epoch is visible below and we wait for the even one. The even
  // store releases the writer's use of the consumer to our delete.
  platform::heavy_fence();
  while (m_informing.load(std::memory_order_seq_cst) > own_other_informs) std::this_thread::yield();
  const std::uint32_t epoch = m_writer_epoch.load(std::memory_order_acquire);
  if ((epoch & 1) == 0) return;
  // The writer stored its token before the odd epoch (release), so this is
  // the token of the writer whose inform is under way: when it is ours, we
  // are inside that inform and wait for nothing.
  if (m_writer_thread.load(std::memory_order_relaxed) == &t_thread_token) return;
  // Any later inform starts after this one ended, hence after the barrier.
  while (m_writer_epoch.load(std::memory_order_acquire) == epoch) std::this_thread::yield();
}

void Producer::inform_slots() {
  const int count = m_count.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i) {
    if (Consumer* consumer = m_consumers[i].load(std::memory_order_acquire)) consumer->m_inform->inform(true);
  }
}

void Producer::inform_all() {
  // Whatever the caller published before is ordered before the reads below
  // (this path is rare: a full fence and read-modify-writes are affordable).
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (m_count.load(std::memory_order_acquire) == 0) return;
  m_informing.fetch_add(1, std::memory_order_seq_cst);
  {
    InformingScope scope(this);
    inform_slots();
  }
  m_informing.fetch_sub(1, std::memory_order_release);
}

void Producer::inform_registered_from_writer() {
  // Past the light fence and a non-zero m_count (inform_from_writer). The
  // token changes only when another thread takes over the writing.
  const void* token = &t_thread_token;
  if (m_writer_thread.load(std::memory_order_relaxed) != token)
    m_writer_thread.store(token, std::memory_order_relaxed);
  // Only this writer stores the epoch, so a load and a plain store raise it
  // with no read-modify-write; the light fence orders the store before the
  // slot reads (see wait_for_informs).
  const std::uint32_t epoch = m_writer_epoch.load(std::memory_order_relaxed) + 1;
  m_writer_epoch.store(epoch, std::memory_order_release);
  platform::light_fence();
  inform_slots();
  m_writer_epoch.store(epoch + 1, std::memory_order_release);
}

int Producer::count() { return m_count.load(std::memory_order_acquire); }

// ---- DataSegment ----------------------------------------------------------

void CachedFlow::DataSegment::empty() noexcept {
  m_used.store(0, std::memory_order_relaxed);
  m_first_item.store(kUnused, std::memory_order_relaxed);
  m_count.store(0, std::memory_order_relaxed);
  set_entry(0, 0);
  m_reusable.store(false, std::memory_order_relaxed);
}

// ---- CachedFlow -----------------------------------------------------------

CachedFlow::CachedFlow(const int& first_segment_size, const int& segment_size,
                       MemAllocator* allocator, FlowObserver* observer, const int& start_sequence,
                       bool recycle, const char* name, platform::PageSize first_segment_pages)
    : m_first_segment_size(first_segment_size),
      m_segment_size(segment_size),
      m_first_segment_pages(first_segment_pages),
      m_allocator(allocator),
      m_recycle(recycle),
      m_observer(observer),
      m_start_sequence(start_sequence) {
  if (name != nullptr) std::strncpy(m_name, name, sizeof m_name - 1);
  m_head = m_tail = m_current = new_segment(std::uint32_t(std::max(first_segment_size, 0)), first_segment_pages);
}

CachedFlow::~CachedFlow() {
  // Iteratively, so a long chain cannot exhaust the stack.
  CachedFlow* next = m_successor.exchange(nullptr);
  while (next != nullptr) {
    CachedFlow* after = next->m_successor.exchange(nullptr);
    delete next;
    next = after;
  }
  free_segments();
}

CachedFlow::DataSegment* CachedFlow::new_segment(std::uint32_t size, platform::PageSize pages) {
  size = std::max(size, kMinSegment);
  DataSegment* segment;
  if (m_allocator != nullptr) {
    constexpr unsigned fields = mem_align_up(sizeof(DataSegment));
    char* block = static_cast<char*>(m_allocator->allocate(fields + size));
    segment = new (block) DataSegment;
    segment->m_data = block + fields;
  } else {
    segment = new DataSegment;
    // Large segments in whole (huge where granted) pages: a writer filling
    // fresh memory would otherwise take a page fault every few packages.
    segment->m_data = size >= kPagedSegment ? static_cast<char*>(platform::allocate_pages(size, pages))
                                            : static_cast<char*>(std::calloc(size, 1));
    if (segment->m_data == nullptr) {
      delete segment;
      throw std::bad_alloc();
    }
  }
  segment->m_size = size;
  return segment;
}

void CachedFlow::free_segments() {
  DataSegment* segment = m_head;
  while (segment != nullptr) {
    DataSegment* next = segment->get_sibling();
    if (m_allocator == nullptr) {
      if (segment->m_size >= kPagedSegment)
        platform::free_pages(segment->m_data, segment->m_size);
      else
        std::free(segment->m_data);
      delete segment;
    } else {
      segment->~DataSegment();  // the allocator owns the bytes
    }
    segment = next;
  }
  m_head = m_tail = m_current = nullptr;
}

char* CachedFlow::reserve_in_next_segment(std::uint16_t length) {
  m_cur_node_size = length;
  if (m_current == nullptr) {
    // Written again after it gave its segments back: start a fresh one.
    std::lock_guard lock(m_mutex);
    m_head = m_tail = m_current = new_segment(std::uint32_t(std::max(m_first_segment_size, 0)), m_first_segment_pages);
    m_head->m_first_item.store(items_of(m_published.load(std::memory_order_relaxed)),
                               std::memory_order_relaxed);
    m_released = false;
  }
  // Segments the reader has left go behind the tail, to be written again.
  while (m_recycle && m_head != m_current && m_head->m_reusable.load(std::memory_order_acquire)) {
    std::lock_guard lock(m_mutex);
    // A seek may have taken the reader back into the head since it was marked.
    if (!m_head->m_reusable.load(std::memory_order_acquire)) break;
    DataSegment* segment = m_head;
    m_head = segment->get_sibling();
    segment->empty();
    segment->m_sibling.store(nullptr, std::memory_order_relaxed);
    m_tail->m_sibling.store(segment, std::memory_order_release);
    m_tail = segment;
  }
  DataSegment* segment = m_current;
  for (;;) {
    if (segment->fits(length)) {
      return segment->m_data + segment->m_used.load(std::memory_order_relaxed);
    }
    DataSegment* sibling = segment->get_sibling();
    if (sibling == nullptr) break;
    sibling->m_first_item.store(segment->m_first_item.load(std::memory_order_relaxed) +
                                    segment->m_count.load(std::memory_order_relaxed),
                                std::memory_order_relaxed);
    m_current = segment = sibling;
  }
  const std::uint32_t size = std::max(std::uint32_t(std::max(m_segment_size, 0)), length + 8u);
  DataSegment* fresh = new_segment(size, platform::PageSize::huge);
  fresh->m_first_item.store(m_tail->m_first_item.load(std::memory_order_relaxed) +
                                m_tail->m_count.load(std::memory_order_relaxed),
                            std::memory_order_relaxed);
  {
    std::lock_guard lock(m_mutex);
    m_tail->m_sibling.store(fresh, std::memory_order_release);
    m_tail = fresh;
  }
  m_current = fresh;
  return fresh->m_data;
}

void CachedFlow::reset(const int& start_sequence) {
  std::lock_guard lock(m_mutex);
  m_start_sequence.store(start_sequence, std::memory_order_relaxed);
  m_cur_node_size = 0;
  if (m_head == nullptr) {
    m_head = m_tail = new_segment(std::uint32_t(std::max(m_first_segment_size, 0)), m_first_segment_pages);
    m_released = false;
  }
  for (DataSegment* s = m_head; s != nullptr; s = s->get_sibling()) s->empty();
  m_head->m_first_item.store(0, std::memory_order_relaxed);
  m_current = m_head;
  m_published.store(0, std::memory_order_release);
}

CachedFlow* CachedFlow::last_in_chain() noexcept {
  std::lock_guard chain(m_root->m_chain_mutex);
  CachedFlow* flow = this;
  while (CachedFlow* next = flow->successor()) flow = next;
  return flow;
}

CachedFlow* CachedFlow::hold_last_in_chain() {
  std::lock_guard chain(m_root->m_chain_mutex);
  CachedFlow* flow = this;
  while (CachedFlow* next = flow->successor()) flow = next;
  flow->add_user();
  return flow;
}

void CachedFlow::append_successor(std::unique_ptr<CachedFlow> successor) {
  CachedFlow* last;
  {
    std::lock_guard chain(m_root->m_chain_mutex);
    last = this;
    while (CachedFlow* next = last->successor()) last = next;
    successor->m_root = m_root;
    // Pinned, so it outlives the wait and the wake-ups below.
    last->add_user();
    last->m_successor.store(successor.release(), std::memory_order_seq_cst);
  }
  // Pairs with the light fence in open_write: either that writer sees the
  // successor, or its open gate is visible below (see os_fence.h).
  platform::heavy_fence();
  // A package reserved before the link is committed into the old flow; its
  // count is final only once that commit is done. A writer that never
  // commits is not waited for beyond a second.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (last->m_writing.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::yield();
  // Readers waiting at the end of the old flow would otherwise sleep through
  // every commit to the new one.
  last->m_producer.inform_all();
  last->remove_user();  // gives its memory back, or the flow itself, when unused
}

bool CachedFlow::holds_segments() {
  std::lock_guard lock(m_mutex);
  return !m_released;
}

std::uint64_t CachedFlow::segment_bytes() {
  std::lock_guard lock(m_mutex);
  std::uint64_t bytes = 0;
  for (DataSegment* s = m_head; s != nullptr; s = s->get_sibling()) bytes += s->m_size;
  return bytes;
}

void CachedFlow::add_user() {
  std::lock_guard lock(m_mutex);
  ++m_users;
}

void CachedFlow::remove_user() {
  if (m_root == this) {
    std::lock_guard lock(m_mutex);
    --m_users;
    release_if_superseded();
    return;
  }
  // The last user of a superseded flow unlinks and destroys it. It holds the
  // chain's lock before it lets go, so no walker can reach the flow between
  // the decision and the unlinking.
  std::unique_lock chain(m_root->m_chain_mutex);
  {
    std::lock_guard lock(m_mutex);
    --m_users;
    release_if_superseded();
    if (m_users != 0 || successor() == nullptr) return;
  }
  CachedFlow* before = m_root;
  while (before->successor() != this) before = before->successor();
  before->m_successor.store(successor(), std::memory_order_release);
  m_successor.store(nullptr, std::memory_order_relaxed);
  chain.unlock();
  delete this;
}

void CachedFlow::release_if_superseded() {
  if (m_users == 0 && successor() != nullptr && !m_released) {
    free_segments();
    m_released = true;
  }
}

// ---- Iterator -------------------------------------------------------------

CachedFlow::Iterator::Iterator(CachedFlow* flow, Inform* inform, FlowObserver* observer)
    : m_inform(inform), m_observer(observer) {
  attach(flow);
}

CachedFlow::Iterator::~Iterator() { detach(); }

bool CachedFlow::Iterator::attach(CachedFlow* flow) {
  KIRV_ASSERT(m_flow == NULL);
  m_flow = flow;
  flow->add_user();
  m_item = FlowItem{nullptr, 0};
  if (m_inform != nullptr) m_consumer = flow->producer().add_consumer(m_inform);
  if (seek_to(flow->start_sequence())) return true;
  // The start is gone (recycled or given back): stand before the oldest
  // item still held rather than nowhere. Each retry follows a recycling.
  for (;;) {
    int oldest;
    {
      std::lock_guard lock(flow->m_mutex);
      oldest = flow->start_sequence() + int(flow->held_from());
    }
    if (seek_to(oldest)) return false;
  }
}

std::uint32_t CachedFlow::held_from() const noexcept {
  if (m_head == nullptr) return items_of(m_published.load(std::memory_order_acquire));
  return m_head->m_first_item.load(std::memory_order_relaxed);
}

void CachedFlow::Iterator::detach() {
  release_retained_flows();
  m_release_from = nullptr;
  if (m_consumer != nullptr) {
    KIRV_ASSERT(m_flow != NULL);
    m_flow->producer().remove_consumer(m_consumer);
    m_consumer = nullptr;
  }
  m_item = FlowItem{nullptr, 0};
  if (m_item_flow != nullptr) {
    m_item_flow->remove_user();
    m_item_flow = nullptr;
  }
  if (m_flow != nullptr) {
    m_flow->remove_user();
    m_flow = nullptr;
  }
  m_data_seg = nullptr;
  m_known_count = INT_MIN;
}

bool CachedFlow::Iterator::seek(const int& sequence) {
  // A retaining reader that seeks gives up the items it held.
  if (m_retain && m_flow != nullptr) release_items();
  return seek_to(sequence);
}

bool CachedFlow::Iterator::seek_to(const int& sequence) {
  CachedFlow* flow = m_flow;
  if (flow == nullptr) return false;
  std::lock_guard lock(flow->m_mutex);
  const int start = flow->start_sequence();
  const int count = flow->last_sequence();
  if (sequence < start || sequence > count) return false;
  const auto k = std::uint32_t(sequence - start);  // index of the next item
  if (flow->m_released) {
    if (sequence != count) return false;
    m_data_seg = nullptr;
    m_release_from = nullptr;
    m_offset = 0;
    m_sequence = sequence;
    m_known_count = sequence;
    return true;
  }
  if (flow->m_recycle && k < flow->m_head->m_first_item.load(std::memory_order_relaxed)) {
    return false;
  }
  // The first segment that holds item k, or ends right before it (the next
  // item may then follow in a later segment, which next() walks on to).
  for (DataSegment* s = flow->m_head; s != nullptr; s = s->get_sibling()) {
    const std::uint32_t items = s->m_count.load(std::memory_order_acquire);
    if (items == 0 && s != flow->m_head) continue;
    const std::uint32_t first = s->m_first_item.load(std::memory_order_relaxed);
    if (k < first || k - first > items) continue;
    m_data_seg = s;
    m_release_from = s;
    m_offset = s->entry(k - first);
    m_sequence = sequence;
    m_known_count = sequence;
    // The reader stands in this segment now: neither it nor any later one
    // (marked when the reader had passed them) is free for reuse.
    for (DataSegment* later = s; later != nullptr; later = later->get_sibling())
      later->m_reusable.store(false, std::memory_order_relaxed);
    return true;
  }
  return false;
}

void CachedFlow::Iterator::move_to_successor() {
  CachedFlow* old = m_flow;
  CachedFlow* successor;
  {
    // Pinned under the chain's lock: it may be unused and superseded itself.
    std::lock_guard chain(old->m_root->m_chain_mutex);
    successor = old->successor();
    successor->add_user();
  }
  if (m_consumer != nullptr) {
    old->producer().remove_consumer(m_consumer);
    m_consumer = nullptr;
  }
  m_flow = nullptr;
  // Items already returned from the old flow stay valid: m_item_flow keeps
  // it, and a retaining reader keeps every flow it passed until it releases.
  const FlowItem last = m_item;
  attach(successor);
  m_item = last;
  successor->remove_user();
  if (m_retain) {
    if (m_retained_flow == nullptr) m_retained_flow = old;
  } else {
    old->remove_user();
  }
}

void CachedFlow::Iterator::set_retain(bool on) {
  if (!on) release_items();
  m_retain = on;
}

void CachedFlow::Iterator::release_items() {
  release_retained_flows();
  if (m_flow == nullptr || !m_flow->m_recycle) return;
  // Every segment left behind since the last release; the one the reader
  // stands in (which holds the item last returned) stays.
  for (DataSegment* s = m_release_from; s != nullptr && s != m_data_seg;) {
    DataSegment* next = s->get_sibling();
    s->m_reusable.store(true, std::memory_order_release);
    s = next;
  }
  m_release_from = m_data_seg;
}

void CachedFlow::Iterator::release_retained_flows() {
  // Each flow from the oldest retained up to m_flow is held by this reader,
  // so the links between them stay put while it lets go of them in order.
  while (m_retained_flow != nullptr && m_retained_flow != m_flow) {
    CachedFlow* next = m_retained_flow->successor();
    m_retained_flow->remove_user();
    m_retained_flow = next;
  }
  m_retained_flow = nullptr;
}

void CachedFlow::Iterator::hold_item_flow(CachedFlow* flow) {
  if (m_item_flow == flow) return;
  flow->add_user();
  if (m_item_flow != nullptr) m_item_flow->remove_user();
  m_item_flow = flow;
}

FlowItem* CachedFlow::Iterator::next_slow() {
  if (m_flow == nullptr) return nullptr;
  if (m_sequence >= m_known_count) {
    // Only at the last count seen is the writer's hot line read again.
    while (m_flow->successor() != nullptr && m_sequence >= m_flow->last_sequence()) move_to_successor();
    refresh_known();
    if (m_sequence >= m_known_count) return nullptr;
  }
  // Stood at the end of a flow that had given its segments back and has
  // been written again since.
  if (m_data_seg == nullptr && !seek_to(m_sequence)) return nullptr;
  // The next item lies in a later segment once one starts at or before it;
  // the writer's per-item counters are not needed to find it.
  const auto index = std::uint32_t(m_sequence - m_flow->start_sequence());
  for (;;) {
    DataSegment* sibling = m_data_seg->get_sibling();
    if (sibling == nullptr || sibling->m_first_item.load(std::memory_order_relaxed) > index) break;
    if (!m_retain) {
      if (m_flow->m_recycle) m_data_seg->m_reusable.store(true, std::memory_order_release);
      m_release_from = sibling;
    }
    m_data_seg = sibling;
    m_offset = 0;
  }
  hold_item_flow(m_flow);
  FlowItem* item = take(m_data_seg, index);
  if (m_observer != nullptr) m_observer->on_item(m_sequence - 1, item->data, item->length);
  return item;
}

bool CachedFlow::Iterator::at_end_slow() {
  if (m_flow == nullptr) return true;
  if (m_sequence < m_known_count) return false;
  while (m_flow->successor() != nullptr && m_sequence >= m_flow->last_sequence()) move_to_successor();
  refresh_known();
  return m_sequence >= m_known_count;
}

}  // namespace KirvBase
