/*
 * Runs the desk's background threads and ends them in a fixed order. The log writer must start
 * first, because stop relies on its being at index 0 to join it last. The refresh threads wait for
 * an event or for queued order keys and then call the view, while the position-contract thread
 * walks the position keys and has one contract query under way at a time. They share the run flag,
 * which stop clears before it wakes them, so a woken thread sees that it must end.
 */
#include "desk_workers.h"

#include "desk_context.h"
#include "desk_log.h"
#include "desk_util.h"
#include "trader_adapter.h"
#include "writeback.h"

namespace orv::desk {

template <typename P>
bool DeskWorkers::wait_while(P pred, int ms) {
  while (running.load() && pred()) m_ctx.clock().sleep_ms(ms);
  return running.load() != 0;
}

void DeskWorkers::start_log() {
  if (running.exchange(1)) return;
  make_directory(m_ctx.path(".\\log"));
  open_rotating_log(m_mlog, m_ctx.path(".\\log\\mlog.txt"), "mlog", m_ctx.clock().now());
  m_log_running = 1;
  m_threads.emplace_back([this] {
    AppendFileSink sink(m_mlog);
    run_log_writer(m_ctx.log_queue, sink, m_ctx.clock(), m_log_running);
  });
}

void DeskWorkers::start_refresh() {
  if (!running.load() || m_threads.size() != 1) return;  // after start_log, once
  m_threads.emplace_back([this] { funds_refresh(); });
  m_threads.emplace_back([this] { order_row_refresh(); });
  const DeskConfig& c = m_ctx.config;
  if (!c.batch_mode()) return;
  struct Writer {
    int on;
    WriteBack kind;
    void (*run)(DeskContext&, AppendFile&, const std::atomic<int>&);
  } writers[] = {{c.WtqrRLog, WriteBack::Orders, run_order_writer},
                 {c.CjRLog, WriteBack::Trades, run_trade_writer},
                 {c.ZJLog, WriteBack::Funds, run_funds_writer},
                 {c.GPLog, WriteBack::Positions, run_position_writer},
                 {c.ZHGPLog, WriteBack::CombPositions, run_comb_position_writer}};
  for (int i = 0; i < 5; ++i) {
    if (!writers[i].on) continue;
    if (!open_write_back(m_ctx, writers[i].kind, m_files[i])) continue;
    // The thread outlives the local writers table, so it takes its own copy of the function
    // pointer; the file is a member and can be passed by address.
    auto run = writers[i].run;
    AppendFile* file = &m_files[i];
    m_threads.emplace_back([this, run, file] {
      run(m_ctx, *file, running);
      file->close();
    });
  }
}

void DeskWorkers::start_position_contract() {
  if (!running.load()) return;
  {
    std::lock_guard<std::mutex> lock(m_position_lock);
    if (m_position_running) {
      m_position_again = true;
      return;
    }
    m_position_running = true;
  }
  // The flag was cleared as the thread's last act under the lock, so this join is brief; assigning
  // to a thread that is still joinable would terminate the program.
  if (m_position_thread.joinable()) m_position_thread.join();  // it has ended
  m_position_thread = std::thread([this] {
    for (;;) {
      position_contract();
      std::lock_guard<std::mutex> lock(m_position_lock);
      // Testing for another round and clearing the running flag happen under one lock, so a
      // request either gets its extra round or finds the thread ended and starts a new one.
      if (!m_position_again || !running.load()) {
        m_position_running = false;
        m_position_again = false;
        return;
      }
      m_position_again = false;
    }
  });
}

void DeskWorkers::stop() {
  // The exchange comes first so that the flag falls in any case; a repeated call, or one with
  // nothing started, returns here.
  if (!running.exchange(0) && m_threads.empty() && !m_position_thread.joinable()) return;
  m_ctx.refresh_event.set();
  m_ctx.order_event.set();
  m_ctx.trade_event.set();
  m_ctx.order_keys.wake_all();
  if (m_position_thread.joinable()) m_position_thread.join();
  // The log writer goes last, so lines the others log while ending are kept.
  for (size_t i = m_threads.size(); i-- > 1;) m_threads[i].join();
  m_log_running = 0;
  if (!m_threads.empty()) m_threads[0].join();
  m_threads.clear();
  m_mlog.close();
}

void DeskWorkers::funds_refresh() {
  m_ctx.security_busy = 1;
  if (m_ctx.queries.ask({QueryKind::kAllContracts}) != 0) {
    // Refused (the query link down at the login): owed, made once it is back.
    m_ctx.security_busy = 0;
    m_ctx.queries.owe({QueryKind::kAllContracts});
  }
  if (!wait_while([this] { return !m_ctx.securities_loaded.load(); }, 50)) return;
  while (running.load()) {
    m_ctx.refresh_event.wait();
    if (!running.load()) return;
    // Both flags are set before the query goes out, so its answer cannot arrive ahead of them;
    // position_contract holds off while query_busy is set.
    m_ctx.query_busy = 1;
    m_ctx.positions_due = 1;
    m_view.query_funds();
  }
}

void DeskWorkers::position_contract() {
  if (!wait_while([this] { return m_ctx.query_busy.load() != 0; }, 10)) return;
  for (std::size_t i = 0;; ++i) {
    // Fetching by index under the store's lock lets keys be added during the walk; they are
    // reached in the same run.
    auto key = m_ctx.position_keys.at(i);
    if (!key) break;
    if (key->ContractQueryError != 0) continue;
    // Set before the query is sent, so that an early refusal already finds the key to mark.
    m_ctx.position_keys.set_pending(i);
    const QueryNeed need = QueryNeed::contract(field(key->SecurityID), key->ExchangeID);
    m_ctx.security_busy = 1;
    bool sent = false;
    // Up to five tries with 10 ms before each, so a refused query is given up after about 50 ms.
    for (int attempt = 0; attempt < 5 && running.load() && !sent; ++attempt) {
      m_ctx.clock().sleep_ms(10);
      sent = m_ctx.queries.ask(need) == 0;
    }
    if (!sent) {
      // No answer to wait for: owed, and made once the trader API takes it
      // (the view's timer), like every query a link cut.
      m_ctx.security_busy = 0;
      m_ctx.queries.owe(need);
    }
    // Its answer, or the front's refusal (the key marked); not a cut or a 3.
    if (!wait_while([this, &need] { return !m_ctx.queries.settled(need); }, 10)) break;
  }
  m_ctx.position_keys.set_pending(std::nullopt);
}

void DeskWorkers::order_row_refresh() {
  while (running.load()) {
    // The short timeout makes the loop look at the run flag about every 10 ms when idle. The queue
    // carries keys, not records, so the row shows the order as it stands now, even if it changed
    // again after the push.
    for (const OrderKey& k : m_ctx.order_keys.take(10)) {
      if (!running.load()) break;
      if (auto o = m_ctx.orders.find_newest(k.ExchangeID, field(k.OrderSysID))) m_view.refresh_order_row(*o, 1);
    }
  }
}

}  // namespace orv::desk
