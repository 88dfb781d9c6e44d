// Public (framework). Bump allocators that hand out memory in large blocks
// and take it back only all at once: MemAllocator (shared, spin-locked) and
// SegmentPool (single owner).
//
// Every pointer handed out is aligned to kMemAlignment, so fixed-layout
// records with pointers, 64-bit integers or doubles can be placed in it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace KirvBase {

inline constexpr unsigned kMemAlignment = 8;
static_assert(kMemAlignment >= alignof(void*) && kMemAlignment >= alignof(std::uint64_t) &&
              kMemAlignment >= alignof(double));

constexpr unsigned mem_align_up(unsigned size) noexcept {
  return (size + kMemAlignment - 1) & ~(kMemAlignment - 1);
}

// Thread contract: allocate() may be called from any number of threads at
// once; construction and destruction belong to the owner, after every user
// of the memory is done with it.
class MemAllocator {
 public:
  struct Block {
    char* data;  // zero-filled when made
    std::uint32_t size;
    std::uint32_t used;
    Block* next;  // the older block
  };

  // Makes the first block of block_size bytes, so allocate() always has one.
  explicit MemAllocator(std::uint32_t block_size);
  ~MemAllocator();
  MemAllocator(const MemAllocator&) = delete;
  MemAllocator& operator=(const MemAllocator&) = delete;

  // size bytes, zero-filled, aligned to kMemAlignment. Space a request did
  // not fit into stays unused: only the newest block is allocated from.
  void* allocate(const unsigned& size);

  std::uint64_t total_size() const noexcept { return m_total_size; }
  std::uint64_t retired_size() const noexcept { return m_retired_size; }

 private:
  static Block* make_block(std::uint32_t size);

  std::uint32_t m_block_size;
  std::atomic<std::uint32_t> m_lock{1};  // 1 free, 0 held
  std::uint64_t m_total_size = 0;        // all blocks held, the first included
  std::uint64_t m_retired_size = 0;      // blocks that were current when a request did not fit
  std::atomic<Block*> m_blocks{nullptr};
};

// Thread contract: one thread at a time, the owner's.
class SegmentPool {
 public:
  struct Segment {
    char* data;
    std::uint32_t size;
    std::uint32_t used;
    Segment* next;
  };

  // Makes the first segment at once. With an allocator the segments live in
  // its blocks and are returned with it; otherwise the pool frees them.
  SegmentPool(unsigned first_segment_size, unsigned segment_size, MemAllocator* allocator);
  ~SegmentPool();
  SegmentPool(const SegmentPool&) = delete;
  SegmentPool& operator=(const SegmentPool&) = delete;

  // size bytes aligned to kMemAlignment, zero-filled when first handed out.
  void* allocate(const unsigned& size);
  // A new segment with used 0 and no next, not yet linked into the pool.
  Segment* new_segment(const unsigned& size);

  const Segment* head() const noexcept { return m_head; }
  const Segment* current() const noexcept { return m_current; }

 private:
  std::uint32_t m_first_segment_size;
  std::uint32_t m_segment_size;
  MemAllocator* m_allocator;
  Segment* m_head = nullptr;
  Segment* m_tail = nullptr;
  Segment* m_current = nullptr;
};

}  // namespace KirvBase
