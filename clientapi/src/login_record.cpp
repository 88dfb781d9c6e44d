/*
 * Builds the login record in layers, the caller's fields first and the library's values over them,
 * and looks up the MAC text for a local IP.
 */
#include "login_record.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api_text.h"

namespace KIRVJQAPI {

#include "jq_api_copy.inc"

namespace {
template <std::size_t N>
void copy_text(char (&dst)[N], const char* src) {
  jq_copy_text(dst, N, src, ::strnlen(src, N));
}
}  // namespace

void fill_login_record(const CKIRVQvexJQReqUserLoginField& request, int request_id, const char* version,
                       const char* local_mac, const char* local_ip, QvexReqUserLoginField& out) {
  std::memset(static_cast<void*>(&out), 0, sizeof out);
  copy_to_wire(request, out);
  out.RequestID = request_id;
  // For version "1.2.3_x" n stops at 5, giving "zv1.2.3"; the memset beforehand leaves nothing of
  // the copied request behind the shorter text.
  std::size_t n = 0;
  while (n < 8 && version[n] != '\0' && version[n] != '_') ++n;
  std::memset(out.ProtocolInfo, 0, sizeof out.ProtocolInfo);
  std::memcpy(out.ProtocolInfo, "zv", 2);
  std::memcpy(out.ProtocolInfo + 2, version, n);
  copy_text(out.GWMacAddress, local_mac);
  copy_text(out.GWInnerIPAddress, local_ip);
  // Must follow the two gateway copies, because it reads their results.
  if (out.MacAddress[0] == '\0') copy_text(out.MacAddress, out.GWMacAddress);
  if (out.InnerIPAddress[0] == '\0') copy_text(out.InnerIPAddress, out.GWInnerIPAddress);
  if (out.Lang == 0) out.Lang = '0';
  if (out.AuthMode == 0) out.AuthMode = '0';
}

int local_mac_for(const ::platform::AdapterList& list, const char* ip, char* mac, std::size_t mac_size) {
  const std::vector<::platform::Adapter> adapters = list.adapters();
  for (const ::platform::Adapter& adapter : adapters) {
    // Written before the addresses are compared, so a match can return at once with mac filled,
    // cut to mac_size if need be.
    std::snprintf(mac, mac_size, "%s", ::platform::format_mac(adapter.mac).c_str());
    for (const std::string& address : adapter.ipv4) {
      if (address == ip) return 0;
    }
  }
  return -1;
}

}  // namespace KIRVJQAPI
