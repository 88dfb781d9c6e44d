// Internal. The query answers (packages RspQry on the query session's
// response flow): each package becomes at most one OnRspQry<X> call, a row
// (is-last false) or the closing call of its query (end or error, no row).
//
// The kind comes from the envelope's FieldID. A package whose envelope or
// row leaf is shorter than its record, or whose FieldID names no query kind,
// is dropped with a log line; nothing is read beyond a leaf. Rows are built
// on the stack. Ends and errors close the query in OpenQueries; `lost`
// closes the queries of a connection that ended with error 3.
//
// Thread contract: the callback thread alone; the callback object is read
// once per package from TraderDispatch (any thread may replace it).
#pragma once

#include <cstdint>

#include "dispatch.h"
#include "open_queries.h"
#include "qvexpackage.h"

namespace KIRVJQAPI {

class QueryDispatch {
 public:
  // The error a query closed by a lost connection carries (communication error).
  static constexpr int kErrorConnectionLost = 3;

  QueryDispatch(const TraderDispatch* spi_source, OpenQueries* open) : m_spi_source(spi_source), m_open(open) {}

  // True when the package made a call (or closed a query without a callback object).
  bool package(KirvBase::QvexNode* root);
  // Closing error callbacks for every query sent on `connection` or earlier.
  void lost(std::uint64_t connection);

  // The row TID's kind is one of the 41 queries.
  static bool known_row(std::uint16_t row_tid);

 private:
  const TraderDispatch* m_spi_source;
  OpenQueries* m_open;
};

}  // namespace KIRVJQAPI
