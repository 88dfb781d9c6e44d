/*
 * Turns the answer packages of the query session into calls on the callback object. `package`
 * reads the envelope from a package's first leaf, lets its FieldID choose the query kind, then
 * either closes the query or passes the second leaf to `row`. The switches are generated from
 * qvex_query_kinds.inc, so that one list decides which kinds are known and which callback each one
 * gets. `lost` takes the open queries of an ended connection from OpenQueries and ends each
 * through the same `close`.
 */
#include "query_dispatch.h"

#include <algorithm>
#include <cstring>

#include "api_common.h"
#include "error_message_table.h"
#include "qvex_packages.h"
#include "qvex_records.h"
#include "trader_api.h"

namespace KIRVJQAPI {

#include "jq_api_copy.inc"

namespace {

using KirvBase::QvexNode;
using Spi = CKIRVQvexJQTraderSpi;

// "正确" in GBK: the text of a row and of a query's end (not the table's
// text for 0, which carries a prefix).
constexpr char kRightText[] = "\xD5\xFD\xC8\xB7";
constexpr std::size_t kErrorTextLimit = 80;

CKIRVQvexJQRspInfoField right_info() {
  CKIRVQvexJQRspInfoField info{};
  std::memcpy(info.ErrorMsg, kRightText, sizeof kRightText);
  return info;
}

// The text is cut to the smallest of its own length, 80 bytes and the field less one byte; the
// zeroed record supplies the terminator.
CKIRVQvexJQRspInfoField error_info(int error_id) {
  CKIRVQvexJQRspInfoField info{};
  info.ErrorID = error_id;
  const char* text = GetErrorMessage(*GetErrorMessageTable(), static_cast<unsigned>(error_id), '0');
  const std::size_t n = std::min({std::strlen(text), kErrorTextLimit, sizeof info.ErrorMsg - 1});
  std::memcpy(info.ErrorMsg, text, n);
  return info;
}

// One row: the Set record read whole from its leaf, converted member by name
// into the public record; the row's own request id is kept.
template <class Set, class Public>
bool row(const QvexNode* leaf, Spi* spi, void (Spi::*callback)(Public*, CKIRVQvexJQRspInfoField*, int, bool),
         int request_id) {
  if (leaf == nullptr) {
    api_log("query answer dropped: no row leaf (request %d)", request_id);
    return false;
  }
  // A longer leaf passes, and only its first sizeof(Set) bytes are read.
  if (leaf->mem_length < sizeof(Set)) {
    api_log("query answer dropped: row leaf has %u bytes, its record %zu", static_cast<unsigned>(leaf->mem_length),
            sizeof(Set));
    return false;
  }
  // Checked after the leaf, so a bad row is logged and refused even with no callback object.
  if (spi == nullptr) return true;
  Set set;
  std::memcpy(&set, leaf->payload(), sizeof set);
  Public record{};
  copy_from_wire(set, record);
  // The two names differ in case, so a copy by member name does not pair them; kinds lacking
  // either member skip this.
  if constexpr (requires { record.RequestID; set.REQUESTID; }) record.RequestID = set.REQUESTID;
  CKIRVQvexJQRspInfoField info = right_info();
  (spi->*callback)(&record, &info, request_id, false);
  return true;
}

template <class Public>
void close(Spi* spi, void (Spi::*callback)(Public*, CKIRVQvexJQRspInfoField*, int, bool), int request_id,
           int error_id) {
  if (spi == nullptr) return;
  CKIRVQvexJQRspInfoField info = error_id == 0 ? right_info() : error_info(error_id);
  (spi->*callback)(nullptr, &info, request_id, true);
}

}  // namespace

bool QueryDispatch::known_row(std::uint16_t row_tid) {
  switch (row_tid) {
#define JQ_QUERY_KIND(X, param_tid, row_tid) case row_tid:
#include "qvex_query_kinds.inc"
#undef JQ_QUERY_KIND
    return true;
    default:
      return false;
  }
}

bool QueryDispatch::package(QvexNode* root) {
  if (root == nullptr || root->tid != KirvBase::pkg::kRspQry) return false;
  QvexNode::Iterator children(root);
  const QvexNode* envelope_leaf = children.next();
  if (envelope_leaf == nullptr || envelope_leaf->mem_length < sizeof(QryRspInfoField)) {
    api_log("query answer dropped: the envelope is missing or short");
    return false;
  }
  QryRspInfoField envelope;
  std::memcpy(&envelope, envelope_leaf->payload(), sizeof envelope);
  const std::uint16_t field = envelope.FieldID;
  if (!known_row(field)) {
    api_log("query answer dropped: FieldID 0x%04x names no query kind (request %d)", static_cast<unsigned>(field),
            envelope.RequestID);
    return false;
  }
  Spi* spi = m_spi_source->spi();
  // An error ends the query whatever EndFlag says, and a row leaf in the same package is then not
  // looked at.
  const bool closing = envelope.ErrorID != 0 || envelope.EndFlag == '3';
  if (closing) {
    // Closed before the callback and even without a callback object, so that a later `lost` does
    // not end the same query again.
    m_open->closed(envelope.RequestID, field);
    switch (field) {
#define JQ_QUERY_KIND(X, param_tid, row_tid) \
  case row_tid:                              \
    close(spi, &Spi::OnRspQry##X, envelope.RequestID, envelope.ErrorID); \
    return true;
#include "qvex_query_kinds.inc"
#undef JQ_QUERY_KIND
      default:
        return false;
    }
  }
  const QvexNode* row_leaf = children.next();
  switch (field) {
#define JQ_QUERY_KIND(X, param_tid, row_tid) \
  case row_tid:                              \
    return row<QrySearch##X##Set>(row_leaf, spi, &Spi::OnRspQry##X, envelope.RequestID);
#include "qvex_query_kinds.inc"
#undef JQ_QUERY_KIND
    default:
      return false;
  }
}

void QueryDispatch::lost(std::uint64_t connection) {
  const std::vector<OpenQueries::Query> queries = m_open->lost(connection);
  if (queries.empty()) return;
  api_log("%zu query(ies) lost with their connection before their end", queries.size());
  for (const OpenQueries::Query& q : queries) {
    // Read anew for each query: a callback that replaces the object changes who hears of the next
    // one.
    Spi* spi = m_spi_source->spi();
    switch (q.row_tid) {
#define JQ_QUERY_KIND(X, param_tid, row_tid) \
  case row_tid:                              \
    close(spi, &Spi::OnRspQry##X, q.request_id, kErrorConnectionLost); \
    break;
#include "qvex_query_kinds.inc"
#undef JQ_QUERY_KIND
      default:
        break;
    }
  }
}

}  // namespace KIRVJQAPI
