#include "map.h"

#include <cstring>
#include <new>

namespace KirvBase {

namespace {

constexpr std::uint32_t kPrimes[] = {
    53u,        97u,        193u,       389u,       769u,        1543u,       3079u,
    6151u,      12289u,     24593u,     49157u,     98317u,      196613u,     393241u,
    786433u,    1572869u,   3145739u,   6291469u,   12582917u,   25165843u,   50331653u,
    100663319u, 201326611u, 402653189u, 805306457u, 1610612741u, 3221225473u, 4294967291u};

unsigned node_size(int key_size) { return mem_align_up(sizeof(Map::Node) + unsigned(key_size)); }

unsigned segment_size(int key_size, int nodes_per_segment) {
  return node_size(key_size) * unsigned(nodes_per_segment == 0 ? 1024 : nodes_per_segment);
}

unsigned first_segment_size(int key_size, int nodes_per_segment, int segments_per_block) {
  return segment_size(key_size, nodes_per_segment) *
         unsigned(segments_per_block == 0 ? 1 : segments_per_block);
}

}  // namespace

std::uint32_t Map::bucket_count_for(const unsigned& requested) noexcept {
  for (std::uint32_t prime : kPrimes) {
    if (prime >= requested) return prime;
  }
  return requested;
}

Map::Map(HashFunction hash, CompareFunction compare, const unsigned& buckets, const int& key_size,
         const int& nodes_per_segment, const int& segments_per_block, MemAllocator* allocator)
    : m_node_pool(first_segment_size(key_size, nodes_per_segment, segments_per_block),
                  segment_size(key_size, nodes_per_segment), allocator),
      m_hash(hash),
      m_compare(compare),
      m_bucket_count(bucket_count_for(buckets)),
      key_size(key_size),
      m_buckets(new Node*[m_bucket_count]()) {}

Map::~Map() { m_count = 0; }

Map::Node* Map::find_node(Key key) const {
  for (Node* node = m_buckets[bucket_of(key)]; node != nullptr; node = node->next) {
    if (m_compare(node->key, key) == 0) return node;
  }
  return nullptr;
}

void* Map::insert(Key key, void* value) {
  if (Node* node = find_node(key)) {
    void* previous = node->value;
    node->value = value != nullptr ? value : reinterpret_cast<void*>(node->key);
    return previous;
  }
  Node* node = new_node(key, value);
  Node*& head = m_buckets[bucket_of(key)];
  node->next = head;
  head = node;
  ++m_count;
  return nullptr;
}

Map::Node* Map::new_node(Key key, void* value) {
  char* bytes = static_cast<char*>(m_node_pool.allocate(node_size(key_size)));
  Node* node = new (bytes) Node{key, value, nullptr};
  if (key_size != 0 && key != 0) {
    char* copy = bytes + sizeof(Node);
    std::memcpy(copy, reinterpret_cast<const void*>(key), std::size_t(key_size));
    node->key = reinterpret_cast<Key>(copy);
  }
  if (value == nullptr) node->value = reinterpret_cast<void*>(node->key);
  return node;
}

std::uint32_t hash_flow_id(Map::Key key) { return std::uint32_t(key); }

int compare_flow_id(Map::Key node_key, Map::Key key) {
  const auto a = std::uint16_t(node_key);
  const auto b = std::uint16_t(key);
  if (a == b) return 0;
  return a < b ? -1 : 1;
}

}  // namespace KirvBase
