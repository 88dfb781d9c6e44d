/*
 * Tests the bump allocators and the linked list at their edges: blocks filled to the last byte,
 * requests larger than a block, odd sizes, several threads at once and a cleared list. The
 * expected sizes follow from rounding requests up to 8 bytes and from not going back to an older
 * block.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "linkedlist.h"
#include "memallocator.h"

namespace KirvBase {
namespace {

bool aligned(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % kMemAlignment == 0; }

TEST(SegmentPool, ServesFromOneSegmentUntilFullThenOpensAnother) {
  SegmentPool pool(24576, 24576, nullptr);
  const SegmentPool::Segment* first = pool.current();
  // 24 is a multiple of 8, so rounding adds nothing: 1024 x 24 = 24576 fills the segment to its
  // last byte, and a second one must not open before that.
  for (int i = 0; i < 1024; ++i) pool.allocate(24);
  EXPECT_EQ(pool.current(), first);
  EXPECT_EQ(first->used, 24576u);

  pool.allocate(24);
  ASSERT_NE(pool.current(), first);
  EXPECT_EQ(pool.current()->size, 24576u);
  EXPECT_EQ(first->next, pool.current());
}

TEST(SegmentPool, OversizedRequestGetsSegmentOfItsOwnSizeAndLeavesTheRestUnused) {
  SegmentPool pool(24576, 24576, nullptr);
  const SegmentPool::Segment* first = pool.current();
  pool.allocate(24);
  // 30000 is above 24576 and already a multiple of 8, so the new segment has exactly this size.
  char* big = static_cast<char*>(pool.allocate(30000));
  EXPECT_EQ(pool.current()->size, 30000u);
  EXPECT_EQ(pool.current()->data, big);
  // The next small request does not go back to the first segment.
  char* small = static_cast<char*>(pool.allocate(24));
  EXPECT_EQ(first->used, 24u);
  EXPECT_NE(pool.current(), first);
  // True when the address lies outside the first segment's bytes, on either side.
  EXPECT_TRUE(small < first->data || small >= first->data + first->size);
}

// Odd sizes must not push later records off their natural alignment.
TEST(BumpAllocators, EveryPointerIsAlignedAndZeroed) {
  MemAllocator allocator(1000);
  SegmentPool heap_pool(100, 100, nullptr);
  SegmentPool shared_pool(100, 100, &allocator);
  // 150 is above the pools' 100-byte segments, and 1001 rounds up to 1008, above the allocator's
  // 1000-byte block. The oversized path thus runs in between small odd sizes.
  for (unsigned size : {1u, 3u, 29u, 7u, 150u, 5u, 1001u, 13u}) {
    for (void* p : {allocator.allocate(size), heap_pool.allocate(size), shared_pool.allocate(size)}) {
      EXPECT_TRUE(aligned(p)) << size;
      const char* bytes = static_cast<const char*>(p);
      EXPECT_TRUE(std::all_of(bytes, bytes + size, [](char c) { return c == 0; })) << size;
    }
  }
  // A pool segment placed in the allocator keeps its bytes right behind its fields.
  SegmentPool::Segment* segment = shared_pool.new_segment(64);
  EXPECT_TRUE(aligned(segment));
  EXPECT_TRUE(aligned(segment->data));
  EXPECT_GT(segment->data, reinterpret_cast<char*>(segment));
  EXPECT_EQ(segment->used, 0u);
  EXPECT_EQ(segment->next, nullptr);
}

TEST(MemAllocator, RequestAboveBlockSizeGetsExactBlockAndRetiresTheCurrentOne) {
  MemAllocator allocator(4096);
  allocator.allocate(16);
  // The 16 bytes came out of the first block, so this is still 4096.
  const std::uint64_t total = allocator.total_size();
  allocator.allocate(10000);
  EXPECT_EQ(allocator.total_size(), total + 10000);
  EXPECT_EQ(allocator.retired_size(), 4096u);
  // The big block is now the only one allocated from: a small request that
  // would fit in the old block opens a fresh one of the block size.
  allocator.allocate(16);
  // Three blocks by now: 4096 + 10000 + 4096 = 18192 bytes, of which the first two are retired.
  EXPECT_EQ(allocator.total_size(), total + 10000 + 4096);
  EXPECT_EQ(allocator.retired_size(), 4096u + 10000u);
}

TEST(MemAllocator, ConcurrentRequestsGetDisjointMemory) {
  MemAllocator allocator(4096);
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  std::vector<std::vector<char*>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        char* p = static_cast<char*>(allocator.allocate(40));
        // Each thread fills its pieces with its own number, so an overlap shows as a wrong byte
        // after the join. A 4096-byte block holds 102 pieces of 40 bytes, so the 8000 requests
        // also compete at many changes of block.
        std::fill(p, p + 40, char(t + 1));
        got[t].push_back(p);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<char*> all;
  for (int t = 0; t < kThreads; ++t) {
    for (char* p : got[t]) {
      EXPECT_TRUE(std::all_of(p, p + 40, [&](char c) { return c == char(t + 1); }));
      all.insert(p);
    }
  }
  // A set drops duplicates: 8000 entries mean that no address was handed out twice.
  EXPECT_EQ(all.size(), std::size_t(kThreads * kEach));
}

TEST(LinkedList, KeepsOrderAndClearsWithoutTouchingItems) {
  LinkedList list;
  list.clear();
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(list.head(), nullptr);

  int items[3] = {1, 2, 3};
  for (int& item : items) list.push_back(&item);
  ASSERT_EQ(list.count(), 3);
  std::vector<int> forward, backward;
  for (auto* n = list.head(); n != nullptr; n = n->next) forward.push_back(*static_cast<int*>(n->item));
  // The walk from the tail tests the previous links, which the forward walk does not touch.
  for (auto* n = list.tail(); n != nullptr; n = n->previous) backward.push_back(*static_cast<int*>(n->item));
  EXPECT_EQ(forward, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(backward, (std::vector<int>{3, 2, 1}));

  list.clear();
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(list.head(), nullptr);
  EXPECT_EQ(list.tail(), nullptr);
  EXPECT_EQ(items[1], 2);
  // A tail left set by clear() would make this link to a freed node and keep the head null.
  list.push_back(&items[0]);
  EXPECT_EQ(list.head(), list.tail());
}

}  // namespace
}  // namespace KirvBase
