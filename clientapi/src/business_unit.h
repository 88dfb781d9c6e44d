// Internal. The BusinessUnitID rule of the requests and the query
// parameters: where a record has both members, BusinessUnitID carries the
// first 12 characters of InvestorID, whatever the caller put there.
// Thread contract: pure functions.
#pragma once

#include <cstddef>

#include "api_text.h"

namespace KIRVJQAPI {

inline constexpr std::size_t kBusinessUnitFromInvestor = 12;

// business_unit: the member's bytes (size of them) in the record sent;
// investor: the caller's InvestorID member, read only within investor_size.
inline void business_unit_from_investor(char* business_unit, std::size_t size, const char* investor,
                                        std::size_t investor_size) {
  jq_copy_text(business_unit, size, investor,
               investor_size < kBusinessUnitFromInvestor ? investor_size : kBusinessUnitFromInvestor);
}

// Sent is the record that goes out, Public the caller's; nothing happens
// unless Public has both members.
template <class Sent, class Public>
inline void fill_business_unit(Sent& sent, const Public& p) {
  if constexpr (requires { p.BusinessUnitID; p.InvestorID; }) {
    if constexpr (requires { sent.BusinessUnitID; }) {
      business_unit_from_investor(sent.BusinessUnitID, sizeof sent.BusinessUnitID, p.InvestorID, sizeof p.InvestorID);
    } else {
      // A query parameter names its members by position: Public's layout.
      static_assert(sizeof(Sent) == sizeof(Public), "the record sent has the public record's layout");
      business_unit_from_investor(reinterpret_cast<char*>(&sent) + offsetof(Public, BusinessUnitID),
                                  sizeof p.BusinessUnitID, p.InvestorID, sizeof p.InvestorID);
    }
  }
}

}  // namespace KIRVJQAPI
