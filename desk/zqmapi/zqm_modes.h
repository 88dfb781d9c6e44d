// Internal. The library's modes.
#pragma once

#include "zqmapi/ZqmApi.h"

namespace KIRVLEV1API {
CKIRVQvexZqmApi* make_simulator();
CKIRVQvexZqmApi* make_bridge();
}  // namespace KIRVLEV1API
