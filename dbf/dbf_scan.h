// Internal. Record-by-record walks that read the table in large blocks.
#pragma once

#include <algorithm>
#include <vector>

#include "dbf_file.h"

// Calls visit(record, bytes) for records first..last while it returns true;
// stops early at a record the file does not hold whole. Leaves the position
// where it was. Throws lockViolation, before the block is visited, when
// another holder locks a record of it.
template <typename Visit>
void CDbfFile::scan_records(std::uint32_t first, std::uint32_t last, Visit visit) {
  if (!m_hasTable || first == 0 || first > last) return;
  const std::uint32_t length = m_header.record_length;
  const std::uint32_t per_block = std::max<std::uint32_t>(1, (1u << 20) / length);
  const ULONGLONG saved = GetPosition();
  std::vector<unsigned char> block;
  for (std::uint32_t record = first; record <= last;) {
    const std::uint32_t n = std::min<std::uint64_t>(per_block, std::uint64_t{last} - record + 1);
    block.resize(std::size_t{n} * length);
    refuse_locked(record_start(record), block.size(), false);
    Seek(static_cast<LONGLONG>(record_start(record)), begin);
    const UINT got = Read(block.data(), static_cast<UINT>(block.size()));
    const std::uint32_t whole = got / length;
    for (std::uint32_t i = 0; i < whole; ++i) {
      if (!visit(record + i, block.data() + std::size_t{i} * length)) {
        Seek(static_cast<LONGLONG>(saved), begin);
        return;
      }
    }
    if (whole < n) break;
    record += n;
  }
  Seek(static_cast<LONGLONG>(saved), begin);
}
