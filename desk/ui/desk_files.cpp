/*
 * Loads and saves the desk's record files, and decides where a run may write when a file is
 * refused. read_data_file() reads a file and its ".new" sibling into one buffer and sets save_path
 * and merged; the trade and order loaders filter that buffer by trading day and split it by
 * investor. The matching save must be given the load's merged and the records set aside: it writes
 * the file first and removes the sibling only after that succeeded. The batch file goes its own
 * way, without a sibling, and is emptied when it was last modified on another day.
 */
#include "desk_files.h"

#include <ctime>
#include <set>
#include <string_view>
#include <unordered_set>

#include "desk_util.h"
#include "files.h"
#include "text_file.h"

namespace orv::desk::ui {
namespace {

// Each whole record of bytes, copied out (bytes need not be aligned for T).
template <class T, class F>
void for_each_record(std::string_view bytes, F&& f) {
  // A part record at the end would be skipped here; read_records() has already padded it to a
  // whole one.
  for (size_t at = 0; at + sizeof(T) <= bytes.size(); at += sizeof(T)) {
    T record;
    std::memcpy(&record, bytes.data() + at, sizeof(T));
    f(record);
  }
}

// Copies the structs as they lie in memory, so T must be trivially copyable, and a change to its
// layout changes the file format.
template <class T>
void append_bytes(std::string& bytes, const std::vector<T>& records) {
  bytes.append(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(T));
}

// The field may fill all n bytes without a terminator, hence strnlen. An empty value matches
// nothing, so an empty user id cannot claim records whose InvestorID is blank.
bool same(const char* field_text, size_t n, const std::string& value) {
  return !value.empty() && strnlen(field_text, n) == value.size() && std::memcmp(field_text, value.data(), value.size()) == 0;
}

FileRead read_records(const std::string& path, size_t record_size, size_t max_bytes, std::string& bytes,
                      std::string& error, bool follow_links) {
  const FileRead r = ReadRegularFile(path, max_bytes, bytes, error, follow_links);
  // With 856-byte records, 1000 bytes leave a rest of 144; 712 zero bytes are added and the result
  // is two records.
  if (size_t rest = bytes.size() % record_size) bytes.append(record_size - rest, '\0');
  return r;
}

// Why path was refused, in the trader's words.
std::string refusal(const std::string& path, size_t max_bytes, bool follow_links) {
  // The path is looked at again after the read failed, so follow_links must be the one used for
  // the read, or a link would be described wrongly. A regular file within the cap ends in the
  // general "cannot read" text.
  const orv::files::Status st = follow_links ? orv::files::status(path) : orv::files::link_status(path);
  switch (st.kind) {
    case orv::files::Kind::Link: return path + "是链接";
    case orv::files::Kind::Directory: return path + "是目录";
    case orv::files::Kind::Other: return path + "不是普通文件";
    case orv::files::Kind::Regular:
      if (st.size > max_bytes) return path + "大于上限" + std::to_string(max_bytes) + "字节";
      break;
    case orv::files::Kind::Missing: break;
  }
  return path + "无法读取";
}

// What stands at a sibling that holds nothing the desk wrote: it is
// replaced at the close, never written through.
bool replaceable(const std::string& path) {
  // A regular file or a directory may hold records and is therefore not replaceable.
  const orv::files::Kind k = orv::files::link_status(path).kind;
  return k == orv::files::Kind::Link || k == orv::files::Kind::Other;
}

// After the close wrote the file: the sibling taken in goes.
bool remove_merged(const std::string& merged, std::string& error) {
  // A sibling that is already gone counts as removed. The last error is asked for right after
  // remove_file() failed, before another call can change it.
  if (merged.empty() || orv::files::remove_file(merged) || orv::files::last_error_was_missing()) return true;
  error = "cannot remove " + merged + ": " + orv::files::last_error_text();
  return false;
}

}  // namespace

bool read_record_bytes(const std::string& path, size_t record_size, size_t max_bytes, std::string& bytes,
                       std::string& error) {
  // Only a refusal is a failure; a missing file is a success with no bytes.
  return read_records(path, record_size, max_bytes, bytes, error, true) != FileRead::Refused;
}

bool replace_file(const std::string& path, const std::string& bytes, std::string& error) {
  return ReplaceFileWhole(path, bytes, false, error);
}

// Both files are read first, then the two results select where the run saves. merged is set only
// when both sets of records are in bytes, because the save deletes the file it names.
DataFileRead read_data_file(const std::string& path, size_t record_size, size_t max_bytes) {
  DataFileRead out;
  const std::string beside = path + ".new";
  std::string refused, beside_bytes, beside_refused;
  const FileRead file = read_records(path, record_size, max_bytes, out.bytes, refused, true);
  // The sibling is the desk's own: a link there is not followed.
  const FileRead sibling = read_records(beside, record_size, max_bytes, beside_bytes, beside_refused, false);
  if (file != FileRead::Refused) {
    out.save_path = path;
    // The file's bytes are already padded to whole records, so the sibling's first record starts
    // on a record boundary: two 856-byte records put it at 1712.
    out.sibling_at = out.bytes.size();
    if (sibling == FileRead::Read) {
      out.bytes += beside_bytes;
      out.merged = beside;
      out.taken_in = beside + "的" + std::to_string(beside_bytes.size() / record_size) + "条记录已并入" + path +
                     "，关闭程序时写入" + path + "后删除" + beside + "。";
    } else if (sibling == FileRead::Refused) {
      // merged stays empty here, so the save to path will not delete a sibling whose records were
      // never read.
      out.error = beside_refused + "; not taken in, kept as it is";
      out.notice = "数据文件" + refusal(beside, max_bytes, false) + "，未读取，其中的记录没有并入" + path +
                   "。请退出程序后检查并移走它。";
    }
    return out;
  }
  const std::string kept = "数据文件" + refusal(path, max_bytes, true);
  const std::string mend = "请退出程序后移走" + path + "(或改小到上限以内)，下次启动时" + beside + "的记录将并回" + path + "。";
  if (sibling != FileRead::Refused) {
    // sibling_at stays 0, so the loaders treat all these bytes as the sibling's. merged stays
    // empty: the sibling is now the save target, and naming it there would delete it just after it
    // was written.
    out.bytes = std::move(beside_bytes);
    out.save_path = beside;
    out.error = refused + "; kept as it is, this run reads and writes " + beside + " instead";
    out.notice = kept + "，未读取，也不会改写；本次的记录存入" + beside + "，每次启动都从那里读取。" + mend;
  } else if (replaceable(beside)) {
    out.save_path = beside;
    out.error = refused + "; kept as it is, this run reads nothing and writes " + beside + " instead (" + beside_refused +
                ": replaced at the close, not written through)";
    out.notice = kept + "，未读取，也不会改写；" + refusal(beside, max_bytes, false) + "，未读取，关闭时换成新文件存入本次的记录。" +
                 mend;
  } else {
    // save_path is left empty, which tells the caller that there is nowhere to save.
    out.error = refused + "; kept as it is, and so is " + beside + " (" + beside_refused + "): this run saves neither";
    out.notice = kept + "，" + refusal(beside, max_bytes, false) + "，都未读取，也不会改写：本次的记录无法保存。请退出程序后移走这两个文件。";
  }
  return out;
}

TradeFile load_trade_file(const std::string& path, const std::string& investor, const std::string& trading_day) {
  TradeFile out;
  DataFileRead r = read_data_file(path, sizeof(TradeRecord), kMaxTradeFileBytes);
  // Moves only the DataFileState part; r.bytes and r.sibling_at are still needed below.
  static_cast<DataFileState&>(out) = std::move(static_cast<DataFileState&>(r));
  // A trade never changes: the sibling's copy of one the file holds is the same bytes.
  std::unordered_set<std::string> in_file;
  size_t at = 0;
  for_each_record<TradeRecord>(r.bytes, [&](const TradeRecord& t) {
    const bool from_sibling = at >= r.sibling_at;
    // Advanced before the day filter returns, so that skipped records count too and from_sibling
    // stays right.
    at += sizeof t;
    // No trading day known (a login answer without one): every day is kept,
    // rather than the day's trades dropped and the file rewritten without them.
    if (!trading_day.empty() && !same(t.TradeDate, sizeof t.TradeDate, trading_day)) return;
    std::string bytes(reinterpret_cast<const char*>(&t), sizeof t);
    // Only a sibling's record that the file also holds is dropped. Equal records within the file
    // itself are all kept.
    if (!out.merged.empty()) {
      if (from_sibling && in_file.count(bytes)) return;
      if (!from_sibling) in_file.insert(std::move(bytes));
    }
    (same(t.InvestorID, sizeof t.InvestorID, investor) ? out.trades : out.aside).push_back(t);
  });
  return out;
}

bool save_trade_file(const std::string& path, const std::vector<TradeRecord>& trades,
                     const std::vector<TradeRecord>& aside, std::string& error, const std::string& merged) {
  // Without a merged sibling, records set aside need no write of their own, since they came from
  // the file that is left as it is. With one, they may exist only in the sibling that is about to
  // be removed, so they are enough to force the write.
  if (!trades.empty() || (!merged.empty() && !aside.empty())) {
    std::string bytes;
    append_bytes(bytes, trades);
    append_bytes(bytes, aside);
    if (!replace_file(path, bytes, error)) return false;
  }
  return remove_merged(merged, error);
}

OrderFile load_order_file(const std::string& path, const std::string& account, const std::string& user_id,
                          const std::string& trading_day) {
  OrderFile out;
  DataFileRead r = read_data_file(path, sizeof(Order), kMaxOrderFileBytes);
  static_cast<DataFileState&>(out) = std::move(static_cast<DataFileState&>(r));
  std::set<std::pair<char, std::string>> newer;  // the orders the sibling holds
  auto take = [&](const Order& o, bool from_sibling) {
    const bool dated = o.TradingDay[0] != '\0';
    // InsertDate is consulted only when TradingDay is empty: an order dated to another trading day
    // is dropped even if it was inserted on this one.
    if (!trading_day.empty() && !(dated ? same(o.TradingDay, sizeof o.TradingDay, trading_day)
                                        : same(o.InsertDate, sizeof o.InsertDate, trading_day)))
      return;
    // An order without an OrderSysID cannot be recognised as a repeat, so it is kept from both
    // files. The exchange is part of the key, so equal ids on two exchanges remain two orders.
    if (!out.merged.empty() && o.OrderSysID[0] != '\0') {
      std::pair<char, std::string> key{o.ExchangeID, field(o.OrderSysID)};
      if (from_sibling) newer.insert(std::move(key));
      else if (newer.count(key)) return;
    }
    bool mine = same(o.InvestorID, sizeof o.InvestorID, account) || same(o.InvestorID, sizeof o.InvestorID, user_id);
    (mine ? out.orders : out.others).push_back(o);
  };
  // The sibling's records first: they are the newer, and the file lists the
  // newest row first.
  for_each_record<Order>(std::string_view(r.bytes).substr(r.sibling_at), [&](const Order& o) { take(o, true); });
  // Runs second because it checks against the keys collected from the sibling. With no sibling the
  // first pass is empty; with the file refused, sibling_at is 0 and this one is.
  for_each_record<Order>(std::string_view(r.bytes).substr(0, r.sibling_at), [&](const Order& o) { take(o, false); });
  return out;
}

// "12000345" gives "000345" and so 345. An id that does not start with digits after the cut gives
// 0.
long order_number(const Order& order) {
  std::string id = field(order.OrderSysID);
  if (id.size() > 6) id = id.substr(id.size() - 6);
  return std::strtol(id.c_str(), nullptr, 10);
}

std::vector<Order> orders_for_rows(const std::vector<TradeRow>& rows, const std::vector<Order>& newest_first) {
  std::vector<Order> out;
  // Each record stands behind one row: two rows with the same shown number
  // (another prefix) get two records.
  std::vector<bool> used(newest_first.size());
  // Takes the first unused match, which is the newest, and marks it used; false when there is
  // none, so the caller can try a looser match.
  auto take = [&](auto match) {
    for (size_t i = 0; i < newest_first.size(); ++i)
      if (!used[i] && match(newest_first[i])) {
        used[i] = true;
        out.push_back(newest_first[i]);
        return true;
      }
    return false;
  };
  for (const TradeRow& row : rows) {
    if (!row.prefix.empty()) {
      // Prefix "12" and number 345 give "12000345", the reverse of order_number().
      std::string full = row.prefix + strf("%06ld", row.number);
      if (take([&](const Order& o) { return field(o.OrderSysID) == full; })) continue;
    }
    // No prefix yet, or a reloaded row under a prefix learned since.
    take([&](const Order& o) { return o.ExchangeID == row.exchange && order_number(o) == row.number; });
  }
  return out;
}

bool save_order_file(const std::string& path, const std::vector<TradeRow>& rows,
                     const std::vector<Order>& newest_first, const std::vector<Order>& others,
                     const std::string& trading_day, std::string& error, const std::string& merged) {
  if (!rows.empty() || (!merged.empty() && !others.empty())) {
    // The rows decide what is kept and in which order: an order that no row claims is not written.
    // These are copies, so filling in the trading day below does not touch the caller's list.
    std::vector<Order> written = orders_for_rows(rows, newest_first);
    for (Order& o : written)
      if (o.TradingDay[0] == '\0') set_field(o.TradingDay, trading_day);
    std::string bytes;
    append_bytes(bytes, written);
    append_bytes(bytes, others);
    if (!replace_file(path, bytes, error)) return false;
  }
  return remove_merged(merged, error);
}

// The day is checked before the content is read, so an oversized file from another day is emptied,
// while one from today is refused. A missing file gives no records and is not a refusal.
BatchFile load_batch_file(const std::string& path, const std::string& today) {
  BatchFile out;
  auto refuse = [&](const std::string& why) {
    out.refused = true;
    out.error = why + "; kept as it is; no basket can be opened in this run, the lines done today being unknown";
    out.notice = "文件单记录" + refusal(path, kMaxBatchFileBytes, true) +
                 "，未读取，今日各篮子已执行到哪一行不明，为免重复下单，本次不能打开篮子。请退出程序后检查该文件；"
                 "移走它则篮子将从第一行重新执行。";
    return out;
  };
  const orv::files::Status st = orv::files::status(path);
  if (!st.exists()) return out;
  // Neither emptied nor read: opening it could wait for ever.
  if (!st.regular()) return refuse("not a regular file: " + path);
  std::tm tm{};
  std::time_t mtime = static_cast<std::time_t>(st.modified);
  localtime_r(&mtime, &tm);
  char day[16];
  std::strftime(day, sizeof day, "%Y%m%d", &tm);
  if (today != day) {
    // Set even when the replacement fails; error then says why, and the old records are still not
    // returned.
    out.emptied = true;
    replace_file(path, "", out.error);
    return out;
  }
  std::string bytes, why;
  if (!read_record_bytes(path, sizeof(PlxdFileRecord), kMaxBatchFileBytes, bytes, why)) return refuse(why);
  for_each_record<PlxdFileRecord>(bytes, [&](const PlxdFileRecord& r) { out.records.push_back(r); });
  return out;
}

bool save_batch_file(const std::string& path, const std::vector<PlxdFileRecord>& records, std::string& error) {
  // With no records the existing file is left as it is, not emptied.
  if (records.empty()) return true;
  std::string bytes;
  append_bytes(bytes, records);
  return replace_file(path, bytes, error);
}

}  // namespace orv::desk::ui
