// Test helper: every package of a flow as (package TID, leaves).
#pragma once

#include <string>
#include <vector>

#include "qvexflow.h"

namespace mdtest {

struct LeafCopy {
  std::uint16_t tid;
  // Filled by length, not up to a NUL, so zero bytes inside a record are kept.
  std::string bytes;
};
struct PackageCopy {
  std::uint16_t tid;
  std::vector<LeafCopy> leaves;
};

// Walks the flow with a reader of its own and copies the leaf bytes out; a package without leaves
// still gets an entry, with an empty list.
inline std::vector<PackageCopy> packages_of(KirvBase::QvexFlow* flow) {
  std::vector<PackageCopy> out;
  KirvBase::CachedFlow::Iterator reader(flow, nullptr, nullptr);
  while (KirvBase::QvexNode* root = KirvBase::next_package(reader)) {
    PackageCopy p{root->tid, {}};
    KirvBase::QvexNode::Iterator leaves(root);
    while (KirvBase::QvexNode* leaf = leaves.next()) p.leaves.push_back({leaf->tid, std::string(leaf->payload(), leaf->mem_length)});
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace mdtest
