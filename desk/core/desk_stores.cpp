/*
 * Keeps the desk's orders, contracts, trades, position keys, latency figures and batch-file
 * records in memory for threads that run side by side. Each store has its own mutex, and results
 * leave by value, so a caller never holds a reference into a container. Orders are the intricate
 * case: the list owns heap records and two maps point into it; since no code here removes a
 * record, those pointers stay valid. The key queue adds a condition variable, so its consumer can
 * sleep until a push, a wake-up or its timeout.
 */
#include "desk_stores.h"

#include <chrono>
#include <cstring>

#include "desk_util.h"

namespace orv::desk {

std::string OrderStore::key_of(const CKIRVQvexJQOrderField& o) {
  std::string sys = field(o.OrderSysID);
  if (!sys.empty()) return order_key(o.ExchangeID, sys.c_str());
  // Exchange '1', front 2, session 5 and reference 7 give "1_#2_5_7"; the # sets this form apart
  // from a numbered key such as "1_900".
  return strf("%c_#%d_%d_%d", o.ExchangeID, o.FrontID, o.SessionID, o.OrderRef);
}

CKIRVQvexJQOrderField OrderStore::apply_report(const CKIRVQvexJQOrderField& r) {
  std::string key = key_of(r);
  std::lock_guard<std::mutex> lock(m_lock);
  auto it = m_map.find(key);
  if (it != m_map.end()) {
    // The other fields, IInfo among them, stay as first stored, which is why the info map needs no
    // change on this path.
    CKIRVQvexJQOrderField& s = *it->second;
    std::memcpy(s.CancelTime, r.CancelTime, sizeof s.CancelTime);
    s.OrderStatus = r.OrderStatus;
    s.OrderOperateStatus = r.OrderOperateStatus;
    std::memcpy(s.StatusMsg, r.StatusMsg, sizeof s.StatusMsg);
    s.VolumeTraded = r.VolumeTraded;
    return s;
  }
  m_list.push_back(std::make_unique<CKIRVQvexJQOrderField>(r));
  CKIRVQvexJQOrderField* rec = m_list.back().get();
  m_map[key] = rec;
  // A later new order with the same IInfo takes over the entry; the earlier record stays in the
  // list and under its own key.
  if (r.IInfo >= 1) m_info_map[r.IInfo] = rec;
  return *rec;
}

void OrderStore::append(const CKIRVQvexJQOrderField& r, bool by_key) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_list.push_back(std::make_unique<CKIRVQvexJQOrderField>(r));
  CKIRVQvexJQOrderField* rec = m_list.back().get();
  if (by_key) m_map[key_of(r)] = rec;
  if (r.IInfo >= 1) m_info_map[r.IInfo] = rec;
}

// Successive calls end up in reverse: adding A and then B leaves B, A at the head, so a caller
// that wants oldest first must pass the newest record first. The map pointers survive the
// insertion because the deque holds pointers, not the records themselves.
void OrderStore::prepend_reloaded(const CKIRVQvexJQOrderField& r) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_list.push_front(std::make_unique<CKIRVQvexJQOrderField>(r));
}

std::optional<CKIRVQvexJQOrderField> OrderStore::find(const std::string& key) const {
  std::lock_guard<std::mutex> lock(m_lock);
  auto it = m_map.find(key);
  if (it == m_map.end()) return std::nullopt;
  return *it->second;
}

std::optional<CKIRVQvexJQOrderField> OrderStore::find_info(int iinfo) const {
  std::lock_guard<std::mutex> lock(m_lock);
  auto it = m_info_map.find(iinfo);
  if (it == m_info_map.end()) return std::nullopt;
  return *it->second;
}

bool OrderStore::has_info(int iinfo) const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_info_map.count(iinfo) != 0;
}

