// Public. The desk stores that the trader callback thread fills and other
// threads read, each with the lock that guards it. A lock is held only for
// the store operation itself, never while another is taken, a message is
// posted or a file written. Readers on other threads copy under the lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desk_records.h"

namespace orv::desk {

using namespace KIRVJQAPI;

// The orders: the list (oldest first) and the two maps into it, under one
// lock. Records are owned by the list and live as long as the store.
class OrderStore {
 public:
  // Key of an order: "%c_%s" of exchange and OrderSysID; an order the
  // exchange has not numbered yet (empty OrderSysID) is keyed by its front,
  // session and reference instead, so two such orders never share a key.
  static std::string key_of(const CKIRVQvexJQOrderField& o);

  // The report rule: a known order takes CancelTime, OrderStatus,
  // OrderOperateStatus, StatusMsg and VolumeTraded; a new one is copied into
  // the list and the maps (the info map only for IInfo >= 1). Returns a copy
  // of the stored record.
  CKIRVQvexJQOrderField apply_report(const CKIRVQvexJQOrderField& report);
  // Appends a record (exercise and combination reports); by_key also puts it
  // in the key map, replacing an earlier entry.
  void append(const CKIRVQvexJQOrderField& rec, bool by_key);
  // Puts a record of an earlier run (.\cjwt.dat) at the head of the list and
  // in neither map: it is older than everything this run reports, and a
  // report of this run for the same order gets a record of its own.
  void prepend_reloaded(const CKIRVQvexJQOrderField& rec);

  std::optional<CKIRVQvexJQOrderField> find(const std::string& key) const;
  std::optional<CKIRVQvexJQOrderField> find_info(int iinfo) const;
  bool has_info(int iinfo) const;
  // Newest first: the first order with this exchange and OrderSysID.
  std::optional<CKIRVQvexJQOrderField> find_newest(char exchange, const std::string& order_sys_id) const;
  // Newest first: the first order whose IInfo is iinfo.
  std::optional<CKIRVQvexJQOrderField> find_newest_info(int iinfo) const;
  std::vector<CKIRVQvexJQOrderField> snapshot() const;
  std::size_t size() const;

 private:
  mutable std::mutex m_lock;
  std::deque<std::unique_ptr<CKIRVQvexJQOrderField>> m_list;
  std::map<std::string, CKIRVQvexJQOrderField*> m_map;
  std::map<int, CKIRVQvexJQOrderField*> m_info_map;
};

// The contracts, keyed "%s_%c"; the first row of a key wins.
class SecurityStore {
 public:
  // False when the key was already stored (the row is ignored).
  bool insert_first(const CKIRVQvexJQSecurityField& s);
  std::optional<CKIRVQvexJQSecurityField> find(const std::string& key) const;
  std::vector<CKIRVQvexJQSecurityField> snapshot() const;  // key order
  std::size_t size() const;

 private:
  mutable std::mutex m_lock;
  std::map<std::string, CKIRVQvexJQSecurityField> m_map;
};

// A first-in first-out queue of copies with its own lock.
template <typename T>
class LockedQueue {
 public:
  void push(const T& v) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_items.push_back(v);
  }
  std::optional<T> pop() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_items.empty()) return std::nullopt;
    T v = std::move(m_items.front());
    m_items.pop_front();
    return v;
  }
  bool empty() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_items.empty();
  }
  std::size_t size() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_items.size();
  }

 private:
  mutable std::mutex m_lock;
  std::deque<T> m_items;
};

// The hand-off of order keys from the callback thread to the refresh thread:
// a queue with a condition variable, so no wake-up is lost whatever the
// interleaving.
class OrderKeyQueue {
 public:
  void push(const OrderKey& k);
  // Takes every queued key; waits up to timeout_ms when there is none.
  std::vector<OrderKey> take(int timeout_ms);
  void wake_all();

 private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  std::deque<OrderKey> m_keys;
  bool m_woken = false;
};

// The position keys the contract thread walks, and the one being queried.
class PositionKeys {
 public:
  void add(char exchange, const char* security_id);
  std::size_t size() const;
  // Copy of key i, or nothing past the end.
  std::optional<PositionKey> at(std::size_t i) const;
  void set_pending(std::optional<std::size_t> i);
  // Marks the pending key (if any) with a contract-query error; returns its
  // SecurityID, empty when none is pending.
  std::string mark_pending(int error_id);
  // Marks the key of that exchange and code, pending or not.
  void mark(char exchange, const std::string& security_id, int error_id);

 private:
  mutable std::mutex m_lock;
  std::deque<PositionKey> m_keys;
  std::optional<std::size_t> m_pending;
};

class LatencyStats {
 public:
  void add(char exchange, char status, char operate_status, std::int32_t us);
  std::vector<LatencyStat> snapshot() const;

 private:
  mutable std::mutex m_lock;
  std::vector<LatencyStat> m_stats;
};

// The trade list the view shows (its owner is the core, so trades that arrive
// before the view exists are kept and shown once it does).
class TradeList {
 public:
  // False when a trade of the same TradeID and exchange is listed already
  // and dedupe is asked.
  bool append(const TradeRecord& r, bool dedupe);
  std::vector<TradeRecord> snapshot() const;
  std::size_t size() const;

 private:
  mutable std::mutex m_lock;  // m_csTradeRecords
  std::vector<TradeRecord> m_trades;
};

template <typename T>
class LockedList {
 public:
  void push(const T& v) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_items.push_back(v);
  }
  std::vector<T> snapshot() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_items;
  }
  // Appends unless pred matches a stored item; true when appended.
  bool push_unless(const T& v, const std::function<bool(const T&)>& pred) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const T& x : m_items)
      if (pred(x)) return false;
    m_items.push_back(v);
    return true;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_items.clear();
  }

 private:
  mutable std::mutex m_lock;
  std::vector<T> m_items;
};

}  // namespace orv::desk

namespace orv::desk {

// The batch-file records (g_plxdFileList), oldest first, under their own
// short lock (g_csPlxdList).
class PlxdFileList {
 public:
  // Appends a record with the next Seq (1 for the first); returns it.
  PlxdFileRecord append(const std::string& file_name, int mode);
  void update(const PlxdFileRecord& rec);
  std::vector<PlxdFileRecord> snapshot() const;
  // The newest record before seq with this file name.
  std::optional<PlxdFileRecord> newest_before(int seq, const std::string& file_name) const;
  // Replaces the list with the records of .\plxd.dat, read by the view
  // (load_batch_file), which also writes them back.
  void replace(std::vector<PlxdFileRecord> records);
  // The day's records could not be read (.\plxd.dat refused): the lines
  // done by today's baskets are unknown, and no basket may run, for it would
  // send them again. why says so; baskets_blocked() gives it ("" when not).
  void block_baskets(std::string why);
  std::string baskets_blocked() const;

 private:
  mutable std::mutex m_lock;
  std::vector<PlxdFileRecord> m_records;
  std::string m_blocked;
};

}  // namespace orv::desk
