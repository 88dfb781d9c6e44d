// Public (platform). The machine's network adapters as the API libraries need
// them: each adapter's IPv4 addresses and hardware address. An interface, so
// tests can hand in a list of their own.
// Thread contract: SystemAdapterList is stateless; any thread, any time.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct Adapter {
  std::string name;
  std::vector<std::string> ipv4;   // dotted texts
  std::array<std::uint8_t, 6> mac{};
};

class AdapterList {
 public:
  virtual ~AdapterList() = default;
  // In the system's order; empty when the list cannot be read.
  virtual std::vector<Adapter> adapters() const = 0;
};

// The adapters getifaddrs reports: AF_INET addresses and AF_PACKET hardware
// addresses, joined by interface name.
class SystemAdapterList : public AdapterList {
 public:
  std::vector<Adapter> adapters() const override;
};

// "XX-XX-XX-XX-XX-XX", upper-case hex.
std::string format_mac(const std::array<std::uint8_t, 6>& mac);

}  // namespace platform
