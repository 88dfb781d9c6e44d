// Test kit, internal. Byte strings of Qvex packages as a peer puts them on
// the wire: well-formed, scrambled, and one malformed form per disconnect
// reason. Used by the loopback peer and by tests that script it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace KirvTest {

struct Leaf {
  std::uint16_t tid;
  std::string bytes;
};

// A data package {body_length, flow_id, sequence} whose body is one root
// node (package tid) holding the leaves.
std::string data_package(std::uint16_t flow_id, std::uint32_t sequence, std::uint16_t tid,
                         const std::vector<Leaf>& leaves = {});
// A package whose body is a root with `payload` bytes of leaf data; handy
// for sizes (body_length = payload + 16).
std::string sized_package(std::uint16_t flow_id, std::uint32_t sequence, std::uint16_t payload);
// The same appended to out (no allocation once out has the room).
void append_sized_package(std::string& out, std::uint16_t flow_id, std::uint32_t sequence, std::uint16_t payload);
// Header alone: {0, flow_id, sequence}. {0, 0} is a heartbeat; {f, n} with f
// not 0 subscribes to flow f from n + 1.
std::string control_package(std::uint16_t flow_id, std::uint32_t sequence);
// The package with bit 15 of flow_id set and its body scrambled.
std::string scrambled(std::string_view package);
// The package with bit 15 cleared and its body unscrambled (no-op when plain).
std::string unscrambled(std::string_view package);

// One package that a receiver must refuse with `reason` (-6, -7, -8, -9 or
// -11), given the flow it has subscribed and that flow's next sequence.
std::string malformed_package(int reason, std::uint16_t subscribed_flow, std::uint32_t next_sequence);

// Body bytes of a package (without its header).
inline std::string_view body_of(std::string_view package) { return package.substr(8); }

}  // namespace KirvTest
