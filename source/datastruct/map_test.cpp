#include <gtest/gtest.h>

#include <cstring>

#include "map.h"

namespace KirvBase {
namespace {

Map::Key id(std::uintptr_t flow_id) { return flow_id; }

Map flow_map(unsigned buckets = 53) {
  return Map(hash_flow_id, compare_flow_id, buckets, 0, 0, 0, nullptr);
}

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
  EXPECT_EQ(map.insert(id(7), &first), reinterpret_cast<void*>(id(7)));
  EXPECT_EQ(map.insert(id(1), nullptr), &second);
  EXPECT_EQ(map.find_node(id(1))->value, reinterpret_cast<void*>(id(1)));
  EXPECT_EQ(map.count(), 2);
}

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
  EXPECT_EQ(map.find_node(id(106)), nullptr);
}

TEST(Map, FlowIdCompareUsesLow16BitsUnsigned) {
  EXPECT_EQ(compare_flow_id(0x10001, 1), 0);
  EXPECT_EQ(compare_flow_id(1, 0x8000), -1);
  EXPECT_EQ(compare_flow_id(0xFFFF, 2), 1);
  EXPECT_EQ(hash_flow_id(0x6FFF), 0x6FFFu);
}

TEST(Map, NodesComeFromSegmentsOf1024) {
  Map map = flow_map();
  const SegmentPool::Segment* first = map.node_pool().head();
  EXPECT_EQ(first->size, 24576u);
  for (std::uintptr_t k = 1; k <= 1024; ++k) map.insert(id(k), nullptr);
  EXPECT_EQ(map.node_pool().current(), first);
  map.insert(id(1), nullptr);  // an existing key takes no node
  EXPECT_EQ(map.node_pool().current(), first);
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
  Map map(hash_text, compare_text, 53, 5, 4, 0, nullptr);
  char key[5] = "1001";
  int v1 = 1;
  map.insert(reinterpret_cast<Map::Key>(key), &v1);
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

}  // namespace
}  // namespace KirvBase
