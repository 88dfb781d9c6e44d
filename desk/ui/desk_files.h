// Public. The desk's data files, which carry the day's lists over a restart:
// ".\cj.dat" (trade records), ".\cjwt.dat" (order records behind the trade
// list's rows) and ".\plxd.dat" (batch-file records). Each is a headerless
// array of fixed-size records, written byte for byte as the structs lie in
// memory (little-endian, zero gaps, texts GBK as received).
//
// Reading never trusts the file size: it reads to the end of the file, so a
// file that is shorter than it claims, grows or shrinks while read, or ends
// in a part record gives what is there (a short last record is zero-padded).
// Only a regular file within its cap is read; anything else (a FIFO, a
// device, a link to one, a larger file) gives no records and an error.
// Writing goes to a temporary file that replaces the old one only when it is
// complete, so a failed write leaves the previous file in place.
//
// A file refused at load is never written over, for it may hold what the
// run could not read: it is kept as it is and the run reads and writes its
// sibling "<name>.new" instead, and the log says so. The batch file has no
// sibling: while it is refused no basket may run (see BatchFile).
//
// Thread contract: pure functions over files; any thread, but one writer per
// path at a time.
#pragma once

#include <string>
#include <vector>

#include "desk_records.h"

namespace orv::desk::ui {

using Order = ::CKIRVQvexJQOrderField;
using orv::desk::PlxdFileRecord;
using orv::desk::TradeRecord;
static_assert(sizeof(Order) == 856);

// The whole file as records of record_size bytes, the last one zero-padded.
// A missing or empty file gives nothing and no error; a file that is not a
// regular one, or is larger than max_bytes (kMax...FileBytes, desk_records.h),
// gives nothing and an error.
bool read_record_bytes(const std::string& path, size_t record_size, size_t max_bytes, std::string& bytes,
                       std::string& error);
// Replaces path with bytes (through path + ".tmp"); false and error when the
// new file could not be written whole, the old file then being unchanged.
bool replace_file(const std::string& path, const std::string& bytes, std::string& error);

// The records of path (read_record_bytes) and where the run writes them back:
// path itself, or, when path is refused, its sibling path + ".new" read the
// same way ("" when that is refused too: the run writes neither). error
// then says what was refused and where the run goes instead.
std::string read_data_file(const std::string& path, size_t record_size, size_t max_bytes, std::string& bytes,
                           std::string& error);

// ".\cj.dat". Only the trades of the investor on the trading day are the
// day's list; trades of other investors on that day are kept aside and
// written back after the list, so two logins sharing a desk lose nothing.
// Trades of other days are dropped: the file no longer grows across days,
// and an order number repeated on another day cannot enter an average price.
// An empty trading_day (none known) keeps every day.
struct TradeFile {
  std::vector<TradeRecord> trades;  // file order
  std::vector<TradeRecord> aside;
  std::string save_path;  // where the close writes (read_data_file)
  std::string error;
};
TradeFile load_trade_file(const std::string& path, const std::string& investor, const std::string& trading_day);
// Writes only when trades is not empty (the previous file otherwise stays).
bool save_trade_file(const std::string& path, const std::vector<TradeRecord>& trades,
                     const std::vector<TradeRecord>& aside, std::string& error);

// ".\cjwt.dat". A record is the current login's when its InvestorID is the
// login account or the login answer's user id (orders carry the latter).
// Only the orders of the trading day are read, as for the trades: an order
// of another day has no trades to price it. Its day is its TradingDay (its
// InsertDate when that is empty); an empty trading_day keeps every day.
// orders: file order, which is the trade list's order from its top row.
// others: the day's records of other investors, written back unchanged.
struct OrderFile {
  std::vector<Order> orders;
  std::vector<Order> others;
  std::string save_path;  // where the close writes (read_data_file)
  std::string error;
};
OrderFile load_order_file(const std::string& path, const std::string& account, const std::string& user_id,
                          const std::string& trading_day);

// A row of the trade list as the file writer sees it: the exchange, the
// shown order number and the exchange's learned prefix ("" when not yet
// learned, as after a restart without new orders).
struct TradeRow {
  char exchange = 0;
  long number = 0;
  std::string prefix;
};
// The shown number of an order: its OrderSysID's last six characters as a
// decimal number (the whole OrderSysID when shorter).
long order_number(const Order& order);
// The record behind each row, searched from the newest (orders[0]) on: with a
// prefix, the order whose OrderSysID is prefix + the number padded to six
// digits; without one, or when no order has that number, the order of that
// exchange whose shown number is the row's. A record is taken for one row
// only. A row without a record gives nothing.
std::vector<Order> orders_for_rows(const std::vector<TradeRow>& rows, const std::vector<Order>& newest_first);
// Writes the rows' records, then others; leaves the file untouched when
// there are no rows. A record without a TradingDay (the desk's own records
// of exercises and combination orders) is written with trading_day, so the
// next start knows its day.
bool save_order_file(const std::string& path, const std::vector<TradeRow>& rows,
                     const std::vector<Order>& newest_first, const std::vector<Order>& others,
                     const std::string& trading_day, std::string& error);

// ".\plxd.dat". today: "%Y%m%d". A file last modified on another local day
// is emptied (replaced by an empty file, never through a link) and gives
// nothing. A file refused at load leaves the lines done by today's baskets
// unknown: refused is set, and no basket may run while it is, for it would
// send those lines again.
struct BatchFile {
  std::vector<PlxdFileRecord> records;
  bool emptied = false;
  bool refused = false;
  std::string error;
};
BatchFile load_batch_file(const std::string& path, const std::string& today);
bool save_batch_file(const std::string& path, const std::vector<PlxdFileRecord>& records, std::string& error);

}  // namespace orv::desk::ui
