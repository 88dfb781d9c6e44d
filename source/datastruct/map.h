// Public (framework). Chained hash map with a prime number of buckets whose
// nodes come from a SegmentPool and are returned only with the whole map.
//
// Thread contract: one thread at a time, the owner's; a map shared between
// threads is guarded by its owner.
#pragma once

#include <cstdint>
#include <memory>

#include "memallocator.h"

namespace KirvBase {

class Map {
 public:
  // Pointer-sized: the key value itself when key_size is 0, else the
  // address of key_size bytes of key.
  using Key = std::uintptr_t;
  using HashFunction = std::uint32_t (*)(Key key);
  // 0 when the node's key (first) and the key sought (second) are equal.
  using CompareFunction = int (*)(Key node_key, Key key);

  struct Node {
    Key key;  // the node's own copy (right behind the node) when key_size is not 0
    void* value;
    Node* next;
  };
  static_assert(sizeof(Node) == 3 * sizeof(void*));

  // buckets: the first of the table's primes not below it; nodes_per_segment
  // 0 means 1024, segments_per_block 0 means 1.
  Map(HashFunction hash, CompareFunction compare, const unsigned& buckets, const int& key_size,
      const int& nodes_per_segment, const int& segments_per_block, MemAllocator* allocator);
  ~Map();
  Map(const Map&) = delete;
  Map& operator=(const Map&) = delete;

  // The value the key had before (a replaced null value reads back as the
  // key), or null when the key is new. A null value stores the key instead.
  void* insert(Key key, void* value);
  // Not yet linked into a bucket.
  Node* new_node(Key key, void* value);

  // The node holding key, or null.
  Node* find_node(Key key) const;

  int count() const noexcept { return m_count; }
  std::uint32_t bucket_count() const noexcept { return m_bucket_count; }
  std::uint32_t bucket_of(Key key) const noexcept { return m_hash(key) % m_bucket_count; }
  Node* bucket_head(std::uint32_t bucket) const noexcept { return m_buckets[bucket]; }
  const SegmentPool& node_pool() const noexcept { return m_node_pool; }

  static std::uint32_t bucket_count_for(const unsigned& requested) noexcept;

 private:
  int m_count = 0;
  SegmentPool m_node_pool;
  HashFunction m_hash;
  CompareFunction m_compare;
  std::uint32_t m_bucket_count;
  int key_size;
  std::unique_ptr<Node*[]> m_buckets;
};

// Keys of the maps that hold a channel's flow entries: the flow id itself.
std::uint32_t hash_flow_id(Map::Key key);
int compare_flow_id(Map::Key node_key, Map::Key key);

}  // namespace KirvBase