// Scans the list instead of using the key map, so it also finds reloaded records and those
// appended without by_key. Walking from the back lets a record of this run win over a reloaded one
// with the same number. The cost grows with the number of orders.
std::optional<CKIRVQvexJQOrderField> OrderStore::find_newest(char exchange, const std::string& sys) const {
  std::lock_guard<std::mutex> lock(m_lock);
  for (auto it = m_list.rbegin(); it != m_list.rend(); ++it)
    if ((*it)->ExchangeID == exchange && field((*it)->OrderSysID) == sys) return **it;
  return std::nullopt;
}

std::optional<CKIRVQvexJQOrderField> OrderStore::find_newest_info(int iinfo) const {
  std::lock_guard<std::mutex> lock(m_lock);
  for (auto it = m_list.rbegin(); it != m_list.rend(); ++it)
    if ((*it)->IInfo == iinfo) return **it;
  return std::nullopt;
}

std::vector<CKIRVQvexJQOrderField> OrderStore::snapshot() const {
  std::lock_guard<std::mutex> lock(m_lock);
  std::vector<CKIRVQvexJQOrderField> out;
  out.reserve(m_list.size());
  for (auto& r : m_list) out.push_back(*r);
  return out;
}

std::size_t OrderStore::size() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_list.size();
}

bool SecurityStore::insert_first(const CKIRVQvexJQSecurityField& s) {
  std::string key = security_key(field(s.SecurityID).c_str(), s.ExchangeID);
  std::lock_guard<std::mutex> lock(m_lock);
  // emplace leaves an existing entry untouched, and its second member tells whether the row went
  // in.
  return m_map.emplace(key, s).second;
}

std::optional<CKIRVQvexJQSecurityField> SecurityStore::find(const std::string& key) const {
  std::lock_guard<std::mutex> lock(m_lock);
  auto it = m_map.find(key);
  if (it == m_map.end()) return std::nullopt;
  return it->second;
}

std::vector<CKIRVQvexJQSecurityField> SecurityStore::snapshot() const {
  std::lock_guard<std::mutex> lock(m_lock);
  std::vector<CKIRVQvexJQSecurityField> out;
  out.reserve(m_map.size());
  for (auto& [k, v] : m_map) out.push_back(v);
  return out;
}

std::size_t SecurityStore::size() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_map.size();
}

void OrderKeyQueue::push(const OrderKey& k) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_keys.push_back(k);
  }
  // Notifying after the lock is released spares the woken thread from blocking at once on the same
  // mutex.
  m_cv.notify_one();
}

std::vector<OrderKey> OrderKeyQueue::take(int timeout_ms) {
  std::unique_lock<std::mutex> lock(m_lock);
  // The predicate is tested under the lock before sleeping, so a key pushed or a wake-up made
  // earlier ends the wait at once. On a timeout the result is empty, which callers must accept.
  m_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return !m_keys.empty() || m_woken; });
  // Clearing the flag makes a wake-up count for one take; left set, later calls would return
  // without waiting.
  m_woken = false;
  std::vector<OrderKey> out(m_keys.begin(), m_keys.end());
  m_keys.clear();
  return out;
}

void OrderKeyQueue::wake_all() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_woken = true;
  }
  m_cv.notify_all();
}

// The zeroed record starts with ContractQueryError 0, the value that lets the contract walk query
// it. Duplicates are not filtered: adding the same code twice gives two entries.
void PositionKeys::add(char exchange, const char* security_id) {
  PositionKey k;
  std::memset(&k, 0, sizeof k);
  k.ExchangeID = exchange;
  set_field(k.SecurityID, security_id);
  std::lock_guard<std::mutex> lock(m_lock);
  m_keys.push_back(k);
}

std::size_t PositionKeys::size() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_keys.size();
}

std::optional<PositionKey> PositionKeys::at(std::size_t i) const {
  std::lock_guard<std::mutex> lock(m_lock);
  if (i >= m_keys.size()) return std::nullopt;
  return m_keys[i];
}

void PositionKeys::set_pending(std::optional<std::size_t> i) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_pending = i;
}

