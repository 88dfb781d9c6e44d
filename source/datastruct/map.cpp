/*
 * Keeps values under keys in chains hung from a bucket array whose length is fixed at
 * construction, so entries never move between buckets. A lookup hashes the key, takes the
 * remainder by the bucket count and compares along that one chain; insert searches first and takes
 * a node only for a new key. Nodes come from the free list before the pool, and remove and clear
 * put them back there. The hash and compare functions at the end plug into this path.
 */
#include "map.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include "kirv_assert.h"

namespace KirvBase {

namespace {

constexpr std::uint32_t kPrimes[] = {
    53u,        97u,        193u,       389u,       769u,        1543u,       3079u,
    6151u,      12289u,     24593u,     49157u,     98317u,      196613u,     393241u,
    786433u,    1572869u,   3145739u,   6291469u,   12582917u,   25165843u,   50331653u,
    100663319u, 201326611u, 402653189u, 805306457u, 1610612741u, 3221225473u, 4294967291u};

// Rounded up so that a key of odd length, such as 5 bytes behind a 24-byte node, leaves the next
// node in the segment aligned.
unsigned node_size(int key_size) { return mem_align_up(sizeof(Map::Node) + unsigned(key_size)); }

unsigned segment_size(int key_size, int nodes_per_segment) {
  return node_size(key_size) * unsigned(nodes_per_segment == 0 ? 1024 : nodes_per_segment);
}

unsigned first_segment_size(int key_size, int nodes_per_segment, int segments_per_block) {
  return segment_size(key_size, nodes_per_segment) *
         unsigned(segments_per_block == 0 ? 1 : segments_per_block);
}

}  // namespace

// The table ascends, so the first hit is the smallest fitting prime: 54 passes over 53 and gives
// 97.
std::uint32_t Map::bucket_count_for(const unsigned& requested) noexcept {
  for (std::uint32_t prime : kPrimes) {
    if (prime >= requested) return prime;
  }
  return requested;
}

// m_bucket_count must stay declared before m_buckets, because members are initialized in
// declaration order and the array length is read from it. The trailing () nulls every bucket head,
// which the chain walks rely on.
Map::Map(HashFunction hash, CompareFunction compare, const unsigned& buckets, const int& key_size,
         const int& nodes_per_segment, const int& segments_per_block, MemAllocator* allocator)
    : m_node_pool(first_segment_size(key_size, nodes_per_segment, segments_per_block),
                  segment_size(key_size, nodes_per_segment), allocator),
      m_hash(hash),
      m_compare(compare),
      m_bucket_count(bucket_count_for(buckets)),
      key_size(key_size),
      m_buckets(new Node*[m_bucket_count]()) {}

namespace {

struct KeyKind {
  Map::HashFunction hash;
  Map::CompareFunction compare;
};

// Indexed by the DataType code.
constexpr KeyKind kKeyKinds[] = {
    {nullptr, nullptr},
    {hash_uint8, compare_uint8},    // 1 DT_UINT8
    {hash_uint16, compare_uint16},  // 2 DT_UINT16
    {hash_int32, compare_int32},    // 3 DT_UINT32
    {hash_int64, compare_int64},    // 4 DT_UINT64
    {hash_int8, compare_int8},      // 5 DT_INT8
    {hash_int16, compare_int16},    // 6 DT_INT16
    {hash_int32, compare_int32},    // 7 DT_INT32
    {hash_int64, compare_int64},    // 8 DT_INT64
    {hash_float, compare_float},    // 9 DT_FLOAT
    {hash_double, compare_double},  // 10 DT_DOUBLE
    {hash_int8, compare_int8},      // 11 DT_CHAR
    {hash_string, compare_string},  // 12 DT_STRING
};

// Signed and unsigned kinds of 32 and 64 bits share functions: their order differs for large
// values, but the map only tests the comparison for 0.
KeyKind key_kind(std::int32_t key_type) {
  if (key_type < 1 || key_type > 12) {
    KIRV_ASSERT(false);
  }
  return kKeyKinds[key_type];
}

// Hands the size through so that the check can run inside the initializer list, before the pool is
// laid out with it.
int checked_key_size(int key_size) {
  KIRV_ASSERT(key_size > 0);
  return key_size;
}

}  // namespace

Map::Map(const std::int32_t& key_type, const int& buckets, const int& key_size,
         const int& nodes_per_segment, const int& segments_per_block, MemAllocator* allocator)
    : m_node_pool(first_segment_size(checked_key_size(key_size), nodes_per_segment, segments_per_block),
                  segment_size(key_size, nodes_per_segment), allocator),
      m_hash(key_kind(key_type).hash),
      m_compare(key_kind(key_type).compare),
      m_bucket_count(bucket_count_for(unsigned(buckets))),
      key_size(key_size),
      m_buckets(new Node*[m_bucket_count]()) {}

Map::~Map() { m_count = 0; }

void* Map::find(Key key) const {
  Node* node = find_node(key);
  return node != nullptr ? node->value : nullptr;
}

void* Map::remove(Key key) {
  // link addresses whichever pointer leads to the current node, the bucket head or the previous
  // node's next, so a first and a later node are unlinked by the same line.
  Node** link = &m_buckets[bucket_of(key)];
  for (Node* node = *link; node != nullptr; link = &node->next, node = node->next) {
    if (m_compare(node->key, key) != 0) continue;
    *link = node->next;
    // Read before the node is wiped. In a set this is the address of the node's own key copy,
    // whose bytes stay intact until an insert takes the node again.
    void* value = node->value;
    *node = Node{0, nullptr, m_free};
    m_free = node;
    --m_count;
    return value;
  }
  return nullptr;
}

void Map::clear() {
  for (std::uint32_t b = 0; b < m_bucket_count; ++b) {
    Node* node = m_buckets[b];
    while (node != nullptr) {
      // Saved first, because wiping the node redirects its next into the free list.
      Node* next = node->next;
      *node = Node{0, nullptr, m_free};
      m_free = node;
      node = next;
    }
    m_buckets[b] = nullptr;
  }
  m_count = 0;
}

Map::Node* Map::find_node(Key key) const {
  for (Node* node = m_buckets[bucket_of(key)]; node != nullptr; node = node->next) {
    if (m_compare(node->key, key) == 0) return node;
  }
  return nullptr;
}

void* Map::insert(Key key, void* value) {
  if (Node* node = find_node(key)) {
    void* previous = node->value;
    // The node keeps the key it already has, so a null value refers to that copy and not to the
    // caller's buffer.
    node->value = value != nullptr ? value : reinterpret_cast<void*>(node->key);
    return previous;
  }
  Node* node = new_node(key, value);
  // Linking at the head makes chains newest first. The count rises only here, so a node taken
  // straight from new_node is neither findable nor counted.
  Node*& head = m_buckets[bucket_of(key)];
  node->next = head;
  head = node;
  ++m_count;
  return nullptr;
}

Map::Node* Map::new_node(Key key, void* value) {
  char* bytes;
  if (m_free != nullptr) {
    bytes = reinterpret_cast<char*>(m_free);
    // Must come before the placement new below, which overwrites next. A freed node fits any later
    // key, since key_size is the same for the whole map.
    m_free = m_free->next;
  } else {
    bytes = static_cast<char*>(m_node_pool.allocate(node_size(key_size)));
  }
  Node* node = new (bytes) Node{key, value, nullptr};
  // Copies key_size bytes whatever they hold; afterwards the caller may reuse its buffer.
  if (key_size != 0 && key != 0) {
    char* copy = bytes + sizeof(Node);
    std::memcpy(copy, reinterpret_cast<const void*>(key), std::size_t(key_size));
    node->key = reinterpret_cast<Key>(copy);
  }
  // Must follow the copy, so that the value is the address of the node's own key.
  if (value == nullptr) node->value = reinterpret_cast<void*>(node->key);
  return node;
}

Map::Iterator::Iterator(Map* map, const void* key, const bool& return_nodes)
    : m_map(map), m_key(reinterpret_cast<Key>(key)), m_return_nodes(return_nodes) {
  reset();
}

void Map::Iterator::reset() {
  // A null key is not hashed, since a hash function may read through it. Otherwise the iterator
  // keeps the caller's address, so those key bytes must stay valid and unchanged during the walk.
  m_bucket = m_key != 0 ? m_map->bucket_of(m_key) : 0;
  m_node = m_map->m_buckets[m_bucket];
}

// Does more than test: it moves m_node on to the next node that qualifies, which next relies on. A
// repeated call changes nothing.
bool Map::Iterator::at_end() {
  if (m_key != 0) {
    while (m_node != nullptr && m_map->m_compare(m_node->key, m_key) != 0) m_node = m_node->next;
    return m_node == nullptr;
  }
  while (m_node == nullptr) {
    if (++m_bucket >= m_map->m_bucket_count) {
      // Pinned so that repeated calls at the end cannot run the index on until it wraps to a valid
      // bucket.
      m_bucket = m_map->m_bucket_count;
      return true;
    }
    m_node = m_map->m_buckets[m_bucket];
  }
  return false;
}

void* Map::Iterator::next() {
  if (at_end()) return nullptr;
  Node* node = m_node;
  m_node = node->next;
  return m_return_nodes ? static_cast<void*>(node) : node->value;
}

namespace {

// Copies the bytes because a key address need not be aligned for T. At least sizeof(T) bytes must
// be readable there.
template <typename T>
T load(Map::Key key) {
  T value;
  std::memcpy(&value, reinterpret_cast<const void*>(key), sizeof value);
  return value;
}

template <typename T>
int sign_of(T a, T b) {
  if (a == b) return 0;
  return a < b ? -1 : 1;
}

// One step of the text hash: the position in the high bits, the character
// sign-extended (so a byte of 0x80 or above covers the position: kept as the
// wire's peers compute it).
std::uint32_t mix(std::uint32_t h, std::uint32_t position, signed char c) {
  // For 'a' at position 1, b is 256 + 97 = 353, the rotation is 9 and b * b is 124609, so a start
  // of 0 gives 124609.
  const std::uint32_t b = (256u * position) | std::uint32_t(std::int32_t(c));
  const unsigned s = (b ^ (b >> 2)) & 15u;
  return std::rotl(h, int(s)) ^ (b * b);
}

std::uint32_t fold(std::uint32_t h) { return h ^ (h >> 16); }

}  // namespace

std::uint32_t hash_int_value(std::uint32_t value) {
  // Bit 8 is forced on so that 0 does not square to 0: it becomes 256, then 65536, and folds to
  // 65537. The values 0 and 256 therefore share a hash, and the compare function separates them.
  const std::uint32_t v = value | 0x100u;
  return fold(v * v);
}

std::uint32_t hash_uint8(Map::Key key) { return hash_int_value(load<std::uint8_t>(key)); }
std::uint32_t hash_uint16(Map::Key key) { return hash_int_value(load<std::uint16_t>(key)); }
std::uint32_t hash_int8(Map::Key key) {
  return hash_int_value(std::uint32_t(std::int32_t(load<std::int8_t>(key))));
}
std::uint32_t hash_int16(Map::Key key) {
  return hash_int_value(std::uint32_t(std::int32_t(load<std::int16_t>(key))));
}
std::uint32_t hash_int32(Map::Key key) { return hash_int_value(load<std::uint32_t>(key)); }

std::uint32_t hash_int64(Map::Key key) {
  const std::uint64_t v = load<std::uint64_t>(key) | 0x100u;
  const std::uint64_t p = v * v;
  // The shift precedes the cut to 32 bits, so bits 32 to 47 of the product still count.
  return std::uint32_t(p ^ (p >> 16));
}

std::uint32_t hash_8_bytes(const void* bytes) {
  const auto* p = static_cast<const signed char*>(bytes);
  std::uint32_t h = 0;
  // A zero byte still contributes 256 times its position, so NULs alter the hash instead of ending
  // it.
  for (std::uint32_t i = 0; i < 8; ++i) h = mix(h, i + 1, p[i]);
  return fold(h);
}

std::uint32_t hash_float(Map::Key key) {
  const double d = load<float>(key);
  return hash_8_bytes(&d);
}
std::uint32_t hash_double(Map::Key key) { return hash_8_bytes(reinterpret_cast<const void*>(key)); }

std::uint32_t hash_string_seeded(const char* text, unsigned seed) {
  // Returned unfolded: a seed of 0x10000 stays as it is, where fold would give 0x10001.
  if (text[0] == 0) return seed;
  std::uint32_t h = seed;
  for (std::uint32_t i = 0; text[i] != 0; ++i) h = mix(h, i + 1, static_cast<signed char>(text[i]));
  return fold(h);
}

std::uint32_t hash_string(Map::Key key) {
  const char* text = reinterpret_cast<const char*>(key);
  return text[0] == 0 ? 0 : hash_string_seeded(text, 0);
}

int compare_uint8(Map::Key a, Map::Key b) { return sign_of(load<std::uint8_t>(a), load<std::uint8_t>(b)); }
int compare_uint16(Map::Key a, Map::Key b) {
  return sign_of(load<std::uint16_t>(a), load<std::uint16_t>(b));
}
int compare_int8(Map::Key a, Map::Key b) { return sign_of(load<std::int8_t>(a), load<std::int8_t>(b)); }
int compare_int16(Map::Key a, Map::Key b) { return sign_of(load<std::int16_t>(a), load<std::int16_t>(b)); }
int compare_int32(Map::Key a, Map::Key b) { return sign_of(load<std::int32_t>(a), load<std::int32_t>(b)); }
int compare_int64(Map::Key a, Map::Key b) { return sign_of(load<std::int64_t>(a), load<std::int64_t>(b)); }
// With a NaN neither > nor < holds, so it compares equal.
int compare_float(Map::Key a, Map::Key b) {
  const float x = load<float>(a), y = load<float>(b);
  return x > y ? 1 : (x < y ? -1 : 0);
}
int compare_double(Map::Key a, Map::Key b) {
  const double x = load<double>(a), y = load<double>(b);
  return x > y ? 1 : (x < y ? -1 : 0);
}

// Testing only x for the NUL is enough, because if y ends first the bytes differ and the loop
// stops. Bytes behind the NUL are ignored, although the node's copy includes them.
int compare_string(Map::Key a, Map::Key b) {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  while (*x != 0 && *x == *y) ++x, ++y;
  return sign_of(*x, *y);
}

std::uint32_t hash_flow_id(Map::Key key) { return std::uint32_t(key); }

// Only the low 16 bits of each key are compared, so 0x10001 equals 1.
int compare_flow_id(Map::Key node_key, Map::Key key) {
  const auto a = std::uint16_t(node_key);
  const auto b = std::uint16_t(key);
  if (a == b) return 0;
  return a < b ? -1 : 1;
}

}  // namespace KirvBase
