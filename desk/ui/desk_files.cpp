#include "desk_files.h"

#include <ctime>

#include "desk_util.h"
#include "files.h"
#include "text_file.h"

namespace orv::desk::ui {
namespace {

// Each whole record of bytes, copied out (bytes need not be aligned for T).
template <class T, class F>
void for_each_record(const std::string& bytes, F&& f) {
  for (size_t at = 0; at + sizeof(T) <= bytes.size(); at += sizeof(T)) {
    T record;
    std::memcpy(&record, bytes.data() + at, sizeof(T));
    f(record);
  }
}

template <class T>
void append_bytes(std::string& bytes, const std::vector<T>& records) {
  bytes.append(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(T));
}

bool same(const char* field_text, size_t n, const std::string& value) {
  return !value.empty() && strnlen(field_text, n) == value.size() && std::memcmp(field_text, value.data(), value.size()) == 0;
}

}  // namespace

bool read_record_bytes(const std::string& path, size_t record_size, size_t max_bytes, std::string& bytes,
                       std::string& error) {
  if (ReadRegularFile(path, max_bytes, bytes, error) == FileRead::Refused) return false;
  if (size_t rest = bytes.size() % record_size) bytes.append(record_size - rest, '\0');
  return true;
}

bool replace_file(const std::string& path, const std::string& bytes, std::string& error) {
  return ReplaceFileWhole(path, bytes, false, error);
}

std::string read_data_file(const std::string& path, size_t record_size, size_t max_bytes, std::string& bytes,
                           std::string& error) {
  error.clear();
  std::string refused;
  if (read_record_bytes(path, record_size, max_bytes, bytes, refused)) return path;
  const std::string beside = path + ".new";
  std::string beside_refused;
  if (read_record_bytes(beside, record_size, max_bytes, bytes, beside_refused)) {
    error = refused + "; kept as it is, this run reads and writes " + beside + " instead";
    return beside;
  }
  error = refused + "; kept as it is, and so is " + beside + " (" + beside_refused + "): this run saves neither";
  return "";
}

TradeFile load_trade_file(const std::string& path, const std::string& investor, const std::string& trading_day) {
  TradeFile out;
  std::string bytes;
  out.save_path = read_data_file(path, sizeof(TradeRecord), kMaxTradeFileBytes, bytes, out.error);
  for_each_record<TradeRecord>(bytes, [&](const TradeRecord& t) {
    // No trading day known (a login answer without one): every day is kept,
    // rather than the day's trades dropped and the file rewritten without them.
    if (!trading_day.empty() && !same(t.TradeDate, sizeof t.TradeDate, trading_day)) return;
    (same(t.InvestorID, sizeof t.InvestorID, investor) ? out.trades : out.aside).push_back(t);
  });
  return out;
}

bool save_trade_file(const std::string& path, const std::vector<TradeRecord>& trades,
                     const std::vector<TradeRecord>& aside, std::string& error) {
  if (trades.empty()) return true;
  std::string bytes;
  append_bytes(bytes, trades);
  append_bytes(bytes, aside);
  return replace_file(path, bytes, error);
}

OrderFile load_order_file(const std::string& path, const std::string& account, const std::string& user_id,
                          const std::string& trading_day) {
  OrderFile out;
  std::string bytes;
  out.save_path = read_data_file(path, sizeof(Order), kMaxOrderFileBytes, bytes, out.error);
  for_each_record<Order>(bytes, [&](const Order& o) {
    const bool dated = o.TradingDay[0] != '\0';
    if (!trading_day.empty() && !(dated ? same(o.TradingDay, sizeof o.TradingDay, trading_day)
                                        : same(o.InsertDate, sizeof o.InsertDate, trading_day)))
      return;
    bool mine = same(o.InvestorID, sizeof o.InvestorID, account) || same(o.InvestorID, sizeof o.InvestorID, user_id);
    (mine ? out.orders : out.others).push_back(o);
  });
  return out;
}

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
                     const std::string& trading_day, std::string& error) {
  if (rows.empty()) return true;
  std::vector<Order> written = orders_for_rows(rows, newest_first);
  for (Order& o : written)
    if (o.TradingDay[0] == '\0') set_field(o.TradingDay, trading_day);
  std::string bytes;
  append_bytes(bytes, written);
  append_bytes(bytes, others);
  return replace_file(path, bytes, error);
}

BatchFile load_batch_file(const std::string& path, const std::string& today) {
  BatchFile out;
  auto refuse = [&](const std::string& why) {
    out.refused = true;
    out.error = why + "; kept as it is; no basket can be opened in this run, the lines done today being unknown";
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
  if (records.empty()) return true;
  std::string bytes;
  append_bytes(bytes, records);
  return replace_file(path, bytes, error);
}

}  // namespace orv::desk::ui
