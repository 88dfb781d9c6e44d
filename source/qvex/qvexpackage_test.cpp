/*
 * Pins down how packages and nodes are laid out in memory and on the wire, and which misuse ends
 * the process. Package tests write through begin, add_node and finish into a PackageBuffer, then
 * compare raw bytes and lengths. Tree builds nodes as they are held in memory, where a child may
 * be just an address; Iterator walks those children and flatten copies them into wire form. A
 * package header, a node header and a pointer node take 8 bytes each, which explains most sums
 * below.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qvexpackage.h"

namespace KirvBase {
namespace {

using Bytes = std::vector<unsigned char>;

// A package buffer whose header announces `capacity` bytes of body.
struct PackageBuffer {
  // The 0xEE filler tells an unwritten byte from a written zero. bytes is declared before package,
  // so the storage exists when header() is taken; it must not be resized later, as package points
  // into it.
  explicit PackageBuffer(std::uint16_t capacity) : bytes(8 + capacity, 0xEE), package(false) {
    // Until finish, body_length is the room available; finish replaces it with the length used.
    header()->body_length = capacity;
    package.set_buffer(header());
  }
  QvexPackage::Header* header() { return reinterpret_cast<QvexPackage::Header*>(bytes.data()); }
  QvexNode* root() { return reinterpret_cast<QvexNode*>(bytes.data() + 8); }
  Bytes used(int n) const { return Bytes(bytes.begin(), bytes.begin() + n); }

  Bytes bytes;
  QvexPackage package;
};

std::vector<std::uint16_t> child_tids(QvexNode* node) {
  std::vector<std::uint16_t> tids;
  QvexNode::Iterator it(node);
  while (QvexNode* child = it.next()) tids.push_back(std::uint16_t{child->tid});  // a copy: the header is packed
  return tids;
}

TEST(QvexPackage, BuildsTheWireLayoutByteForByte) {
  PackageBuffer buf(kQvexMaxBody);
  QvexNodeWriter* root = buf.package.begin(0x4000);
  std::memcpy(root->add_node(0x1234, 3), "abc", 3);
  // An empty payload still gets a non-null place, since null means that no leaf was added.
  ASSERT_NE(root->add_node(0x0007, 0), nullptr);
  EXPECT_EQ(buf.package.finish(), 35);
  buf.header()->flow_id = kQvexDialogFlow;
  buf.header()->sequence = 1;

  // Numbers are little-endian. The root's 19 is 8 + 3 for the first leaf and 8 for the second; its
  // own header makes the body 27.
  const Bytes expected = {
      0x1B, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00,  // body 27, flow 1, sequence 1
      0x00, 0x00, 0x00, 0x40, 0x13, 0x00, 0x13, 0x00,  // root 0x4000, 19 bytes of children
      0x00, 0x01, 0x34, 0x12, 0x03, 0x00, 0x03, 0x00, 'a', 'b', 'c',  // unaligned next child
      0x00, 0x01, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00,
  };
  EXPECT_EQ(buf.used(35), expected);
  EXPECT_EQ(child_tids(buf.root()), (std::vector<std::uint16_t>{0x1234, 0x0007}));
}

TEST(QvexPackage, EmptyRootIsAValidPackage) {
  PackageBuffer buf(kQvexMaxBody);
  buf.package.begin(0x10);
  EXPECT_EQ(buf.package.finish(), 16);
  EXPECT_EQ(buf.header()->body_length, 8);
  EXPECT_TRUE(child_tids(buf.root()).empty());
}

TEST(QvexPackage, LeavesFillTheBodyExactlyAndNoFurther) {
  // The root and each leaf cost 8 bytes of header: 8 + (8 + 4080) and 8 + (8 + 2000) + (8 + 2072)
  // both make 4096, and 24 bytes hold three bare headers.
  struct Case {
    const char* name;
    std::uint16_t capacity;
    std::vector<std::uint16_t> fitting;  // payload lengths that must all fit
  } cases[] = {
      {"one leaf fills 4096", 4096, {4080}},
      {"two leaves fill 4096", 4096, {2000, 2072}},
      {"room for headers only", 24, {0, 0}},
      {"root alone", 8, {}},
  };
  for (const Case& c : cases) {
    PackageBuffer buf(c.capacity);
    QvexNodeWriter* root = buf.package.begin(1);
    for (std::uint16_t length : c.fitting) EXPECT_NE(root->add_node(2, length), nullptr) << c.name;
    // Taken with the body full: a refused leaf must change nothing, the root's lengths included.
    const Bytes before = buf.bytes;
    EXPECT_EQ(root->add_node(3, 0), nullptr) << c.name;
    EXPECT_EQ(root->add_node(3, 65535), nullptr) << c.name;  // no wrap of the size sum
    EXPECT_EQ(buf.bytes, before) << c.name;
  }

  // Once finished, a package takes no more leaves even with room left.
  PackageBuffer buf(kQvexMaxBody);
  QvexNodeWriter* root = buf.package.begin(1);
  root->add_node(2, 10);
  buf.package.finish();
  EXPECT_EQ(root->add_node(2, 0), nullptr);
  EXPECT_EQ(buf.header()->body_length, 8 + 18);
}

// Stored high byte first, the top bit lands in the first byte, where an in-place node keeps a
// pointer byte of 0. That one byte tells the two kinds apart.
TEST(QvexNode, PointerNodeIsBigEndianAddressWithTopBitSet) {
  unsigned char stored[8];
  QvexNode::write_pointer(stored, reinterpret_cast<const QvexNode*>(std::uintptr_t{0x1000}));
  const unsigned char expected[8] = {0x80, 0, 0, 0, 0, 0, 0x10, 0x00};
  EXPECT_EQ(0, std::memcmp(stored, expected, 8));
  EXPECT_EQ(QvexNode::resolve(reinterpret_cast<QvexNode*>(stored)),
            reinterpret_cast<QvexNode*>(std::uintptr_t{0x1000}));

  QvexNode in_place{};
  in_place.tid = 9;
  EXPECT_EQ(QvexNode::resolve(&in_place), &in_place);
}

// Tree builder for nodes held in memory, where children may be pointer nodes.
struct Tree {
  // A free-standing node: header and payload.
  static Bytes node(std::uint8_t leaf, std::uint16_t tid, const std::string& payload,
                    std::uint16_t length) {
    Bytes b(8 + payload.size());
    // length is the payload's size once flattened, mem_length its size as stored. They differ when
    // a child is a pointer, so the caller supplies length.
    QvexNode::Header h{0, leaf, tid, length, std::uint16_t(payload.size())};
    std::memcpy(b.data(), &h, 8);
    std::memcpy(b.data() + 8, payload.data(), payload.size());
    return b;
  }
  static Bytes leaf(std::uint16_t tid, const std::string& payload) {
    return node(1, tid, payload, std::uint16_t(payload.size()));
  }
  static std::string raw(const Bytes& b) { return std::string(b.begin(), b.end()); }
  // Keeps only the address, so target must outlive the tree and must not reallocate.
  static std::string pointer_to(const Bytes& target) {
    char p[8];
    QvexNode::write_pointer(p, reinterpret_cast<const QvexNode*>(target.data()));
    return std::string(p, 8);
  }
  static QvexNode* as_node(Bytes& b) { return reinterpret_cast<QvexNode*>(b.data()); }
};

TEST(QvexNode, WalksAndFlattensPointerChildrenIntoTheWireForm) {
  Bytes held = Tree::leaf(0x22, "held-elsewhere");
  Bytes inner_held = Tree::leaf(0x33, "deep");
  // An inner node whose only child is a pointer: 8 bytes in memory, 12 sent.
  Bytes inner = Tree::node(0, 0x30, Tree::pointer_to(inner_held), 8 + 4);
  const std::string first = Tree::raw(Tree::leaf(0x11, "abcde"));
  const std::string last = Tree::raw(Tree::leaf(0x44, ""));
  const std::string children =
      first + Tree::pointer_to(held) + Tree::pointer_to(inner) + last;
  // Flattened, the children take 13 + 22 + 20 + 8 = 63 bytes; in memory they take 13 + 8 + 8 + 8 =
  // 37.
  const std::uint16_t sent = std::uint16_t(first.size() + held.size() + (8 + 8 + 4) + last.size());
  Bytes root = Tree::node(0, 0x4000, children, sent);

  QvexNode::Iterator it(Tree::as_node(root));
  // Copies: a packed field binds to no reference.
  EXPECT_EQ(std::uint16_t{it.next()->tid}, 0x11);
  // The iterator returns the node pointed to, not the 8 bytes that hold its address.
  EXPECT_EQ(it.next(), Tree::as_node(held));
  EXPECT_EQ(it.next(), Tree::as_node(inner));
  EXPECT_EQ(std::uint16_t{it.next()->tid}, 0x44);
  EXPECT_EQ(it.next(), nullptr);
  EXPECT_EQ(it.next(), nullptr);

  // The same tree built in place is what flatten must produce.
  PackageBuffer want(kQvexMaxBody);
  QvexNodeWriter* w = want.package.begin(0x4000);
  std::memcpy(w->add_node(0x11, 5), "abcde", 5);
  std::memcpy(w->add_node(0x22, 14), "held-elsewhere", 14);
  const std::string inner_flat = Tree::raw(Tree::node(0, 0x30, Tree::raw(inner_held), 12));
  // Only the 12 payload bytes are final here. The header, a leaf's with tid 0, is replaced below
  // at offset 8 + 8 + 13 + 22 = 51.
  std::memcpy(w->add_node(0, std::uint16_t(inner_flat.size() - 8)), inner_flat.data() + 8,
              inner_flat.size() - 8);
  w->add_node(0x44, 0);
  const int package_size = want.package.finish();
  // add_node writes leaves; make the third child the inner node it stands for.
  std::memcpy(want.bytes.data() + 8 + 8 + 13 + 22, inner_flat.data(), 8);

  Bytes out(8 + sent, 0xEE);
  EXPECT_EQ(QvexNode::flatten(Tree::as_node(out), Tree::as_node(root)), 8 + sent);
  EXPECT_EQ(out, Bytes(want.bytes.begin() + 8, want.bytes.begin() + package_size));
  // With no pointers left, the stored size equals the sent size: mem_length goes from 37 to 63.
  EXPECT_EQ(std::uint16_t{Tree::as_node(out)->mem_length}, sent);
}

TEST(QvexNode, FlattenOfAPlainNodeIsACopy) {
  Bytes plain = Tree::leaf(5, "payload");
  Bytes out(plain.size() + 4, 0xEE);
  EXPECT_EQ(QvexNode::flatten(Tree::as_node(out), Tree::as_node(plain)), int(plain.size()));
  EXPECT_EQ(Bytes(out.begin(), out.begin() + plain.size()), plain);
  EXPECT_EQ(out.back(), 0xEE);

  Bytes empty = Tree::node(0, 1, "", 0);
  EXPECT_EQ(QvexNode::Iterator(Tree::as_node(empty)).next(), nullptr);
}

TEST(QvexNodeDeathTest, BrokenTreesAndMisuseStopTheProcess) {
  // This style runs the test binary afresh for each death check, so the set-up lines above a check
  // run again in the child process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Walking a tree our own code built wrong.
  const std::string short_child(5, '\0');
  Bytes cut = Tree::node(0, 1, short_child, 5);
  EXPECT_DEATH(QvexNode::Iterator(Tree::as_node(cut)).next(),
               "m_node->mem_length >= m_mem_length \\+ sizeof\\(QvexNode::Header\\)");
  Bytes past = Tree::node(0, 1, Tree::raw(Tree::node(1, 2, "abc", 3)) + "", 11);
  // The child's header fits but its end does not: 8 + 3 = 11 against 10. Set afterwards, because
  // node derives mem_length from the payload.
  Tree::as_node(past)->mem_length = 10;
  EXPECT_DEATH(QvexNode::Iterator(Tree::as_node(past)).next(), "m_node->mem_length >= m_mem_length");
  // A child length near 65535 must not wrap the walk back inside the parent.
  Bytes wrap = Tree::node(0, 1, Tree::raw(Tree::node(1, 2, "abcdefgh", 8)), 16);
  // 8 + 65530 = 65538, which 16 bits would cut to 2, inside the parent's 16.
  reinterpret_cast<QvexNode*>(wrap.data() + 8)->mem_length = 65530;
  EXPECT_DEATH(QvexNode::Iterator(Tree::as_node(wrap)).next(), "m_node->mem_length >= m_mem_length");

  Bytes target = Tree::leaf(1, "x");
  Bytes pointer(8);
  QvexNode::write_pointer(pointer.data(), Tree::as_node(target));
  Bytes out(64);
  // A pointer may be a child but not the node to flatten; a caller has to resolve it first.
  EXPECT_DEATH(QvexNode::flatten(Tree::as_node(out), Tree::as_node(pointer)),
               "\\(node->pointer == 0\\) && \\(node->leaf == 0 \\|\\| node->leaf == 1\\)");
  Bytes odd_child = Tree::node(0, 1, Tree::raw(Tree::node(2, 2, "", 0)), 4);
  EXPECT_DEATH(QvexNode::flatten(Tree::as_node(out), Tree::as_node(odd_child)), "child_node->pointer == 0");
  // Children that flatten to more than the node's length would overrun dst.
  Bytes big = Tree::leaf(1, std::string(40, 'z'));
  // Claims 20 bytes for a child that flattens to 8 + 40 = 48.
  Bytes liar = Tree::node(0, 1, Tree::pointer_to(big), 20);
  EXPECT_DEATH(QvexNode::flatten(Tree::as_node(out), Tree::as_node(liar)), "src->length");

  QvexPackage unset(false);
  EXPECT_DEATH(unset.begin(1), "m_header != NULL");
  EXPECT_DEATH(unset.finish(), "m_header != NULL");
  QvexNodeWriter unbegun(false);
  EXPECT_DEATH(unbegun.add_node(1, 1), "m_header != NULL");
  PackageBuffer tiny(4);
  EXPECT_DEATH(tiny.package.begin(1), "m_header->body_length >= sizeof\\(QvexNode::Header\\)");
}

}  // namespace
}  // namespace KirvBase
