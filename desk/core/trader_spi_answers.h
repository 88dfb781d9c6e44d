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
// The error id of a query the trader API closes because its connection ended.
constexpr int kErrorConnectionLost = 3;
// The lparam of a query's answer message: kAnswerCut when its connection
// ended before the answer did. link_lost: OnFrontDisconnected came, and no
// OnFrontConnected since. Only then is a 3 surely the trader API's own (it
// closes the queries of a connection after that connection's
// OnFrontDisconnected); a 3 on a live link is kAnswerThree.
inline std::intptr_t answer_cut(const CKIRVQvexJQRspInfoField* info, bool link_lost) {
  if (!info || info->ErrorID != kErrorConnectionLost) return 0;
  return link_lost ? kAnswerCut : kAnswerThree;
}
inline std::string error_text(const CKIRVQvexJQRspInfoField* info) {
  return info ? field(info->ErrorMsg) : std::string();
}

}  // namespace orv::desk::spi
