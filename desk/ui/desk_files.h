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
// sibling "<name>.new" instead, every day until the trader moves the file
// aside or mends it. The next start after that takes the sibling's records
// in beside the file's, the close writes them all to the file and only then
// removes the sibling. The sibling is the desk's own: it is read only when
// it is a regular file, never through a link. Whatever is refused, the
// trader is told which file and what to do (notice). The batch file has no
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

// The records of a data file and of its sibling path + ".new", and where
// the run writes them back:
// - path readable (or missing): its records, then the sibling's when there
//   is one that reads (merged names it; it goes once path holds them); the
//   run writes path.
// - path refused: the sibling's records; the run writes the sibling, also
//   when something other than a regular file or directory stands there (a
//   link, a FIFO: it holds nothing of the desk's and is replaced, never
//   written through); "" when the sibling is refused too and may hold
//   records (too large, unreadable, a directory): the run writes neither.
// error says what was refused and where the run goes instead (for the log);
// notice, in the trader's words (UTF-8), which file is refused and what to
// do; taken_in that a sibling's records were taken in (for the log).
struct DataFileState {
  std::string save_path;  // where the close writes
  std::string merged;     // the sibling taken in, removed by the save
  std::string error, notice, taken_in;
};
struct DataFileRead : DataFileState {
  std::string bytes;
  size_t sibling_at = 0;  // where the sibling's records begin in bytes
};
DataFileRead read_data_file(const std::string& path, size_t record_size, size_t max_bytes);

// ".\cj.dat". Only the trades of the investor on the trading day are the
// day's list; trades of other investors on that day are kept aside and
// written back after the list, so two logins sharing a desk lose nothing.
// Trades of other days are dropped: the file no longer grows across days,
// and an order number repeated on another day cannot enter an average price.
// An empty trading_day (none known) keeps every day.
// A trade taken in from the sibling that the file holds too (the same
// bytes, as after a copy by hand) is listed once.
struct TradeFile : DataFileState {
  std::vector<TradeRecord> trades;  // file order, the sibling's after the file's
  std::vector<TradeRecord> aside;
};
TradeFile load_trade_file(const std::string& path, const std::string& investor, const std::string& trading_day);
// Writes trades, then aside, only when trades is not empty (the previous
// file otherwise stays), or, when the load took a sibling in (merged), when
// anything is left to keep. Then removes merged: its records are in path,
// or are of no day the desk keeps. A failed write keeps both files.
bool save_trade_file(const std::string& path, const std::vector<TradeRecord>& trades,
                     const std::vector<TradeRecord>& aside, std::string& error, const std::string& merged = "");

// ".\cjwt.dat". A record is the current login's when its InvestorID is the
// login account or the login answer's user id (orders carry the latter).
// Only the orders of the trading day are read, as for the trades: an order
// of another day has no trades to price it. Its day is its TradingDay (its
// InsertDate when that is empty); an empty trading_day keeps every day.
// orders: file order, which is the trade list's order from its top row.
// others: the day's records of other investors, written back unchanged.
// A sibling taken in is newer than the file, which was not written while it
// was refused: its records come first, and of an order both hold (exchange
// and OrderSysID) only the sibling's record is kept.
struct OrderFile : DataFileState {
  std::vector<Order> orders;
  std::vector<Order> others;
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
// there are no rows, unless the load took a sibling in (merged) and others
// is not empty. Then removes merged, as save_trade_file does. A record
// without a TradingDay (the desk's own records of exercises and combination
// orders) is written with trading_day, so the next start knows its day.
bool save_order_file(const std::string& path, const std::vector<TradeRow>& rows,
                     const std::vector<Order>& newest_first, const std::vector<Order>& others,
                     const std::string& trading_day, std::string& error, const std::string& merged = "");

// ".\plxd.dat". today: "%Y%m%d". A file last modified on another local day
// is emptied (replaced by an empty file, never through a link) and gives
// nothing. A file refused at load leaves the lines done by today's baskets
// unknown: refused is set, and no basket may run while it is, for it would
// send those lines again. notice then tells the trader (UTF-8).
struct BatchFile {
  std::vector<PlxdFileRecord> records;
  bool emptied = false;
  bool refused = false;
  std::string error, notice;
};
BatchFile load_batch_file(const std::string& path, const std::string& today);
bool save_batch_file(const std::string& path, const std::vector<PlxdFileRecord>& records, std::string& error);

}  // namespace orv::desk::ui
