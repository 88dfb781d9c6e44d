/*
 * Hands out zero-filled memory by moving an offset through large blocks, so nothing is freed
 * singly. MemAllocator guards its newest block with a spin lock and chains the older ones behind
 * it for the destructor. SegmentPool works the same way without a lock and takes its segments from
 * the heap or from a MemAllocator.
 */
#include "memallocator.h"

#include <cstdlib>
#include <new>

#include "kirv_assert.h"

namespace KirvBase {

namespace {

char* zeroed_bytes(std::size_t size) {
  // calloc() may return null for zero bytes, which the next line would take for a lack of memory.
  void* p = std::calloc(size == 0 ? 1 : size, 1);
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<char*>(p);
}

}  // namespace

MemAllocator::Block* MemAllocator::make_block(std::uint32_t size) {
  char* data = zeroed_bytes(size);
  return new Block{data, size, 0, nullptr};
}

MemAllocator::MemAllocator(std::uint32_t block_size) : m_block_size(block_size) {
  Block* first = make_block(block_size);
  m_total_size = first->size;
  m_blocks.store(first, std::memory_order_release);
}

MemAllocator::~MemAllocator() {
  Block* block = m_blocks.load(std::memory_order_acquire);
  while (block != nullptr) {
    Block* older = block->next;
    std::free(block->data);
    delete block;
    block = older;
  }
}

void* MemAllocator::allocate(const unsigned& size) {
  const std::uint32_t want = mem_align_up(size);
  std::uint32_t expected = 1;
  while (!m_lock.compare_exchange_weak(expected, 0, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
    // A failed exchange stores the value it found in expected. Left at 0, the next try would match
    // a held lock and enter.
    expected = 1;
  }
  Block* segment = m_blocks.load(std::memory_order_relaxed);
  KIRV_ASSERT(segment != NULL);
  char* result;
  // Added in 64 bits, so a large request cannot wrap round to a small sum and seem to fit. A
  // request that ends exactly at size still fits.
  if (std::uint64_t(segment->used) + want <= segment->size) {
    result = segment->data + segment->used;
    segment->used += want;
  } else {
    // Counts the whole block, not its unused rest: a 4096-byte block with 16 bytes used adds 4096.
    m_retired_size += segment->size;
    Block* block = make_block(want > m_block_size ? want : m_block_size);
    block->used = want;
    result = block->data;
    m_total_size += block->size;
    Block* head = m_blocks.load(std::memory_order_relaxed);
    do {
      block->next = head;
    } while (!m_blocks.compare_exchange_weak(head, block, std::memory_order_release,
                                             std::memory_order_relaxed));
  }
  m_lock.store(1, std::memory_order_release);
  return result;
}

SegmentPool::SegmentPool(unsigned first_segment_size, unsigned segment_size,
                         MemAllocator* allocator)
    : m_first_segment_size(first_segment_size),
      m_segment_size(segment_size),
      m_allocator(allocator) {
  m_head = m_tail = m_current = new_segment(m_first_segment_size);
}

SegmentPool::~SegmentPool() {
  // The fields and bytes of such segments lie inside the allocator's blocks, so free() or delete
  // would get pointers the heap never gave out.
  if (m_allocator != nullptr) return;
  Segment* segment = m_head;
  while (segment != nullptr) {
    Segment* next = segment->next;
    std::free(segment->data);
    delete segment;
    segment = next;
  }
}

SegmentPool::Segment* SegmentPool::new_segment(const unsigned& size) {
  if (m_allocator != nullptr) {
    // The fields first and the bytes right behind them, in one allocation.
    constexpr unsigned fields = mem_align_up(sizeof(Segment));
    char* block = static_cast<char*>(m_allocator->allocate(fields + size));
    return new (block) Segment{block + fields, size, 0, nullptr};
  }
  return new Segment{zeroed_bytes(size), size, 0, nullptr};
}

void* SegmentPool::allocate(const unsigned& size) {
  const std::uint32_t want = mem_align_up(size);
  for (;;) {
    if (std::uint64_t(m_current->used) + want <= m_current->size) {
      void* result = m_current->data + m_current->used;
      m_current->used += want;
      return result;
    }
    if (m_current->next == nullptr) break;
    m_current = m_current->next;
  }
  // A request above the segment size gets a segment of its own rounded size: 30000 against 24576
  // makes one of 30000, full at once.
  Segment* segment = new_segment(want > m_segment_size ? want : m_segment_size);
  m_tail->next = segment;
  m_tail = segment;
  // Later requests start here, so the space left in the segment before stays unused.
  m_current = segment;
  segment->used = want;
  return segment->data;
}

}  // namespace KirvBase
