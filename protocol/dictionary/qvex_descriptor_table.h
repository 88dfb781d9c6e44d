// Public. The two TID tables of the protocol dictionary and lookups over them.
//
// g_qvex_descriptor_table lists the Qvex records and g_qry_search_descriptor_table
// the query-search records, both in registration order. Each ends with an entry
// whose descriptor is null; the first Qvex entry has TID 0 as well, so a walk
// stops at the null descriptor, never at TID 0.
//
// Registration: every descriptor is defined in one generated translation unit,
// in catalogue order, so the records register in that order during static
// initialisation of the library that holds them.
//
// Thread contract: the tables are constant data and the descriptors do not
// change after load; every function here may be called from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "qvex_field_descriptor.h"

namespace KirvBase {

struct QvexDescriptorEntry {
  std::uintptr_t tid;  // a 16-bit TID in a pointer-wide slot
  const QvexFieldDescriptor* descriptor;
};
static_assert(sizeof(QvexDescriptorEntry) == 2 * sizeof(void*));

extern const QvexDescriptorEntry g_qvex_descriptor_table[];
extern const std::int32_t g_qvex_descriptor_count;
extern const QvexDescriptorEntry g_qry_search_descriptor_table[];
extern const std::int32_t g_qry_search_descriptor_count;

// The entries of a table without its closing entry.
std::span<const QvexDescriptorEntry> qvex_descriptors() noexcept;
std::span<const QvexDescriptorEntry> qry_search_descriptors() noexcept;

// Every record of one table registered under tid, in registration order. A few
// TIDs name two records, so a TID alone never picks one: ask the right table,
// and in the query-search table ask by role (below).
std::vector<const QvexFieldDescriptor*> find_descriptors(
    std::span<const QvexDescriptorEntry> table, std::uint16_t tid);

// Query-search lookups by the role the TID plays on the wire: a QueryID always
// names a parameter record, a FieldID always a result row. Null when none.
const QvexFieldDescriptor* find_query_param(std::uint16_t query_id) noexcept;
const QvexFieldDescriptor* find_query_row(std::uint16_t field_id) noexcept;

}  // namespace KirvBase
