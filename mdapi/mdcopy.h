// Internal. The generated member-by-name copies between the public records
// and the wire records, in this library's namespace.
// Thread contract: pure functions.
#pragma once

#include <cstddef>
#include <cstring>

#include "jq_common_records.h"
#include "jq_md_records.h"
#include "jq_trader_records.h"  // the generated copies cover every public record
#include "qvex_records.h"

// jq_copy_text: the client layer's, one definition for both API libraries.
#include "api_text.h"

namespace KIRVJQAPI {

#include "jq_api_copy.inc"

}  // namespace KIRVJQAPI
