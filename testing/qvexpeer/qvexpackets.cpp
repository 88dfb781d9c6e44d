/*
 * Builds Qvex packages as byte strings from the inside out: leaf nodes are joined, wrapped in a
 * root node and put behind an 8-byte package header. Sized packages skip the layers and are
 * written straight into the caller's buffer. Scrambling and its reverse work on a copy of a
 * finished package, and the malformed forms reuse the same builders with a value off.
 */
#include "qvexpackets.h"

#include "qvexwire.h"

namespace KirvTest {

using namespace KirvBase;

namespace {
// Pointer is byte 0, leaf byte 1, then 16-bit tid, length and mem_length at 2, 4 and 6. The
// lengths are written as given, which lets malformed_package make them disagree.
std::string node_header(std::uint8_t pointer, std::uint8_t leaf, std::uint16_t tid, std::uint16_t length,
                        std::uint16_t mem_length) {
  std::string h(8, '\0');
  h[0] = static_cast<char>(pointer);
  h[1] = static_cast<char>(leaf);
  wire::store16(h.data() + 2, tid);
  wire::store16(h.data() + 4, length);
  wire::store16(h.data() + 6, mem_length);
  return h;
}

// The size is narrowed to 16 bits, so body must not exceed 65535 bytes.
std::string package(std::uint16_t flow_id, std::uint32_t sequence, const std::string& body) {
  std::string p(8, '\0');
  wire::write_header(p.data(), static_cast<std::uint16_t>(body.size()), flow_id, sequence);
  return p + body;
}

std::string root_with(std::uint16_t tid, const std::string& children) {
  const auto n = static_cast<std::uint16_t>(children.size());
  return node_header(0, 0, tid, n, n) + children;
}
}  // namespace

std::string data_package(std::uint16_t flow_id, std::uint32_t sequence, std::uint16_t tid,
                         const std::vector<Leaf>& leaves) {
  std::string children;
  for (const Leaf& leaf : leaves) {
    const auto n = static_cast<std::uint16_t>(leaf.bytes.size());
    // A single 12-byte leaf adds 20 bytes here; the root then says 20, the body is 28 and the
    // whole package 36.
    children += node_header(0, 1, leaf.tid, n, n) + leaf.bytes;
  }
  return package(flow_id, sequence, root_with(tid, children));
}

std::string sized_package(std::uint16_t flow_id, std::uint32_t sequence, std::uint16_t payload) {
  std::string out;
  append_sized_package(out, flow_id, sequence, payload);
  return out;
}

void append_sized_package(std::string& out, std::uint16_t flow_id, std::uint32_t sequence, std::uint16_t payload) {
  const std::size_t at = out.size();
  out.resize(at + 24u + payload);
  char* p = out.data() + at;
  // Payload 100 gives body length 116, root length 108 and leaf length 100; payload may be at most
  // 65519 for the body length to fit 16 bits.
  wire::write_header(p, static_cast<std::uint16_t>(payload + 16u), flow_id, sequence);
  const auto root = static_cast<std::uint16_t>(payload + 8u);
  p[8] = 0;
  p[9] = 0;
  wire::store16(p + 10, 0x4000);
  wire::store16(p + 12, root);
  wire::store16(p + 14, root);
  p[16] = 0;
  p[17] = 1;
  wire::store16(p + 18, 0x1234);
  wire::store16(p + 20, payload);
  wire::store16(p + 22, payload);
  // The text starts at a letter set by the sequence (1 starts at b), so neighbouring packages
  // differ.
  for (std::size_t i = 0; i < payload; ++i) p[24 + i] = static_cast<char>('a' + (sequence + i) % 26);
}

std::string control_package(std::uint16_t flow_id, std::uint32_t sequence) {
  return package(flow_id, sequence, std::string());
}

std::string scrambled(std::string_view plain) {
  std::string p(plain);
  const std::uint16_t length = wire::body_length(p.data());
  // Only the flow id changes in the header: length and sequence stay readable, and unscrambled
  // needs both to reverse the body.
  wire::store16(p.data() + 2, wire::flow_id(p.data()) | wire::kScrambledBit);
  wire::scramble(p.data() + 8, p.data() + 8, length, wire::sequence(p.data()));
  return p;
}

std::string unscrambled(std::string_view package) {
  std::string p(package);
  const std::uint16_t flow = wire::flow_id(p.data());
  if (flow & wire::kScrambledBit) {
    wire::store16(p.data() + 2, flow & ~wire::kScrambledBit);
    wire::unscramble(p.data() + 8, wire::body_length(p.data()), wire::sequence(p.data()));
  }
  return p;
}

std::string malformed_package(int reason, std::uint16_t flow, std::uint32_t next) {
  const std::string leaf12 = node_header(0, 1, 0x10, 12, 12) + std::string(12, 'x');
  switch (reason) {
    case kDisconnectUnknownFlow:
      return data_package(static_cast<std::uint16_t>(flow + 77), 1, 0x4000);
    case kDisconnectSequenceGap:
      return data_package(flow, next + 1, 0x4000);
    case kDisconnectBadControl:
      // Flow 0 with a sequence other than 0 is neither a heartbeat nor a subscription.
      return control_package(0, 5);
    case kDisconnectBadLength:
      // The leaf claims 13 payload bytes inside a root that holds 12.
      return package(flow, next, root_with(0x4000, node_header(0, 1, 0x10, 12, 13) + std::string(12, 'x')));
    case kDisconnectPointerNode:
      return package(flow, next, root_with(0x4000, node_header(0x80, 1, 0x10, 12, 12) + std::string(12, 'x')));
    default:
      return std::string();
  }
}

}  // namespace KirvTest
