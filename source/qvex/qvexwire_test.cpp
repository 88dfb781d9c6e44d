/*
 * Checks scrambling and the tree check on bodies built by hand. Scrambled output is compared with
 * fixed bytes, then undone by unscramble, which needs the same length and sequence. For
 * check_tree, tree makes a root with one level of leaves whose length fields may be false, while
 * node, leaf, inner and nested build deeper bodies with lengths taken from the payload. Each body
 * goes in with its real size and one expected result.
 */
#include "qvexwire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace KirvBase::wire {
namespace {

std::vector<unsigned char> bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(Scramble, MatchesTheProtocolExamplesAndRoundTrips) {
  struct Case {
    std::string body;
    std::uint32_t sequence;
    std::vector<unsigned char> expected;
  };
  // For "abc" the chain starts at ~(4 & ~1), low byte 0xFB, and 'a' gives 0x61 ^ 0xFB = 0x9A. For
  // five bytes it starts with low byte 0xF9; the first word becomes 98 9D 9C 9B, and the tail uses
  // that word's low byte: 0x65 ^ 0x98 = 0xFD.
  const Case cases[] = {
      {"abc", 1, {0x9A, 0x99, 0x98}},
      {"abcde", 1, {0x98, 0x9D, 0x9C, 0x9B, 0xFD}},
  };
  for (const Case& c : cases) {
    std::string out(c.body.size(), '\0');
    scramble(c.body.data(), out.data(), static_cast<std::uint16_t>(c.body.size()), c.sequence);
    EXPECT_EQ(bytes(out), c.expected) << c.body;
    unscramble(out.data(), static_cast<std::uint16_t>(out.size()), c.sequence);
    EXPECT_EQ(out, c.body);
  }
  // In place, every length around the word boundary, odd sequences.
  for (std::uint16_t len = 0; len < 40; ++len) {
    std::string body;
    // 37 is odd, so no byte value repeats within a body and a misplaced byte would show.
    for (std::uint16_t i = 0; i < len; ++i) body.push_back(static_cast<char>(i * 37 + 5));
    std::string work = body;
    scramble(work.data(), work.data(), len, 0xDEADBEEFu + len);
    unscramble(work.data(), len, 0xDEADBEEFu + len);
    EXPECT_EQ(work, body) << len;
  }
}

// A body: root header then children given as (pointer, length, mem_length, payload size).
struct Child {
  std::uint8_t pointer;
  std::uint16_t length;
  std::uint16_t mem_length;
  // Bytes really appended, whatever the two lengths above claim.
  std::uint16_t payload;
};
std::string tree(std::uint8_t root_pointer, int root_length_delta, int root_mem_delta,
                 std::initializer_list<Child> children) {
  std::string payload;
  for (const Child& c : children) {
    char h[8] = {static_cast<char>(c.pointer), 1, 0x10, 0x20};
    store16(h + 4, c.length);
    store16(h + 6, c.mem_length);
    payload.append(h, 8);
    payload.append(c.payload, 'x');
  }
  char root[8] = {static_cast<char>(root_pointer), 0, 0x01, 0x40};
  // A delta of 0 gives the true size; any other makes the root disagree with its payload.
  store16(root + 4, static_cast<std::uint16_t>(payload.size() + root_length_delta));
  store16(root + 6, static_cast<std::uint16_t>(payload.size() + root_mem_delta));
  return std::string(root, 8) + payload;
}

// A node: pointer byte, leaf byte, a tid and the payload given.
std::string node(std::uint8_t pointer, std::uint8_t leaf, const std::string& payload) {
  // The last two bytes are an arbitrary tid, which check_tree does not read.
  char h[8] = {static_cast<char>(pointer), static_cast<char>(leaf), 0x10, 0x20};
  store16(h + 4, static_cast<std::uint16_t>(payload.size()));
  store16(h + 6, static_cast<std::uint16_t>(payload.size()));
  return std::string(h, 8) + payload;
}
std::string leaf(std::size_t n) { return node(0, 1, std::string(n, 'x')); }
std::string inner(const std::string& children) { return node(0, 0, children); }
// Each level adds one 8-byte header, so 500 levels around an empty core make 4000 bytes, still
// within kMaxBody.
std::string nested(int depth, const std::string& core) {
  std::string n = core;
  for (int i = 0; i < depth; ++i) n = inner(n);
  return n;
}

TEST(CheckTree, AcceptsWellFormedAndNamesEachFault) {
  struct Case {
    const char* what;
    std::string body;
    int expected;
  };
  // check_tree tests the pointer byte before the room for a header, so the stray byte has to be 0
  // to count as a bad length. The overrunning child ends at 16 + 8 + 4 = 28, where the root ends
  // too; only its inner node's end at 24 catches it.
  const Case cases[] = {
      {"root only", tree(0, 0, 0, {}), 0},
      {"one 12-byte leaf", tree(0, 0, 0, {{0, 12, 12, 12}}), 0},
      {"two leaves", tree(0, 0, 0, {{0, 3, 3, 3}, {0, 0, 0, 0}}), 0},
      {"leaf mem_length 13 in 12", tree(0, 0, 0, {{0, 12, 13, 12}}), kDisconnectBadLength},
      {"leaf length != mem_length", tree(0, 0, 0, {{0, 11, 12, 12}}), kDisconnectBadLength},
      {"leaf pointer byte", tree(0, 0, 0, {{0x80, 12, 12, 12}}), kDisconnectPointerNode},
      {"root pointer byte", tree(0x80, 0, 0, {{0, 4, 4, 4}}), kDisconnectPointerNode},
      {"root length != mem_length", tree(0, 1, 0, {}), kDisconnectBadLength},
      {"short body", std::string(7, '\0'), kDisconnectBadLength},
      // Four payload bytes: too few for a child header, which must not be read.
      {"truncated child header", std::string("\0\0\1\x40\4\0\4\0\0\0\0\0", 12), kDisconnectBadLength},
      // Below the root's children too: whatever a walker would descend into.
      {"inner node holding leaves", inner(inner(leaf(5) + leaf(0)) + leaf(3)), 0},
      {"500 levels deep", nested(500, ""), 0},
      {"root leaf byte 1, children checked", node(0, 1, node(0x80, 1, std::string(8, 'p'))), kDisconnectPointerNode},
      {"pointer node inside an inner node", inner(inner(node(0x80, 0, std::string(8, 'p')))), kDisconnectPointerNode},
      {"pointer node 300 levels down", nested(300, node(0x80, 1, "")), kDisconnectPointerNode},
      {"leaf byte 2", inner(node(0, 2, "abc")), kDisconnectBadLength},
      {"leaf byte 2 in an inner node", inner(inner(node(0, 2, ""))), kDisconnectBadLength},
      {"root leaf byte 7", node(0, 7, leaf(1)), kDisconnectBadLength},
      {"child overruns its inner node", inner(node(0, 0, leaf(4).substr(0, 8)) + std::string(4, '\0')),
       kDisconnectBadLength},
      {"inner node with a stray byte at its end", inner(inner(leaf(2) + std::string(1, '\0'))), kDisconnectBadLength},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_tree(c.body.data(), static_cast<std::uint16_t>(c.body.size())), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace KirvBase::wire
