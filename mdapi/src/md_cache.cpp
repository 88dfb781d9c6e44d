#include "md_cache.h"

#include <cstdio>
#include <cstring>

#include "kirv_clock.h"
#include "md_log.h"
#include "md_packages.h"
#include "qvex_text.h"

namespace KIRVJQAPI {

using KirvBase::copy_text;
using KirvBase::Map;
using KirvBase::QvexNode;

namespace {

const QvexMarketDataField& record_of(Map::Key key) { return *reinterpret_cast<const QvexMarketDataField*>(key); }

// The code is the key: it runs up to its NUL within all 31 bytes, so a code
// of 31 characters without a NUL stays whole (cut, it would share an entry
// with its 30-character prefix). The bytes behind it are zeroed. The copy
// delivered to the caller is cut and terminated like every other text.
void set_code(char (&target)[sizeof QvexMarketDataField::SecurityID], const char* source) {
  const std::size_t n = ::strnlen(source, sizeof target);
  std::memmove(target, source, n);
  std::memset(target + n, 0, sizeof target - n);
}

// Received texts may lack their NUL: every other text member is made
// terminated, so the cache and the caller never read past a member.
void terminate_texts(QvexMarketDataField& r) {
  set_code(r.SecurityID, r.SecurityID);
  copy_text(r.TradingDay, r.TradingDay);
  copy_text(r.SecurityName, r.SecurityName);
  copy_text(r.UpdateTime, r.UpdateTime);
}

void apply_base(QvexMarketDataField& w, const QvexMarketDataBaseField& b) {
  w.ExchangeID = b.ExchangeID;
  set_code(w.SecurityID, b.SecurityID);
  copy_text(w.UpdateTime, b.UpdateTime);
  w.UpdateMillisec = b.UpdateMillisec;
}

void apply(QvexMarketDataField& w, const QvexMarketDataStaticField& p) {
  copy_text(w.TradingDay, p.TradingDay);
  w.OpenPrice = p.OpenPrice;
  w.PreClosePrice = p.PreClosePrice;
  copy_text(w.SecurityName, p.SecurityName);
  w.UpperLimitPrice = p.UpperLimitPrice;
  w.LowerLimitPrice = p.LowerLimitPrice;
}

void apply(QvexMarketDataField& w, const QvexMarketDataLastMatchField& p) {
  w.LastPrice = p.LastPrice;
  w.HighestPrice = p.HighestPrice;
  w.LowestPrice = p.LowestPrice;
  w.ClosePrice = p.ClosePrice;
  w.Volume = p.Volume;
  w.Turnover = p.Turnover;
  w.TradingCount = p.TradingCount;
  w.PERatio1 = p.PERatio1;
  w.PERatio2 = p.PERatio2;
  w.PriceUpDown1 = p.PriceUpDown1;
  w.PriceUpDown2 = p.PriceUpDown2;
  w.OpenInterest = p.OpenInterest;
  w.MDSecurityStat = p.MDSecurityStat;
  w.SettlementPrice = p.SettlementPrice;
}

void apply(QvexMarketDataField& w, const QvexMarketDataBestPriceField& p) {
  w.BidPrice1 = p.BidPrice1;
  w.BidVolume1 = p.BidVolume1;
  w.AskPrice1 = p.AskPrice1;
  w.AskVolume1 = p.AskVolume1;
}

void apply(QvexMarketDataField& w, const QvexMarketDataBid23Field& p) {
  w.BidPrice2 = p.BidPrice2;
  w.BidVolume2 = p.BidVolume2;
  w.BidPrice3 = p.BidPrice3;
  w.BidVolume3 = p.BidVolume3;
}

void apply(QvexMarketDataField& w, const QvexMarketDataAsk23Field& p) {
  w.AskPrice2 = p.AskPrice2;
  w.AskVolume2 = p.AskVolume2;
  w.AskPrice3 = p.AskPrice3;
  w.AskVolume3 = p.AskVolume3;
}

void apply(QvexMarketDataField& w, const QvexMarketDataBid45Field& p) {
  w.BidPrice4 = p.BidPrice4;
  w.BidVolume4 = p.BidVolume4;
  w.BidPrice5 = p.BidPrice5;
  w.BidVolume5 = p.BidVolume5;
}

void apply(QvexMarketDataField& w, const QvexMarketDataAsk45Field& p) {
  w.AskPrice4 = p.AskPrice4;
  w.AskVolume4 = p.AskVolume4;
  w.AskPrice5 = p.AskPrice5;
  w.AskVolume5 = p.AskVolume5;
}

// The leaf of a part kind seen in the package (a later one of the same kind
// replaces it), checked for size when it is seen and copied when applied.
template <typename Part>
bool take(const QvexNode* leaf, const QvexNode*& slot) {
  if (leaf->mem_length < sizeof(Part) || leaf->length < sizeof(Part)) return false;
  slot = leaf;
  return true;
}

template <typename Part>
void apply_leaf(QvexMarketDataField& w, const QvexNode* leaf) {
  if (leaf == nullptr) return;
  Part part;
  KIRVJQAPI::read_leaf(leaf, part);
  apply(w, part);
}

}  // namespace

std::uint32_t HashMarketDataKey(Map::Key key) {
  // The text "%c%s" of exchange and code, built by hand: this runs for
  // every package.
  const QvexMarketDataField& r = record_of(key);
  char text[1 + sizeof r.SecurityID + 1];
  const std::size_t n = ::strnlen(r.SecurityID, sizeof r.SecurityID);
  text[0] = r.ExchangeID;
  std::memcpy(text + 1, r.SecurityID, n);
  text[1 + n] = 0;
  return KirvBase::hash_string_seeded(text, 0);
}

int CompareMarketDataKey(Map::Key a, Map::Key b) {
  const QvexMarketDataField& x = record_of(a);
  const QvexMarketDataField& y = record_of(b);
  if (x.ExchangeID != y.ExchangeID) return x.ExchangeID < y.ExchangeID ? -1 : 1;
  // Up to the NUL, as the hash reads it, so equal keys always share a bucket.
  const int c = std::strncmp(x.SecurityID, y.SecurityID, sizeof x.SecurityID);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

MdCache::MdCache(int max_codes)
    : m_map(HashMarketDataKey, CompareMarketDataKey, 40960, sizeof(QvexMarketDataField), 1024, 1, nullptr),
      m_max_codes(max_codes > 0 ? max_codes : 1) {}

void MdCache::unlink(std::uint32_t i) {
  Place& p = m_places[i];
  if (p.newer != kNone) m_places[p.newer].older = p.older; else m_newest = p.older;
  if (p.older != kNone) m_places[p.older].newer = p.newer; else m_oldest = p.newer;
}

void MdCache::link_newest(std::uint32_t i) {
  Place& p = m_places[i];
  p.newer = kNone;
  p.older = m_newest;
  if (m_newest != kNone) m_places[m_newest].newer = i;
  m_newest = i;
  if (m_oldest == kNone) m_oldest = i;
}

void MdCache::make_newest(std::uint32_t i) {
  if (m_newest == i) return;
  unlink(i);
  link_newest(i);
}

std::uint32_t MdCache::drop_oldest() {
  const std::uint32_t i = m_oldest;
  unlink(i);
  // The node's own key finds the node; its memory stays the map's (on the
  // free list) until the next insert.
  m_map.remove(reinterpret_cast<Map::Key>(m_places[i].record));
  ++m_dropped;
  report_drop();
  return i;
}

void MdCache::report_drop() {
  // The codes come from the sender: none goes into the log.
  ++m_unreported;
  const std::uint64_t now = KirvBase::now_us();
  if (m_reported && now >= m_last_report_us && now - m_last_report_us < kDropLogIntervalUs) return;
  md_log("market-data cache full (%d codes): %llu code(s) updated longest ago dropped for new ones (%llu in all); "
         "a dropped code that comes back starts afresh",
         m_max_codes, static_cast<unsigned long long>(m_unreported), static_cast<unsigned long long>(m_dropped));
  m_unreported = 0;
  m_reported = true;
  m_last_report_us = now;
}

QvexMarketDataField* MdCache::insert(const QvexMarketDataField& work) {
  std::uint32_t i;
  if (m_map.count() >= m_max_codes) {
    i = drop_oldest();
  } else {
    i = static_cast<std::uint32_t>(m_places.size());
    m_places.push_back(Place{nullptr, kNone, kNone});
  }
  const auto key = reinterpret_cast<Map::Key>(&work);
  m_map.insert(key, reinterpret_cast<void*>(std::uintptr_t{i} + 1));
  m_places[i].record = reinterpret_cast<QvexMarketDataField*>(m_map.find_node(key)->key);
  link_newest(i);
  return m_places[i].record;
}

const QvexMarketDataField* MdCache::find(char exchange, const char* security) const {
  QvexMarketDataField key{};
  key.ExchangeID = exchange;
  set_code(key.SecurityID, security != nullptr ? security : "");
  const Map::Node* node = m_map.find_node(reinterpret_cast<Map::Key>(&key));
  return node != nullptr ? reinterpret_cast<const QvexMarketDataField*>(node->key) : nullptr;
}

const QvexMarketDataField* MdCache::merge(QvexNode* package) {
  QvexMarketDataField work{};
  bool whole = false;
  bool have_base = false;
  QvexMarketDataBaseField base{};
  const QvexNode *stat = nullptr, *last = nullptr, *best = nullptr, *bid23 = nullptr, *ask23 = nullptr,
                 *bid45 = nullptr, *ask45 = nullptr;

  QvexNode::Iterator leaves(package);
  for (QvexNode* leaf = leaves.next(); leaf != nullptr; leaf = leaves.next()) {
    bool ok = true;
    switch (leaf->tid) {
      case QvexMarketDataField::kTid:
        ok = read_leaf(leaf, work);
        if (ok) {
          terminate_texts(work);
          whole = true;
        }
        break;
      case QvexMarketDataBaseField::kTid:
        ok = read_leaf(leaf, base);
        if (ok) {
          apply_base(work, base);
          have_base = true;
        }
        break;
      case QvexMarketDataStaticField::kTid: ok = take<QvexMarketDataStaticField>(leaf, stat); break;
      case QvexMarketDataLastMatchField::kTid: ok = take<QvexMarketDataLastMatchField>(leaf, last); break;
      case QvexMarketDataBestPriceField::kTid: ok = take<QvexMarketDataBestPriceField>(leaf, best); break;
      case QvexMarketDataBid23Field::kTid: ok = take<QvexMarketDataBid23Field>(leaf, bid23); break;
      case QvexMarketDataAsk23Field::kTid: ok = take<QvexMarketDataAsk23Field>(leaf, ask23); break;
      case QvexMarketDataBid45Field::kTid: ok = take<QvexMarketDataBid45Field>(leaf, bid45); break;
      case QvexMarketDataAsk45Field::kTid: ok = take<QvexMarketDataAsk45Field>(leaf, ask45); break;
      default: break;
    }
    if (!ok) {
      md_log("market data: leaf 0x%04X of %u bytes is shorter than its record; package dropped",
             unsigned(leaf->tid), unsigned(leaf->mem_length));
      return nullptr;
    }
  }
  if (!whole && !have_base) return nullptr;

  Map::Node* node = m_map.find_node(reinterpret_cast<Map::Key>(&work));
  QvexMarketDataField* cached = node != nullptr ? reinterpret_cast<QvexMarketDataField*>(node->key) : nullptr;
  if (have_base) {
    if (cached != nullptr) work = *cached;
    apply_base(work, base);
    apply_leaf<QvexMarketDataStaticField>(work, stat);
    apply_leaf<QvexMarketDataLastMatchField>(work, last);
    apply_leaf<QvexMarketDataBestPriceField>(work, best);
    apply_leaf<QvexMarketDataBid23Field>(work, bid23);
    apply_leaf<QvexMarketDataAsk23Field>(work, ask23);
    apply_leaf<QvexMarketDataBid45Field>(work, bid45);
    apply_leaf<QvexMarketDataAsk45Field>(work, ask45);
  }
  // The key of work is the one the lookup used, so an entry's key never
  // changes in place.
  if (cached == nullptr) return insert(work);
  *cached = work;
  make_newest(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(node->value) - 1));
  return cached;
}

}  // namespace KIRVJQAPI
