// Internal. The package TIDs of the market-data dialog (KirvBase::pkg, the
// records' TIDs are Record::kTid), and checked access to the leaves of a
// received package.
// Thread contract: pure functions; any thread.
#pragma once

#include <cstdint>
#include <cstring>

#include "qvex_packages.h"
#include "qvex_records.h"
#include "qvexpackage.h"

namespace KIRVJQAPI {

namespace pkg = KirvBase::pkg;

// Copies the leaf's record into out when its payload holds at least
// sizeof(Record) bytes (a longer leaf gives its first sizeof(Record) bytes);
// false, out untouched, for a short or missing leaf. Leaves lie at any byte
// offset, so they are copied rather than read in place.
template <typename Record>
bool read_leaf(const KirvBase::QvexNode* leaf, Record& out) {
  if (leaf == nullptr || leaf->mem_length < sizeof(Record) || leaf->length < sizeof(Record)) return false;
  std::memcpy(static_cast<void*>(&out), leaf->payload(), sizeof(Record));
  return true;
}

}  // namespace KIRVJQAPI
