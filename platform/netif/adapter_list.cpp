/*
 * Builds the adapter list from getifaddrs, which reports each address of an interface as a
 * separate entry, and prints hardware addresses. The entries are merged by name as they come, so
 * adapters stand in the order of their first usable entry.
 */
#include "adapter_list.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace platform {

std::vector<Adapter> SystemAdapterList::adapters() const {
  std::vector<Adapter> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  auto entry_for = [&out](const char* name) -> Adapter& {
    auto it = std::find_if(out.begin(), out.end(), [name](const Adapter& a) { return a.name == name; });
    if (it != out.end()) return *it;
    // May move the elements of out, so a returned reference holds only until the next call.
    out.push_back(Adapter{name, {}, {}});
    return out.back();
  };
  for (ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    if (ifa->ifa_addr == nullptr || ifa->ifa_name == nullptr) continue;
    if (ifa->ifa_addr->sa_family == AF_INET) {
      char text[INET_ADDRSTRLEN] = {};
      const auto* in = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr);
      if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) entry_for(ifa->ifa_name).ipv4.push_back(text);
    } else if (ifa->ifa_addr->sa_family == AF_PACKET) {
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(ifa->ifa_addr);
      Adapter& adapter = entry_for(ifa->ifa_name);
      // An address of another length is not copied, so mac keeps its zeros.
      if (ll->sll_halen == 6) std::memcpy(adapter.mac.data(), ll->sll_addr, 6);
    }
  }
  freeifaddrs(list);
  return out;
}

std::string format_mac(const std::array<std::uint8_t, 6>& mac) {
  // Six pairs, five dashes and the terminator: 12 + 5 + 1.
  char text[18];
  std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

}  // namespace platform
