// Test helper: one Qvex package built in memory, leaves of any length.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "qvexpackage.h"

namespace mdtest {

class PackageBuilder {
 public:
  explicit PackageBuilder(std::uint16_t tid) : m_bytes(8 + KirvBase::kQvexMaxBody), m_package(false) {
    auto* header = reinterpret_cast<KirvBase::QvexPackage::Header*>(m_bytes.data());
    header->body_length = KirvBase::kQvexMaxBody;
    m_package.set_buffer(header);
    m_root = m_package.begin(tid);
  }
  // length defaults to the record's size; a shorter one cuts the record.
  template <typename R>
  PackageBuilder& leaf(std::uint16_t tid, const R& record, int length = -1) {
    const std::uint16_t n = length < 0 ? sizeof(R) : std::uint16_t(length);
    char* p = m_root->add_node(tid, n);
    std::memset(p, 0, n);
    std::memcpy(p, &record, n < sizeof(R) ? n : sizeof(R));
    return *this;
  }
  KirvBase::QvexNode* root() {
    if (!m_finished) m_package.finish();
    m_finished = true;
    return m_package.body();
  }

 private:
  std::vector<char> m_bytes;
  KirvBase::QvexPackage m_package;
  KirvBase::QvexNodeWriter* m_root;
  bool m_finished = false;
};

}  // namespace mdtest
