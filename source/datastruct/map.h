// Public (framework). Chained hash map with a prime number of buckets whose
// nodes come from a SegmentPool. Removed nodes go on a free list and are
// handed out again by later inserts, so a map that churns keeps its size;
// the segments themselves are returned only with the whole map.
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
  // Hash and compare chosen by key_type, a DataType code of the dictionary
  // (1 DT_UINT8 ... 12 DT_STRING). REQUIRES: key_size > 0 and a known key
  // type (checked; a breach aborts). Keys are then always addresses of
  // key_size readable bytes: a text key is handed in a zeroed key_size buffer.
  Map(const std::int32_t& key_type, const int& buckets, const int& key_size,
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
  // The value of key (for a set: the node's copy of the key), or null.
  void* find(const void* key) const { return find(reinterpret_cast<Key>(key)); }
  void* find(Key key) const;
  // Unlinks key's node and returns its value, or null when key is absent.
  // The node goes on the free list for the next insert.
  void* remove(const void* key) { return remove(reinterpret_cast<Key>(key)); }
  void* remove(Key key);
  // Empties the map; every node becomes free for reuse. Nothing a key or a
  // value points to outside the map is freed.
  void clear();

  // Walks one key's chain (yielding only equal keys) or, with a null key,
  // every bucket in index order; newest first within a bucket. Yields nodes
  // or values. The map must not change while an iterator walks it.
  class Iterator;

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
  Node* m_free = nullptr;  // removed nodes, linked through next
};

class IIterator {
 public:
  virtual ~IIterator() = default;
  virtual bool at_end() = 0;
  virtual void* next() = 0;
};

class ResetIterator : public IIterator {
 public:
  virtual void reset() = 0;
};

class Map::Iterator : public ResetIterator {
 public:
  Iterator(Map* map, const void* key, const bool& return_nodes);
  bool at_end() override;
  // The next node or value, or null at the end.
  void* next() override;
  void reset() override;

 private:
  Map* m_map;
  Key m_key;
  bool m_return_nodes;
  std::uint32_t m_bucket = 0;
  Node* m_node = nullptr;
};

// Hash and compare functions by key kind. Keys are addresses of the key
// bytes. Integers are hashed as (v | 0x100) squared, folded; texts and the
// 8-byte hash mix each byte with its position.
std::uint32_t hash_uint8(Map::Key key);
std::uint32_t hash_uint16(Map::Key key);
std::uint32_t hash_int8(Map::Key key);
std::uint32_t hash_int16(Map::Key key);
std::uint32_t hash_int32(Map::Key key);
std::uint32_t hash_int64(Map::Key key);
std::uint32_t hash_float(Map::Key key);
std::uint32_t hash_double(Map::Key key);
std::uint32_t hash_string(Map::Key key);
std::uint32_t hash_string_seeded(const char* text, unsigned seed);
std::uint32_t hash_8_bytes(const void* bytes);
// The integer hash of a value already widened to 32 bits.
std::uint32_t hash_int_value(std::uint32_t value);

int compare_uint8(Map::Key a, Map::Key b);
int compare_uint16(Map::Key a, Map::Key b);
int compare_int8(Map::Key a, Map::Key b);
int compare_int16(Map::Key a, Map::Key b);
int compare_int32(Map::Key a, Map::Key b);
int compare_int64(Map::Key a, Map::Key b);
// A NaN on either side compares equal, as the map has always done.
int compare_float(Map::Key a, Map::Key b);
int compare_double(Map::Key a, Map::Key b);
// Unsigned bytes up to the first difference or the common NUL.
int compare_string(Map::Key a, Map::Key b);

// Keys of the maps that hold a channel's flow entries: the flow id itself.
std::uint32_t hash_flow_id(Map::Key key);
int compare_flow_id(Map::Key node_key, Map::Key key);

}  // namespace KirvBase