std::string PositionKeys::mark_pending(int error_id) {
  std::lock_guard<std::mutex> lock(m_lock);
  // The pending entry is an index, not a pointer, so growth of the deque cannot invalidate it; the
  // range check covers an index that was set past the end.
  if (!m_pending || *m_pending >= m_keys.size()) return std::string();
  m_keys[*m_pending].ContractQueryError = error_id;
  return field(m_keys[*m_pending].SecurityID);
}

void PositionKeys::mark(char exchange, const std::string& security_id, int error_id) {
  std::lock_guard<std::mutex> lock(m_lock);
  for (PositionKey& k : m_keys)
    if (k.ExchangeID == exchange && field(k.SecurityID) == security_id) k.ContractQueryError = error_id;
}

void LatencyStats::add(char exchange, char status, char operate_status, std::int32_t us) {
  std::lock_guard<std::mutex> lock(m_lock);
  for (LatencyStat& s : m_stats) {
    if (s.ExchangeID == exchange && s.OrderStatus == status && s.OrderOperateStatus == operate_status) {
      s.add(us);
      return;
    }
  }
  // The first sample of a combination opens its row with the same time in all three time fields:
  // 250 us gives 250, 250, 250 and a final 1.
  m_stats.push_back({exchange, status, operate_status, us, us, us, 1});
}

std::vector<LatencyStat> LatencyStats::snapshot() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_stats;
}

bool TradeList::append(const TradeRecord& r, bool dedupe) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (dedupe) {
    for (const TradeRecord& t : m_trades)
      if (t.ExchangeID == r.ExchangeID && std::strncmp(t.TradeID, r.TradeID, sizeof t.TradeID) == 0) return false;
  }
  m_trades.push_back(r);
  return true;
}

std::vector<TradeRecord> TradeList::snapshot() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_trades;
}

std::size_t TradeList::size() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_trades.size();
}

PlxdFileRecord PlxdFileList::append(const std::string& file_name, int mode) {
  PlxdFileRecord r;
  std::memset(&r, 0, sizeof r);
  // Long names keep their tail, where the file's own name stands: of 100 bytes the first 5 are
  // dropped. newest_before must cut in the same way, or a long name would never match its stored
  // record.
  std::string name = file_name.size() > 95 ? file_name.substr(file_name.size() - 95) : file_name;
  set_field(r.FileName, name);
  r.Mode = mode;
  std::lock_guard<std::mutex> lock(m_lock);
  // A record read back from a file may carry any number: never overflow.
  const std::int32_t last = m_records.empty() ? 0 : m_records.back().Seq;
  // Numbering continues from the last record in the list, not from the highest Seq: after a last
  // Seq of 7 comes 8.
  r.Seq = last < INT32_MAX ? last + 1 : INT32_MAX;
  m_records.push_back(r);
  return r;
}

// Seq is the identity here, so the caller must keep the one append gave it; a record with an
// unknown Seq changes nothing.
void PlxdFileList::update(const PlxdFileRecord& rec) {
  std::lock_guard<std::mutex> lock(m_lock);
  for (auto& r : m_records)
    if (r.Seq == rec.Seq) r = rec;
}

std::vector<PlxdFileRecord> PlxdFileList::snapshot() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_records;
}

std::optional<PlxdFileRecord> PlxdFileList::newest_before(int seq, const std::string& file_name) const {
  std::string name = file_name.size() > 95 ? file_name.substr(file_name.size() - 95) : file_name;
  std::lock_guard<std::mutex> lock(m_lock);
  std::optional<PlxdFileRecord> best;
  for (const auto& r : m_records)
    if (r.Seq < seq && field(r.FileName) == name && (!best || r.Seq > best->Seq)) best = r;
  return best;
}

void PlxdFileList::replace(std::vector<PlxdFileRecord> records) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_records = std::move(records);
}

// An empty reason lifts the block, since baskets_blocked reports "" as not blocked.
void PlxdFileList::block_baskets(std::string why) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_blocked = std::move(why);
}

std::string PlxdFileList::baskets_blocked() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_blocked;
}

}  // namespace orv::desk
