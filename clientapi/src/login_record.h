// Internal. The login record as both API libraries send it to a front, and
// the local addresses it carries.
// Thread contract: pure functions (local_mac_for reads the adapter list it
// is given); any thread.
#pragma once

#include <cstddef>

#include "adapter_list.h"
#include "jq_common_records.h"
#include "qvex_records.h"

namespace KIRVJQAPI {

// out: the caller's request member by member, RequestID, and what the
// library sets itself: ProtocolInfo "zv" and the version up to its first
// '_' (at most 8 characters of it), the gateway MAC and IP from the local
// ones (MacAddress and InnerIPAddress take them too when the caller left
// them empty), Lang and AuthMode '0' when the caller left them NUL.
// local_mac and local_ip: NUL-terminated, empty when unknown.
void fill_login_record(const CKIRVQvexJQReqUserLoginField& request, int request_id, const char* version,
                       const char* local_mac, const char* local_ip, QvexReqUserLoginField& out);

// The MAC text ("XX-XX-XX-XX-XX-XX") of the adapter that holds ip: 0 when
// one does; -1 otherwise, mac then holding the last adapter's (untouched
// when the list is empty).
int local_mac_for(const ::platform::AdapterList& adapters, const char* ip, char* mac, std::size_t mac_size);

}  // namespace KIRVJQAPI
