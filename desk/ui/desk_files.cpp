#include "desk_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "desk_util.h"
#include "text_file.h"

namespace orv::desk::ui {
namespace {

std::string sys_error(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

template <class T>
std::vector<T> records_of(const std::string& bytes) {
  std::vector<T> out(bytes.size() / sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

template <class T>
void append_bytes(std::string& bytes, const std::vector<T>& records) {
  bytes.append(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(T));
}

bool same(const char* field_text, size_t n, const std::string& value) {
  return !value.empty() && strnlen(field_text, n) == value.size() && std::memcmp(field_text, value.data(), value.size()) == 0;
}

}  // namespace

bool read_record_bytes(const std::string& path, size_t record_size, std::string& bytes, std::string& error) {
  bytes.clear();
  // Non-blocking: a FIFO left where the file should be must not stop the desk
  // waiting for a writer. Only a regular file is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    error = sys_error("cannot open", path);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = "not a regular file: " + path;
    return false;
  }
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = sys_error("cannot read", path);
      ok = false;
      break;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (size_t rest = bytes.size() % record_size) bytes.append(record_size - rest, '\0');
  return ok;
}

bool replace_file(const std::string& path, const std::string& bytes, std::string& error) {
  return ReplaceFileWhole(path, bytes, false, error);
}

TradeFile load_trade_file(const std::string& path, const std::string& investor, const std::string& trading_day) {
  TradeFile out;
  std::string bytes;
  read_record_bytes(path, sizeof(TradeRecord), bytes, out.error);
  for (const TradeRecord& t : records_of<TradeRecord>(bytes)) {
    // No trading day known (a login answer without one): every day is kept,
    // rather than the day's trades dropped and the file rewritten without them.
    if (!trading_day.empty() && !same(t.TradeDate, sizeof t.TradeDate, trading_day)) continue;
    (same(t.InvestorID, sizeof t.InvestorID, investor) ? out.trades : out.aside).push_back(t);
  }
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

OrderFile load_order_file(const std::string& path, const std::string& account, const std::string& user_id) {
  OrderFile out;
  std::string bytes;
  read_record_bytes(path, sizeof(Order), bytes, out.error);
  for (const Order& o : records_of<Order>(bytes)) {
    bool mine = same(o.InvestorID, sizeof o.InvestorID, account) || same(o.InvestorID, sizeof o.InvestorID, user_id);
    (mine ? out.orders : out.others).push_back(o);
  }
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
                     const std::vector<Order>& newest_first, const std::vector<Order>& others, std::string& error) {
  if (rows.empty()) return true;
  std::string bytes;
  append_bytes(bytes, orders_for_rows(rows, newest_first));
  append_bytes(bytes, others);
  return replace_file(path, bytes, error);
}

BatchFile load_batch_file(const std::string& path, const std::string& today) {
  BatchFile out;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return out;
  if (!S_ISREG(st.st_mode)) {  // neither emptied nor read: opening it could wait for ever
    out.error = "not a regular file: " + path;
    return out;
  }
  std::tm tm{};
  time_t mtime = st.st_mtime;
  localtime_r(&mtime, &tm);
  char day[16];
  std::strftime(day, sizeof day, "%Y%m%d", &tm);
  if (today != day) {
    out.emptied = true;
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) out.error = sys_error("cannot empty", path);
    else ::close(fd);
    return out;
  }
  std::string bytes;
  read_record_bytes(path, sizeof(PlxdFileRecord), bytes, out.error);
  out.records = records_of<PlxdFileRecord>(bytes);
  return out;
}

bool save_batch_file(const std::string& path, const std::vector<PlxdFileRecord>& records, std::string& error) {
  if (records.empty()) return true;
  std::string bytes;
  append_bytes(bytes, records);
  return replace_file(path, bytes, error);
}

}  // namespace orv::desk::ui
