// Public. The worker threads the view starts when it is first shown: the log
// writer, the funds refresh, the order-row refresh and, in batch mode, the
// write-back writers whose switches are on; the position-contract thread is
// started later by the query chain. stop() clears the run flag, wakes every
// wait and joins every thread, so the stores can be freed after it.
//
// Thread contract: start, start_position_contract and stop run on the GUI
// thread (tests: the test's thread).
#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "desk_view.h"
#include "text_file.h"

namespace orv::desk {

class DeskContext;

class DeskWorkers {
 public:
  DeskWorkers(DeskContext& ctx, DeskView& view) : m_ctx(ctx), m_view(view) {}
  ~DeskWorkers() { stop(); }
  DeskWorkers(const DeskWorkers&) = delete;
  DeskWorkers& operator=(const DeskWorkers&) = delete;

  // Opens .\log\mlog.txt (rotating) and starts the threads.
  void start() {
    start_log();
    start_refresh();
  }
  // The log writer alone (the view before, or without, the login's queries).
  void start_log();
  // The funds and order-row refresh and, in batch mode, the write-back writers.
  void start_refresh();
  // On WM_TRADING_FEES_READY with wparam 2, while running. A run still under
  // way (its key's query owed until the link is back) goes round once more
  // instead: the window thread never waits for it.
  void start_position_contract();
  void stop();

  // Threads started and not yet joined (the position-contract thread aside).
  std::size_t thread_count() const { return m_threads.size(); }

  // The view's run flag.
  std::atomic<int> running{0};

 private:
  void funds_refresh();
  void position_contract();
  void order_row_refresh();
  // Waits in steps of ms while pred holds and the run flag is set; false
  // when the run flag fell.
  template <typename P>
  bool wait_while(P pred, int ms);

  DeskContext& m_ctx;
  DeskView& m_view;
  AppendFile m_mlog;
  std::atomic<int> m_log_running{0};  // falls after every other thread has ended
  AppendFile m_files[5];
  std::vector<std::thread> m_threads;
  std::thread m_position_thread;
  std::mutex m_position_lock;
  bool m_position_running = false;  // under m_position_lock
  bool m_position_again = false;    // under m_position_lock
};

}  // namespace orv::desk
