// Internal. What the trader callback files share: whether an answer is an
// error, and its text.
#pragma once

#include <cstdint>
#include <string>

#include "desk_messages.h"

#include "desk_records.h"
#include "desk_util.h"

namespace orv::desk::spi {

inline bool is_error(const CKIRVQvexJQRspInfoField* info) { return info && info->ErrorID != 0; }
inline std::string error_text(const CKIRVQvexJQRspInfoField* info) {
  return info ? field(info->ErrorMsg) : std::string();
}

}  // namespace orv::desk::spi
