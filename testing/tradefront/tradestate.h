// Test kit, public to tests and to the fronts built on it. The trading
// front's book: accounts, the private flow of every investor and the public
// flow (sequence-numbered, kept in a state folder so that their numbering and
// contents survive a restart), orders with their trades, positions, funds and
// the other returns (exercises, locks, combinations, conditional orders).
//
// The book is rebuilt from the flows on open: an order is the last report of
// it on its investor's private flow, a trade each report that names a trade
// not seen before.
//
// Thread contract: the front's reactor thread is the one writer (every
// operation marked "writer"). The readers (orders, trades, positions, funds,
// the order check, the sequence getters) may be called from any thread and
// return copies or answers taken under the book's lock, so a query side can
// serve from a live book.
#pragma once

#include <new>
#include <type_traits>

#include "os_memory.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory_resource>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "qvex_records.h"
#include "qvexflow.h"

namespace KirvTest {

struct FrontAccount {
  std::string account;  // LogInAccount
  std::string password;
  std::string investor;
  std::string user_id;
  std::string user_name;
  std::string department;
  std::string shareholder;
  double funds = 0;
};

// Reads the investors file: one account per line, blank-separated:
// account password investor user_id user_name department shareholder funds
// ('#' starts a comment; a UTF-8 byte-order mark at the start is skipped).
// False with a message naming the line on error, and naming the path for a
// folder or a file that cannot be opened (tablefile.h).
bool load_accounts(const std::string& path, std::vector<FrontAccount>& out, std::string& error);

// The contract multiplier the fronts give a security: an eight-character
// code is an option (10000 underlying units a contract), anything else a
// stock (1). The query front answers the same multiplier for its contracts,
// so the money the book moves matches the market value a client computes.
inline bool is_stock(std::string_view security) { return security.size() != 8; }
inline double contract_multiplier(std::string_view security) { return is_stock(security) ? 1 : 10000; }

// Position directions of the book's rows, as the trading system names them.
inline constexpr char kPositionLong = '2';
inline constexpr char kPositionShort = '3';

// The margin one lot of a short holds: the premium plus 0.3 yuan an
// underlying unit, times the multiplier. A flat stand-in for the exchange's
// formula, which needs the underlying's price the front does not have; it
// is in the range that formula gives for the seeded ETF options.
inline constexpr double kShortMarginPerUnit = 0.3;
inline double short_margin(double price, std::string_view security) {
  return (price + kShortMarginPerUnit) * contract_multiplier(security);
}

// What an order does to the book, from its direction ('0' buy, '1' sell) and
// the first offset flag ('0' open, any other close; an order without one
// opens). An order of neither direction moves nothing (the front refuses
// one; a flow written before it did may hold some).
enum class OrderEffect { none, buy_open, sell_close, sell_open, buy_close };
OrderEffect order_effect(char direction, char offset);

// The errors a trading system answers an order the book cannot cover with.
inline constexpr int kErrorFundsShort = 20496;     // a buy costs more than is available
inline constexpr int kErrorVolumeShort = 20512;    // a close above the closable position, a stock sold open
inline constexpr int kErrorMarginShort = 20592;    // a sell-open's margin above what is available

// An investor's money in the book. Trades move premiums (price x volume x
// multiplier): paid for a buy, received for a sell. A resting buy order
// holds back what it may still cost, a resting sell-open the margin it will
// need; a short holds its margin until it is bought back. The front charges
// no commission.
struct AccountFunds {
  double pre_deposit = 0;    // at the start of the day (the investors file)
  double deposit = 0;        // fund transfers in during the day
  double withdraw = 0;       // fund transfers out
  double royalty_in = 0;     // premiums received
  double royalty_out = 0;    // premiums paid
  double frozen_cash = 0;    // held for resting buy orders
  double frozen_margin = 0;  // held for resting sell-open orders
  double margin = 0;         // held by short positions
  // The account's money, frozen cash and margins included.
  double balance() const { return pre_deposit + deposit - withdraw + royalty_in - royalty_out; }
  // What can be spent or taken out now.
  double available() const { return balance() - frozen_cash - frozen_margin - margin; }
};

// One side (long or short) of an investor's position in a security. A close
// takes the volume held from earlier days first, and so does the freezing by
// resting close orders.
struct FrontPosition {
  std::string investor;
  std::string security;
  char exchange = 0;
  char direction = kPositionLong;
  int pre_position = 0;     // held from earlier days at the start of the day
  int history = 0;          // held from earlier days (position transfers of yesterday's volume)
  int today = 0;            // opened (or transferred in) today and still held
  int frozen = 0;           // held back by resting close orders
  int open_frozen = 0;      // volume of resting orders that open this side
  double open_frozen_amount = 0;  // what they hold: cash for buys, margin for sells
  int open_volume = 0;      // opened today by trades
  int close_volume = 0;     // closed today by trades
  double open_amount = 0;   // premiums of the opening trades
  double close_amount = 0;  // premiums of the closing trades
  double cost = 0;          // premium of what is held
  double margin = 0;        // held by a short
  double last_price = 0;    // of the last trade
  int history_frozen() const { return frozen < history ? frozen : history; }
  int today_frozen() const { return frozen - history_frozen(); }
  // What a close order may still take.
  int closable() const { return history + today - frozen; }
};

struct TradeRecord {
  char exchange = 0;
  std::string trade_id;
  std::string order_sys_id;
  std::string investor;
  std::string security;
  char direction = 0;
  double price = 0;
  int volume = 0;
};

// One sequence-numbered flow of the front, optionally appended to a file.
class FrontFlow {
 public:
  FrontFlow(std::uint16_t flow_id, std::string path);
  ~FrontFlow();
  FrontFlow(const FrontFlow&) = delete;
  FrontFlow& operator=(const FrontFlow&) = delete;

