/*
 * Presents the two constant descriptor tables as spans and searches them by linear scan. Each span
 * is built from a table's start and its count, and the role lookups narrow a TID match in the
 * query-search table by the ending of the record name.
 */
#include "qvex_descriptor_table.h"

#include <string_view>

namespace KirvBase {

namespace {

std::span<const QvexDescriptorEntry> entries(const QvexDescriptorEntry* table,
                                             std::int32_t count) noexcept {
  // The count must leave out the closing null entry, since find_query dereferences each descriptor
  // unchecked.
  return {table, static_cast<std::size_t>(count)};
}

const QvexFieldDescriptor* find_query(std::uint16_t tid, std::string_view suffix) noexcept {
  for (const QvexDescriptorEntry& entry : qry_search_descriptors()) {
    // The ending decides between records sharing a TID; if several still match, the first in table
    // order wins.
    if (entry.tid == tid && std::string_view(entry.descriptor->m_name).ends_with(suffix)) {
      return entry.descriptor;
    }
  }
  return nullptr;
}

}  // namespace

std::span<const QvexDescriptorEntry> qvex_descriptors() noexcept {
  return entries(g_qvex_descriptor_table, g_qvex_descriptor_count);
}

std::span<const QvexDescriptorEntry> qry_search_descriptors() noexcept {
  return entries(g_qry_search_descriptor_table, g_qry_search_descriptor_count);
}

std::vector<const QvexFieldDescriptor*> find_descriptors(
    std::span<const QvexDescriptorEntry> table, std::uint16_t tid) {
  std::vector<const QvexFieldDescriptor*> found;
  for (const QvexDescriptorEntry& entry : table) {
    if (entry.tid == tid) found.push_back(entry.descriptor);
  }
  return found;
}

// Parameter records end in "Param", result rows in "Set" (super-user twins
// included); the envelopes end in neither and are found by find_descriptors.
const QvexFieldDescriptor* find_query_param(std::uint16_t query_id) noexcept {
  return find_query(query_id, "Param");
}

const QvexFieldDescriptor* find_query_row(std::uint16_t field_id) noexcept {
  return find_query(field_id, "Set");
}

}  // namespace KirvBase
