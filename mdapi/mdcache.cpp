/*
 * Keeps the latest full market-data record of each security and folds incoming packages into it. A
 * merge first reads the package's leaves, then looks the security up by exchange and code,
 * overlays the parts on the cached record, and stores and hands out the result. The map's keys are
 * addresses of whole records, from which the hash and the comparison read just the exchange and
 * the code. Nothing is written to the cache until every leaf has been read, so a rejected package
 * leaves it as it was.
 */
#include "mdcache.h"

#include <cstdio>
#include <cstring>

#include "mdlog.h"
#include "mdpackages.h"
#include "qvex_text.h"

namespace KIRVJQAPI {

using KirvBase::copy_text;
using KirvBase::Map;
using KirvBase::QvexNode;

namespace {

// A key is the address of a record carried as an integer, so whatever is passed as a key must
// point to a full QvexMarketDataField, even for a lookup.
const QvexMarketDataField& record_of(Map::Key key) { return *reinterpret_cast<const QvexMarketDataField*>(key); }

// Received texts may lack their NUL: every text member is made terminated,
// so the cache, the key and the caller never read past a member.
void terminate_texts(QvexMarketDataField& r) {
  copy_text(r.SecurityID, r.SecurityID);
  copy_text(r.TradingDay, r.TradingDay);
  copy_text(r.SecurityName, r.SecurityName);
  copy_text(r.UpdateTime, r.UpdateTime);
}

// Sets the exchange and code that form the cache key, besides the update time, so a record is
// ready for lookup once this has run.
void apply_base(QvexMarketDataField& w, const QvexMarketDataBaseField& b) {
  w.ExchangeID = b.ExchangeID;
  copy_text(w.SecurityID, b.SecurityID);
  copy_text(w.UpdateTime, b.UpdateTime);
  w.UpdateMillisec = b.UpdateMillisec;
}

// Like the other overloads, this overwrites without looking at the values: a zero in the part
// replaces an earlier price.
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

// Levels 2 to 5 come split by side and in pairs, so this part leaves the ask side and bid levels 4
// and 5 as they were.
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

// A part seen in the package; a later one of the same kind replaces it.
template <typename Part>
struct Slot {
  bool seen = false;
  Part part{};
};

// Fills the slot only after a successful read; false means the leaf is too short, which makes
// merge drop the package.
template <typename Part>
bool take(const QvexNode* leaf, Slot<Part>& slot) {
  Part part{};
  if (!KIRVJQAPI::read_leaf(leaf, part)) return false;
  slot.part = part;
  slot.seen = true;
  return true;
}

}  // namespace

// Hashes the exchange character followed by the code: exchange '1' with code "600000" gives the
// text "1600000". The length is bounded by the member's size, so a code without a NUL is not read
// past its end.
std::uint32_t HashMarketDataKey(Map::Key key) {
  const QvexMarketDataField& r = record_of(key);
  char text[64];
  std::snprintf(text, sizeof text, "%c%.*s", r.ExchangeID, int(::strnlen(r.SecurityID, sizeof r.SecurityID)),
                r.SecurityID);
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

MdCache::MdCache() : m_map(HashMarketDataKey, CompareMarketDataKey, 40960, sizeof(QvexMarketDataField), 1024, 1, nullptr) {}

// Builds a zeroed record holding just the key members, since the map compares records; a null code
// is looked up as an empty one. The result points at the cached entry, whose contents a later
// merge can change.
const QvexMarketDataField* MdCache::find(char exchange, const char* security) const {
  QvexMarketDataField key{};
  key.ExchangeID = exchange;
  copy_text(key.SecurityID, security != nullptr ? security : "");
  return static_cast<const QvexMarketDataField*>(m_map.find(&key));
}

bool MdCache::merge(QvexNode* package, QvexMarketDataField& merged) {
  QvexMarketDataField work{};
  bool whole = false;
  Slot<QvexMarketDataBaseField> base;
  Slot<QvexMarketDataStaticField> stat;
  Slot<QvexMarketDataLastMatchField> last;
  Slot<QvexMarketDataBestPriceField> best;
  Slot<QvexMarketDataBid23Field> bid23;
  Slot<QvexMarketDataAsk23Field> ask23;
  Slot<QvexMarketDataBid45Field> bid45;
  Slot<QvexMarketDataAsk45Field> ask45;

  QvexNode::Iterator leaves(package);
  for (QvexNode* leaf = leaves.next(); leaf != nullptr; leaf = leaves.next()) {
    bool ok = true;
    switch (leaf->tid) {
      case kRecMarketData:
        ok = read_leaf(leaf, work);
        if (ok) {
          terminate_texts(work);
          whole = true;
        }
        break;
      case kRecMarketDataBase:
        ok = take(leaf, base);
        // Gives work its key now, because the lookup after the loop needs it.
        if (ok) apply_base(work, base.part);
        break;
      case kRecMarketDataStatic: ok = take(leaf, stat); break;
      case kRecMarketDataLastMatch: ok = take(leaf, last); break;
      case kRecMarketDataBestPrice: ok = take(leaf, best); break;
      case kRecMarketDataBid23: ok = take(leaf, bid23); break;
      case kRecMarketDataAsk23: ok = take(leaf, ask23); break;
      case kRecMarketDataBid45: ok = take(leaf, bid45); break;
      case kRecMarketDataAsk45: ok = take(leaf, ask45); break;
      // Unknown leaves are skipped and don't fail the package.
      default: break;
    }
    if (!ok) {
      md_log("market data: leaf 0x%04X of %u bytes is shorter than its record; package dropped", leaf->tid,
             unsigned(leaf->mem_length));
      return false;
    }
  }

  auto* cached = static_cast<QvexMarketDataField*>(m_map.find(&work));
  if (base.seen) {
    // Starts from the cached values so that members without a part in this package survive. With
    // LastPrice 10.00 cached, a base and a best-price part bringing BidPrice1 10.01 still deliver
    // LastPrice 10.00. This copy also overwrites the base applied in the loop, hence the second
    // apply_base. For a security not yet cached, members that no leaf supplied stay zero.
    if (cached != nullptr) work = *cached;
    apply_base(work, base.part);
    if (stat.seen) apply(work, stat.part);
    if (last.seen) apply(work, last.part);
    if (best.seen) apply(work, best.part);
    if (bid23.seen) apply(work, bid23.part);
    if (ask23.seen) apply(work, ask23.part);
    if (bid45.seen) apply(work, bid45.part);
    if (ask45.seen) apply(work, ask45.part);
  }
  // Parts without a base name no security, so they can't be stored; merged is left untouched.
  if (!whole && !base.seen) return false;
  // The key of work is the one the lookup used, so an entry's key never
  // changes in place.
  if (cached != nullptr) {
    *cached = work;
  } else {
    m_map.insert(reinterpret_cast<Map::Key>(&work), nullptr);
  }
  merged = work;
  return true;
}

}  // namespace KIRVJQAPI
