#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "qvexflow.h"

namespace KirvBase {
namespace {

QvexFlow make_flow(std::uint16_t id = kQvexDialogFlow, int start = 0) {
  return QvexFlow(id, 1 << 16, 1 << 16, nullptr, nullptr, start, false, "dialog");
}

std::vector<std::string> leaves(QvexNode* root) {
  std::vector<std::string> got;
  QvexNode::Iterator it(root);
  while (QvexNode* leaf = it.next()) {
    got.push_back(std::to_string(leaf->tid) + ":" + std::string(leaf->payload(), leaf->length));
  }
  return got;
}

void write_package(QvexFlowWriter& writer, std::uint16_t tid, const std::vector<std::string>& records) {
  QvexNodeWriter* root = writer.begin_package(tid);
  std::uint16_t leaf_tid = 1;
  for (const auto& r : records) {
    char* at = root->add_node(leaf_tid++, std::uint16_t(r.size()));
    ASSERT_NE(at, nullptr);
    std::memcpy(at, r.data(), r.size());
  }
  writer.end_package();
}

TEST(QvexFlowWriter, CommitsOnlyTheBytesAPackageUses) {
  QvexFlow flow = make_flow(kQvexPrivateFlow, 41);
  QvexFlowWriter writer(&flow, false);
  QvexNodeWriter* root = writer.begin_package(0x4016);
  std::memset(root->add_node(1, 10), 'a', 10);
  std::memset(root->add_node(2, 20), 'b', 20);
  EXPECT_EQ(writer.end_package(), 41);

  CachedFlow::Iterator it(&flow, nullptr, nullptr);
  FlowItem* item = it.next();
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(std::uint16_t{item->length}, 62);  // 8 + 8 + 18 + 28
  const char* first = item->data;
  const auto* header = reinterpret_cast<const QvexPackage::Header*>(first);
  EXPECT_EQ(header->body_length, 54);
  EXPECT_EQ(header->flow_id, kQvexPrivateFlow);
  EXPECT_EQ(header->sequence, 42u);

  // The unused rest of the 4104-byte reservation goes to the next package,
  // which lies right behind the first.
  write_package(writer, 0x4016, {"next"});
  FlowItem* second = it.next();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->data, first + 62);
}

TEST(QvexFlow, NextPackageReadsCopiesAndPointerPackagesAlike) {
  QvexFlow flow = make_flow();
  QvexFlowWriter pointer_writer(&flow, true);
  QvexFlowWriter copy_writer(&flow, false);
  write_package(copy_writer, 0x10, {"abc", "de"});

  // A node held elsewhere, sent once as a pointer and once as a copy.
  std::vector<char> held(8 + 5);
  QvexNode::Header h{0, 1, 7, 5, 5};
  std::memcpy(held.data(), &h, 8);
  std::memcpy(held.data() + 8, "hello", 5);
  auto* node = reinterpret_cast<QvexNode*>(held.data());
  pointer_writer.append_node(node, true);
  copy_writer.append_node(node, true);  // a writer without pointer mode copies

  CachedFlow::Iterator it(&flow, nullptr, nullptr);
  EXPECT_EQ(leaves(next_package(it)), (std::vector<std::string>{"1:abc", "2:de"}));
  EXPECT_EQ(it.item().length, 8 + 8 + 8 + 8 + 3 + 2);
  QvexNode* pointed = next_package(it);
  EXPECT_EQ(pointed, node);
  EXPECT_EQ(it.item().length, 16);
  QvexNode* copied = next_package(it);
  EXPECT_NE(copied, node);
  EXPECT_EQ(std::string(copied->payload(), 5), "hello");
  EXPECT_EQ(next_package(it), nullptr);
  EXPECT_EQ(it.sequence(), 3);
}

TEST(QvexFlowSender, ForwardsPackagesFlattenedFromAnySequence) {
  QvexFlow flow = make_flow();
  QvexFlowWriter writer(&flow, true);
  write_package(writer, 0x20, {"first"});
  // A root holding a pointer child: 8 bytes in memory, 13 when sent.
  std::vector<char> leaf(8 + 5);
  QvexNode::Header lh{0, 1, 3, 5, 5};
  std::memcpy(leaf.data(), &lh, 8);
  std::memcpy(leaf.data() + 8, "leafy", 5);
  std::vector<char> root(8 + 8);
  QvexNode::Header rh{0, 0, 0x21, 13, 8};
  std::memcpy(root.data(), &rh, 8);
  QvexNode::write_pointer(root.data() + 8, reinterpret_cast<QvexNode*>(leaf.data()));
  writer.append_node(reinterpret_cast<QvexNode*>(root.data()), true);

  EXPECT_EQ(flow.make_sender(3), nullptr);
  auto sender = flow.make_sender(0);
  ASSERT_NE(sender, nullptr);
  std::uint16_t length = 0;
  QvexNode* plain = sender->next(length);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(length, 8 + 8 + 5);
  QvexNode* flat = sender->next(length);
  ASSERT_NE(flat, nullptr);
  EXPECT_EQ(length, 8 + 13);
  EXPECT_EQ(std::uint16_t{flat->length}, std::uint16_t{flat->mem_length});
  EXPECT_EQ(leaves(flat), (std::vector<std::string>{"3:leafy"}));
  EXPECT_EQ(sender->next(length), nullptr);

  ASSERT_TRUE(sender->seek(1));
  EXPECT_EQ(leaves(sender->next(length)), (std::vector<std::string>{"3:leafy"}));
}

// What a reconnect does to a dialog flow: the writer and the readers move to
// a successor numbered from 1, and the superseded flow's memory goes back.
TEST(QvexFlow, SuccessorRestartsNumberingAndFreesTheOldFlow) {
  QvexFlow flow = make_flow();
  QvexFlowWriter writer(&flow, false);
  CachedFlow::Iterator reader(&flow, nullptr, nullptr);
  write_package(writer, 0x30, {"before"});
  write_package(writer, 0x30, {"unsent"});
  EXPECT_NE(next_package(reader), nullptr);

  QvexFlow* next = flow.create_successor();
  EXPECT_EQ(next->flow_id(), flow.flow_id());
  EXPECT_STREQ(next->name(), "dialog");
  EXPECT_EQ(next->count(), 0);
  EXPECT_EQ(flow.create_successor()->count(), 0);  // a second one goes at the end
  QvexFlow* newest = static_cast<QvexFlow*>(flow.last_in_chain());
  ASSERT_NE(newest, next);
  EXPECT_EQ(flow.successor(), newest);  // nobody was ever on next: it is gone

  write_package(writer, 0x30, {"after"});
  EXPECT_EQ(writer.flow(), newest);
  EXPECT_EQ(writer.last_header()->sequence, 1u);
  EXPECT_TRUE(flow.holds_segments());  // the reader still has a package to read

  EXPECT_EQ(leaves(next_package(reader)), (std::vector<std::string>{"1:unsent"}));
  EXPECT_EQ(leaves(next_package(reader)), (std::vector<std::string>{"1:after"}));
  EXPECT_EQ(reader.sequence(), 1);
  EXPECT_FALSE(flow.holds_segments());
  EXPECT_EQ(flow.count(), 2);
}

// The write gate costs the writer no fence: a successor linked while the
// writer runs must still find each superseded flow's count final, and every
// package must land in exactly one flow.
TEST(QvexFlowWriter, PackagesWrittenWhileSuccessorsAreLinkedAreEachCountedOnce) {
  QvexFlow flow = make_flow();
  constexpr int kPackages = 100000;
  std::atomic<bool> finished{false};
  std::thread writer_thread([&] {
    QvexFlowWriter writer(&flow, false);
    for (int i = 0; i < kPackages; ++i) write_package(writer, 0x30, {"p"});
    finished = true;
  });
  long long counted = 0;
  int links = 0;
  while (!finished.load()) {
    CachedFlow* old = flow.hold_last_in_chain();
    flow.create_successor();
    const int final_count = old->count();
    std::this_thread::yield();
    EXPECT_EQ(old->count(), final_count) << "a package was committed after the link";
    counted += final_count;
    old->remove_user();
    ++links;
  }
  writer_thread.join();
  counted += flow.last_in_chain()->count();
  EXPECT_EQ(counted, kPackages);
  EXPECT_GT(links, 0);
}

TEST(QvexFlowWriterDeathTest, PackagesThatCannotBeAFlowItemStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  QvexFlow flow = make_flow();
  QvexFlowWriter writer(&flow, false);
  // Bodies whose size with the header wraps the 16-bit item length.
  for (std::uint16_t body : {std::uint16_t(65528), std::uint16_t(65529), std::uint16_t(65535)}) {
    EXPECT_DEATH(writer.reserve(body), "length <= 0xFFFF") << body;
  }
  EXPECT_DEATH(writer.end_package(), "m_header != NULL");
}

}  // namespace
}  // namespace KirvBase
