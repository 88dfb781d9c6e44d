/*
 * Checks the map from outside through its public calls, first with flow ids held directly as keys,
 * then with keys copied into the nodes, and last with hash and compare functions chosen by type
 * code. Chain order, node reuse and segment use are observed through bucket_head, node_pool and
 * iterators. Several tests depend on exact figures, such as the default of 1024 nodes per segment
 * and fixed hash values, so a change to the layout or to a hash step shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "map.h"

namespace KirvBase {
namespace {

Map::Key id(std::uintptr_t flow_id) { return flow_id; }

// The key size of 0 makes the key value itself the key, and the other zeros select the default
// segment sizes. Map cannot be copied; returning it by value works because the result is built in
// place.
Map flow_map(unsigned buckets = 53) {
  return Map(hash_flow_id, compare_flow_id, buckets, 0, 0, 0, nullptr);
}

// The cases sit on the edges of the table: an exact prime is kept, while one above it, as with 54
// or 6152, moves to the next.
TEST(Map, BucketCountIsFirstTablePrimeNotBelowRequest) {
  struct Case {
    unsigned requested;
    std::uint32_t expected;
  } cases[] = {
      {0, 53},           {53, 53},          {54, 97},
      {40960, 49157},    {6152, 12289},     {3221225473u, 3221225473u},
      {4294967291u, 4294967291u},
      {4294967295u, 4294967295u},  // above the last prime: taken as it is
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Map::bucket_count_for(c.requested), c.expected) << c.requested;
  }
  EXPECT_EQ(flow_map(54).bucket_count(), 97u);
}

TEST(Map, InsertReturnsPreviousValueAndCountsKeysOnce) {
  Map map = flow_map();
  int first = 1, second = 2;
  EXPECT_EQ(map.insert(id(1), &first), nullptr);
  EXPECT_EQ(map.insert(id(1), &second), &first);
  EXPECT_EQ(map.count(), 1);
  EXPECT_EQ(map.find_node(id(1))->value, &second);

  // A null value stores the key, so the next insert hands the key back.
  EXPECT_EQ(map.insert(id(7), nullptr), nullptr);
  // The old value is the number 7 in pointer form, not an address to read from.
  EXPECT_EQ(map.insert(id(7), &first), reinterpret_cast<void*>(id(7)));
  // Here null replaces the value of an existing node, which runs through insert's own branch and
  // not through new_node.
  EXPECT_EQ(map.insert(id(1), nullptr), &second);
  EXPECT_EQ(map.find_node(id(1))->value, reinterpret_cast<void*>(id(1)));
  EXPECT_EQ(map.count(), 2);
}

// With 53 buckets, 0 and 53 both leave remainder 0. The later insert must be at the head and the
// earlier one behind it.
TEST(Map, CollidingFlowIdsShareAChainNewestFirst) {
  Map map = flow_map();
  int a = 0, b = 53;
  map.insert(id(0), &a);
  map.insert(id(53), &b);
  ASSERT_EQ(map.bucket_of(id(0)), map.bucket_of(id(53)));
  Map::Node* head = map.bucket_head(map.bucket_of(id(0)));
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->value, &b);
  ASSERT_NE(head->next, nullptr);
  EXPECT_EQ(head->next->value, &a);
  EXPECT_EQ(head->next->next, nullptr);
  EXPECT_EQ(map.find_node(id(0))->value, &a);
  // 106 also falls into bucket 0, so the search has to walk the whole chain and compare each node
  // before it gives up.
  EXPECT_EQ(map.find_node(id(106)), nullptr);
}

TEST(Map, FlowIdCompareUsesLow16BitsUnsigned) {
  EXPECT_EQ(compare_flow_id(0x10001, 1), 0);
  // Read as a signed 16-bit number, 0x8000 would be negative and the result would be 1.
  EXPECT_EQ(compare_flow_id(1, 0x8000), -1);
  EXPECT_EQ(compare_flow_id(0xFFFF, 2), 1);
  EXPECT_EQ(hash_flow_id(0x6FFF), 0x6FFFu);
}

TEST(Map, NodesComeFromSegmentsOf1024) {
  Map map = flow_map();
  const SegmentPool::Segment* first = map.node_pool().head();
  // A node without key bytes is three pointers, 24 bytes where pointers have 8, and 24 * 1024 =
  // 24576.
  EXPECT_EQ(first->size, 24576u);
  // Exactly fills the first segment, so one node more or less per insert would be noticed by the
  // checks that follow.
  for (std::uintptr_t k = 1; k <= 1024; ++k) map.insert(id(k), nullptr);
  EXPECT_EQ(map.node_pool().current(), first);
  map.insert(id(1), nullptr);  // an existing key takes no node
  EXPECT_EQ(map.node_pool().current(), first);
  // The 1025th distinct key no longer fits and moves the pool on to another segment.
  map.insert(id(1025), nullptr);
  EXPECT_NE(map.node_pool().current(), first);
  EXPECT_EQ(map.count(), 1025);
}

std::uint32_t hash_text(Map::Key key) {
  std::uint32_t h = 0;
  for (const char* p = reinterpret_cast<const char*>(key); *p != 0; ++p) h = h * 31 + std::uint8_t(*p);
  return h;
}
int compare_text(Map::Key node_key, Map::Key key) {
  return std::strcmp(reinterpret_cast<const char*>(node_key), reinterpret_cast<const char*>(key));
}

// Keys with a size are copied into the node, and the odd node size must not
// misalign the nodes that follow.
TEST(Map, SizedKeysAreCopiedIntoAlignedNodes) {
  // The key size of 5 holds four characters and the NUL. At 4 nodes per segment the twelve keys
  // need more than one segment, so the alignment check covers nodes from several.
  Map map(hash_text, compare_text, 53, 5, 4, 0, nullptr);
  char key[5] = "1001";
  int v1 = 1;
  map.insert(reinterpret_cast<Map::Key>(key), &v1);
  // Overwrites the buffer the first key came from. "1001" can be found below only if insert took a
  // copy.
  std::strcpy(key, "1002");
  map.insert(reinterpret_cast<Map::Key>(key), nullptr);
  for (int i = 0; i < 10; ++i) {
    char k[5];
    std::snprintf(k, sizeof k, "2%03d", i);
    map.insert(reinterpret_cast<Map::Key>(k), &v1);
  }
  const char probe[5] = "1001";
  Map::Node* node = map.find_node(reinterpret_cast<Map::Key>(probe));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->value, &v1);
  EXPECT_NE(node->key, reinterpret_cast<Map::Key>(key));
  // The copy starts directly behind the node's header, which is where node + 1 points.
  EXPECT_EQ(node->key, reinterpret_cast<Map::Key>(node + 1));
  Map::Node* own = map.find_node(reinterpret_cast<Map::Key>("1002"));
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->value, reinterpret_cast<void*>(own->key));
  EXPECT_STREQ(reinterpret_cast<const char*>(own->key), "1002");
  for (int i = 0; i < 10; ++i) {
    char k[5];
    std::snprintf(k, sizeof k, "2%03d", i);
    Map::Node* n = map.find_node(reinterpret_cast<Map::Key>(k));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(n) % alignof(Map::Node), 0u);
  }
  EXPECT_EQ(map.count(), 12);
}

// Text sets as the market-data library keeps them: 64-byte zeroed keys.
struct TextKey {
  // The zeros matter because insert copies all 64 bytes, not just the text. Longer text is cut to
  // 63 characters and a NUL.
  char bytes[64] = {};
  explicit TextKey(const char* text) { std::snprintf(bytes, sizeof bytes, "%s", text); }
  const void* key() const { return bytes; }
};

// Type 12 is text. A segment of 128 nodes holds the 100 keys of the reuse test, but not two rounds
// of them.
Map text_set(int buckets = 53) { return Map(std::int32_t(12), buckets, 64, 128, 1, nullptr); }

TEST(TypedMap, BucketRequestsAndKeyTypes) {
  struct Case {
    int requested;
    std::uint32_t buckets;
  } cases[] = {{0, 53}, {53, 53}, {128, 193}, {40960, 49157}};
  for (const Case& c : cases) {
    Map map(std::int32_t(7), c.requested, 4, 0, 0, nullptr);
    EXPECT_EQ(map.bucket_count(), c.buckets) << c.requested;
  }
  // Every kind finds what it stored; the key's width and signedness matter.
  for (std::int32_t type = 1; type <= 12; ++type) {
    // A key size of 8 covers the widest kind, so one buffer serves all twelve.
    Map map(type, 53, 8, 0, 0, nullptr);
    // The two keys differ in the first byte, which even the one-byte kinds read. The last byte is
    // 0 so that the text kind stops inside the buffer.
    unsigned char a[8] = {0x81, 1, 2, 3, 4, 5, 6, 0};
    unsigned char b[8] = {0x82, 1, 2, 3, 4, 5, 6, 0};
    map.insert(reinterpret_cast<Map::Key>(a), nullptr);
    EXPECT_NE(map.find(a), nullptr) << type;
    EXPECT_EQ(map.find(b), nullptr) << type;
  }
}

// Each construction runs in a child process, and its error output must contain the quoted text of
// the failed assertion, so rewording the condition breaks the test. Types 13 and 0 lie just
// outside the valid range and use a valid key size, so that only the type check can fire.
TEST(TypedMap, BadKeySizeOrTypeAborts) {
  EXPECT_DEATH(Map(std::int32_t(12), 53, 0, 0, 0, nullptr), "key_size > 0");
  EXPECT_DEATH(Map(std::int32_t(13), 53, 4, 0, 0, nullptr), "false");
  EXPECT_DEATH(Map(std::int32_t(0), 53, 4, 0, 0, nullptr), "false");
}

TEST(TypedMap, SetFindRemoveKeepsTheChain) {
  Map set = text_set();
  // Keys that share a bucket, so remove must relink the chain.
  std::vector<TextKey> same_bucket;
  const std::uint32_t target = set.bucket_of(reinterpret_cast<Map::Key>(TextKey("1_10000001").bytes));
  // Tries consecutive numbers until three share the bucket. The first try is the target key
  // itself.
  for (int i = 10000001; same_bucket.size() < 3; ++i) {
    TextKey k(("1_" + std::to_string(i)).c_str());
    if (set.bucket_of(reinterpret_cast<Map::Key>(k.bytes)) == target) same_bucket.push_back(k);
  }
  // Inserted in this order, the chain runs from key 2 through key 1 to key 0, so key 1 is the
  // middle node with a neighbour on either side.
  for (const TextKey& k : same_bucket) EXPECT_EQ(set.insert(reinterpret_cast<Map::Key>(k.bytes), nullptr), nullptr);
  const char* stored = static_cast<const char*>(set.find(same_bucket[1].key()));
  ASSERT_NE(stored, nullptr);
  EXPECT_NE(stored, same_bucket[1].bytes);  // the node's own copy
  EXPECT_STREQ(stored, same_bucket[1].bytes);
  EXPECT_EQ(set.find(TextKey("2_10000001").key()), nullptr);
  EXPECT_EQ(set.remove(TextKey("absent").key()), nullptr);
  EXPECT_EQ(set.count(), 3);

  // Compares addresses: the removed value is the same key copy that find returned earlier.
  EXPECT_EQ(set.remove(same_bucket[1].key()), stored);
  EXPECT_EQ(set.find(same_bucket[1].key()), nullptr);
  EXPECT_NE(set.find(same_bucket[0].key()), nullptr);
  EXPECT_NE(set.find(same_bucket[2].key()), nullptr);
  EXPECT_EQ(set.count(), 2);
}

// Subscribe/unsubscribe churn must not grow the pool: removed and cleared
// nodes are handed out again.
TEST(TypedMap, RemovedAndClearedNodesAreReused) {
  Map set = text_set();
  const SegmentPool::Segment* first = set.node_pool().head();
  for (int round = 0; round < 1000; ++round) {
    for (int i = 0; i < 100; ++i) {
      TextKey k(("1_" + std::to_string(i)).c_str());
      set.insert(reinterpret_cast<Map::Key>(k.bytes), nullptr);
    }
    // Even rounds free nodes one at a time and odd rounds all at once, so both ways of filling the
    // free list are exercised.
    if (round % 2 == 0) {
      for (int i = 0; i < 100; ++i) set.remove(TextKey(("1_" + std::to_string(i)).c_str()).key());
    } else {
      set.clear();
    }
    ASSERT_EQ(set.count(), 0);
  }
  // After 100000 inserts the pool is still in its first segment. Without reuse, the second round
  // would already have needed node 129.
  EXPECT_EQ(set.node_pool().current(), first);
  EXPECT_EQ(first->next, nullptr);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(set.find(TextKey(("1_" + std::to_string(i)).c_str()).key()), nullptr);
  Map::Iterator all(&set, nullptr, true);
  EXPECT_TRUE(all.at_end());
}

TEST(TypedMap, IteratorWalksBucketsInOrderNewestFirst) {
  Map map(std::int32_t(7), 53, 4, 0, 0, nullptr);
  // Integer keys land in hash(k) % 53; pick two for bucket 3 and one for 10.
  std::vector<std::int32_t> b3, b10;
  // Searches for keys by their bucket, so the test does not depend on particular key values.
  for (std::int32_t k = 0; b3.size() < 2 || b10.empty(); ++k) {
    const std::uint32_t b = map.bucket_of(reinterpret_cast<Map::Key>(&k));
    if (b == 3 && b3.size() < 2) b3.push_back(k);
    if (b == 10 && b10.empty()) b10.push_back(k);
  }
  int values[3] = {};
  // The key for bucket 10 goes in first but must come out last, which tells bucket order from
  // insertion order.
  map.insert(reinterpret_cast<Map::Key>(&b10[0]), &values[2]);
  map.insert(reinterpret_cast<Map::Key>(&b3[0]), &values[0]);
  map.insert(reinterpret_cast<Map::Key>(&b3[1]), &values[1]);

  Map::Iterator it(&map, nullptr, false);
  // The second pass shows that reset rewinds a finished iterator.
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(it.next(), &values[1]);
    EXPECT_EQ(it.next(), &values[0]);
    EXPECT_EQ(it.next(), &values[2]);
    EXPECT_EQ(it.next(), nullptr);
    EXPECT_TRUE(it.at_end());
    it.reset();
  }
  // With a key only equal nodes come back, as nodes on request.
  Map::Iterator one(&map, &b3[0], true);
  auto* node = static_cast<Map::Node*>(one.next());
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->value, &values[0]);
  EXPECT_EQ(one.next(), nullptr);
}

TEST(TypedMap, HashValues) {
  const std::int32_t one = 1, zero = 0;
  const std::int8_t minus = -1;
  const std::uint8_t ff = 0xFF;
  // 1 becomes 257, whose square 66049 is 0x10201; folding in the upper half, 1, gives 0x10200, or
  // 66048.
  EXPECT_EQ(hash_int32(reinterpret_cast<Map::Key>(&one)), 66048u);
  EXPECT_EQ(hash_int32(reinterpret_cast<Map::Key>(&zero)), 65537u);
  // Sign extension: -1 as int8 hashes as 0xFFFFFFFF, 0xFF as uint8 as 0x1FF.
  EXPECT_EQ(hash_int8(reinterpret_cast<Map::Key>(&minus)), hash_int_value(0xFFFFFFFFu));
  EXPECT_EQ(hash_uint8(reinterpret_cast<Map::Key>(&ff)), hash_int_value(0xFFu));
  // The three steps give 0x1E6C1, 0x79EA984 and 0xF5475875, and the fold turns the last into
  // 0xF547AD32, which is 4115115314.
  EXPECT_EQ(hash_string(reinterpret_cast<Map::Key>("abc")), 4115115314u);
  EXPECT_EQ(hash_string(reinterpret_cast<Map::Key>("")), 0u);
  EXPECT_EQ(hash_string_seeded("abc", 0), 4115115314u);
  EXPECT_EQ(hash_string_seeded("", 77), 77u);
  EXPECT_NE(hash_string_seeded("abc", 1), 4115115314u);
  // 8 bytes with NULs inside: the same steps over exactly eight positions.
  const char eight[8] = {'a', 'b', 'c', 0, 0, 0, 0, 0};
  EXPECT_NE(hash_8_bytes(eight), hash_string(reinterpret_cast<Map::Key>("abc")));
  const double d = 1.5;
  const float f = 1.5f;
  // A float is widened to double before hashing, so equal values agree across the two kinds.
  EXPECT_EQ(hash_float(reinterpret_cast<Map::Key>(&f)), hash_double(reinterpret_cast<Map::Key>(&d)));
  const std::int64_t big = 0x100000000LL;
  const std::int64_t zero64 = 0;
  // The two keys differ only above the low 32 bits. The results are 33619969 and 65537, because
  // the product is shifted before it is cut.
  EXPECT_NE(hash_int64(reinterpret_cast<Map::Key>(&big)), hash_int64(reinterpret_cast<Map::Key>(&zero64)));
}

TEST(TypedMap, CompareSignsAndNaN) {
  // Returns the address of its argument, so it is used here only with named variables that outlive
  // the comparison.
  auto k = [](const auto& v) { return reinterpret_cast<Map::Key>(&v); };
  const double nan = std::nan(""), one = 1.0, two = 2.0;
  const float fnan = std::nanf("");
  const float fone = 1.0f;
  const std::int8_t m1 = -1, p1 = 1;
  const std::uint8_t u_hi = 0xFF, u_lo = 1;
  const std::int64_t a64 = -5, b64 = 3;
  struct Case {
    int got;
    int want;
  } cases[] = {
      {compare_double(k(nan), k(one)), 0}, {compare_double(k(one), k(nan)), 0},
      {compare_double(k(one), k(two)), -1}, {compare_double(k(two), k(one)), 1},
      {compare_float(k(fnan), k(fone)), 0}, {compare_int8(k(m1), k(p1)), -1},
      {compare_uint8(k(u_hi), k(u_lo)), 1}, {compare_int64(k(a64), k(b64)), -1},
      {compare_string(reinterpret_cast<Map::Key>("ab"), reinterpret_cast<Map::Key>("abc")), -1},
      {compare_string(reinterpret_cast<Map::Key>("\xe4"), reinterpret_cast<Map::Key>("a")), 1},
      {compare_string(reinterpret_cast<Map::Key>("abc"), reinterpret_cast<Map::Key>("abc")), 0},
  };
  // The index in the message identifies the failing row, since the rows carry no names.
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << i;
}

}  // namespace
}  // namespace KirvBase