  struct Leaf {
    std::uint16_t tid;
    const void* data;
    std::uint16_t size;
  };
  // Writer. Appends one package (and writes it through to the file).
  // Returns its sequence.
  int append(std::uint16_t tid, std::initializer_list<Leaf> leaves);
  // Writer. Reads the file back; stops at the first package that is short or
  // out of sequence and cuts the file there. Calls seen for each package.
  bool load(const std::function<void(const char* package)>& seen, std::string& error);

  KirvBase::QvexFlow& flow() { return m_flow; }
  int count() { return m_flow.count(); }

 private:
  KirvBase::QvexFlow m_flow;
  KirvBase::QvexFlowWriter m_writer;
  std::string m_path;
  std::FILE* m_file = nullptr;
};

// Append-only storage in fixed chunks: an element never moves once stored,
// and growing never copies what is there. A book of a long session holds
// hundreds of thousands of orders; a vector that doubled under the book's
// lock held the front's one thread for seconds, long enough for clients to
// give the connection up. A chunk is left uninitialised until written, so a
// new one costs an allocation and no pass over its bytes; a large chunk of
// plain records comes from the pages written ahead (platform/os_memory.h),
// so its first writes fault on the helper thread rather than here.
template <class T, std::size_t kChunk = 16384>
class ChunkedStore {
 public:
  ChunkedStore() = default;
  ChunkedStore(const ChunkedStore&) = delete;
  ChunkedStore& operator=(const ChunkedStore&) = delete;
  ~ChunkedStore() {
    for (T* chunk : m_chunks) free_chunk(chunk);
  }

  std::size_t size() const { return m_size; }
  T& operator[](std::size_t i) { return m_chunks[i / kChunk][i % kChunk]; }
  const T& operator[](std::size_t i) const { return m_chunks[i / kChunk][i % kChunk]; }
  void push_back(T value) {
    if (m_size == m_chunks.size() * kChunk) {
      m_chunks.reserve(m_chunks.size() + 1);
      m_chunks.push_back(new_chunk());
    }
    (*this)[m_size] = std::move(value);
    ++m_size;
  }
  template <class F>
  void for_each(F&& f) const {
    for (std::size_t i = 0; i < m_size; ++i) f((*this)[i]);
  }
  std::vector<T> copy() const {
    std::vector<T> out;
    out.reserve(m_size);
    for_each([&](const T& v) { out.push_back(v); });
    return out;
  }

 private:
  static constexpr std::size_t kBytes = kChunk * sizeof(T);
  static constexpr bool kPaged = std::is_trivially_copyable_v<T> && kBytes >= KirvBase::platform::kHugeSize;
  static T* new_chunk() {
    if constexpr (kPaged) {
      void* pages = KirvBase::platform::allocate_pages(kBytes);
      if (pages == nullptr) throw std::bad_alloc();
      return static_cast<T*>(pages);
    } else {
      return std::make_unique_for_overwrite<T[]>(kChunk).release();
    }
  }
  static void free_chunk(T* chunk) {
    if constexpr (kPaged)
      KirvBase::platform::free_pages(chunk, kBytes);
    else
      delete[] chunk;
  }

  std::vector<T*> m_chunks;  // owned
  std::size_t m_size = 0;
};

class TradeState {
 public:
  using Log = std::function<void(const std::string&)>;

  // state_dir empty: nothing is kept on disk.
  TradeState(std::string trading_day, std::string state_dir, std::vector<FrontAccount> accounts, Log log);
  ~TradeState();

  // Writer. Loads the kept flows of the trading day (a state folder of
  // another day starts afresh) and rebuilds the book from them.
  bool open(std::string& error);

  const std::string& trading_day() const { return m_trading_day; }
  // The shareholder id of an investor's account; empty when none. Any thread.
  std::string shareholder_of(std::string_view investor) const;

  // --- writer ---
  const FrontAccount* find_account(std::string_view login) const;
  void set_password(std::string_view login, std::string_view password);
  FrontFlow& private_flow(std::string_view investor);
  FrontFlow& public_flow() { return *m_public; }

  // Appends a package to a private flow and applies it to the book.
  int append_private(std::string_view investor, std::uint16_t tid, std::initializer_list<FrontFlow::Leaf> leaves);
  int append_public(std::uint16_t tid, std::initializer_list<FrontFlow::Leaf> leaves);

  // The book's copy of an order (writer thread only), valid until the next
  // append.
  QvexOrderTradeField* find_order(std::string_view order_sys_id);
  QvexOrderTradeField* find_order(int front_id, int session_id, int order_ref);
  // A return of another kind (exercise, lock, ...) kept by package TID and key.
  std::string* find_other(std::uint16_t rtn_tid, std::string_view key);
  std::string* find_other_if(std::uint16_t rtn_tid, const std::function<bool(const std::string&)>& match);
  void put_other(std::uint16_t rtn_tid, std::string_view key, const void* rec, std::size_t size);

  // The largest OrderRef of the investor's orders of the day.
  int max_order_ref(std::string_view investor) const;
  int next_order_sys() { return ++m_last_order_sys; }
  int next_trade() { return ++m_last_trade; }
  int next_session() { return ++m_last_session; }
  int next_serial() { return ++m_last_serial; }

  // --- readers, any thread ---
  std::vector<QvexOrderTradeField> orders() const;
  // One investor's orders, without copying the rest of a large book.
  std::vector<QvexOrderTradeField> orders_of(std::string_view investor) const;
  std::vector<TradeRecord> trades() const;
  // 0 for an investor without a flow.
  int private_sequence(std::string_view investor) const;
  int public_sequence() const;
  // The volume held long less the volume held short.
  long position(std::string_view investor, std::string_view security) const;
  // One side of a position; an empty one (only the key members set) when
  // the book has none.
  FrontPosition position_of(std::string_view investor, std::string_view security, char direction) const;
  // The investor's position rows: every side that holds or held volume
  // today, or that resting orders freeze, by security then direction.
  std::vector<FrontPosition> positions_of(std::string_view investor) const;
  // 0 when the investor's money and position cover the order, else the
  // error a trading system answers: kErrorVolumeShort (a close above the
  // closable volume, resting closes counted; a sell-open of a stock, which
  // is sold from what is held, by a sell-close, as there is no short stock),
  // kErrorFundsShort (a buy's premium above the available money) or
  // kErrorMarginShort (a sell-open's margin above it). price is what the
  // order trades at: a market order's is the quote's. An order of neither
  // direction is not checked here.
  int check_order(std::string_view investor, std::string_view security, char direction, char offset, double price,
                  int volume) const;
  // What the investor can spend or take out now (AccountFunds::available).
  double funds(std::string_view investor) const;
  AccountFunds account_funds(std::string_view investor) const;
  std::vector<std::string> investors() const;
  std::vector<FrontAccount> accounts() const;

 private:
  void apply(std::string_view investor, const char* package);
  void apply_leaf(std::string_view investor, std::uint16_t tid, const char* data, std::uint16_t size);
  void apply_order(const QvexOrderTradeField& rec);
  // The side of a position (created empty when new); under m_mu.
  FrontPosition& side(std::string_view investor, std::string_view security, char direction);
  // Takes volume off a side after a closing trade, with its share of the
  // cost and, for a short, of the margin; under m_mu.
  void close(FrontPosition& p, AccountFunds& account, int volume, double premium);
  // The book's index of an order; false when it has none.
  bool find_order_index(std::string_view order_sys_id, std::size_t& index) const;
  std::string flow_path(std::string_view name) const;

  std::string m_trading_day;
  std::string m_dir;
  Log m_log;
  mutable std::mutex m_mu;
  std::vector<FrontAccount> m_accounts;
  std::unique_ptr<FrontFlow> m_public;
  std::map<std::string, std::unique_ptr<FrontFlow>, std::less<>> m_private;
  ChunkedStore<QvexOrderTradeField> m_orders;
  // What each order holds back now: its money, and the volume its rest
  // opens or freezes.
  struct OrderHold {
    double cash = 0;    // a buy's premium
    double margin = 0;  // a sell-open's margin
    int opens = 0;      // rest of an opening order
    int closes = 0;     // rest of a closing order
  };
  ChunkedStore<OrderHold> m_holds;
  // The indexes draw their nodes from a pool, so a new order or trade costs
  // no allocation once the pool has grown.
  std::pmr::unsynchronized_pool_resource m_pool;
  std::pmr::unordered_multimap<std::uint64_t, std::size_t> m_by_sys{&m_pool};  // key of the text -> order
  std::pmr::unordered_multimap<std::uint64_t, std::size_t> m_by_ref{&m_pool};  // front, session, ref -> order
  ChunkedStore<TradeRecord, 1024> m_trades;
  std::pmr::unordered_multimap<std::uint64_t, std::size_t> m_trade_ids{&m_pool};  // exchange + trade id
  std::map<std::pair<std::uint16_t, std::string>, std::string, std::less<>> m_others;
  std::map<std::tuple<std::string, std::string, char>, FrontPosition> m_positions;  // investor, security, direction
  std::map<std::string, AccountFunds, std::less<>> m_funds;
  std::map<std::string, int, std::less<>> m_max_ref;
  int m_last_order_sys = 0;
  int m_last_trade = 0;
  int m_last_session = 0;
  int m_last_serial = 0;
};

}  // namespace KirvTest
