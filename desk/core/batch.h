// Public. Batch orders: the runner (PlxdThread) that reads a batch file an
// outside program appends to, checks each line and sends it as an order,
// exercise, combination order or cancel; and the headless part of the batch
// dialog (the basket) that starts and finishes runs.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "desk_messages.h"
#include "desk_records.h"

namespace orv::desk {

class DeskContext;

// What the runner reads of the dialog and tells it.
// Thread contract: path and mode are set before the runner starts; the flags
// are atomics; dialog's post may be called from the runner's thread.
struct BatchControl {
  std::string path;
  int mode = 2;
  std::atomic<int> running{0};
  std::atomic<int> runner_active{0};
  MessagePort* dialog = nullptr;
  // Pacing after every 100 accepted requests (off only in benchmarks).
  bool pacing = true;
};

// Remark text of an error code ("" for 0 and unknown codes), GBK.
std::string batch_error_text(int code);

// PlxdThread: one run, until ctl.running falls. Takes the batch lock for the
// whole run.
void run_batch(DeskContext& ctx, BatchControl& ctl);

// The basket of the batch dialog, without the dialog.
// Thread contract: GUI thread.
class BatchBasket {
 public:
  BatchBasket(DeskContext& ctx, MessagePort* dialog);
  ~BatchBasket();
  BatchBasket(const BatchBasket&) = delete;
  BatchBasket& operator=(const BatchBasket&) = delete;

  // OnChooseFile for a path with the placeholder: writes it to [TRADE]
  // plxdfile and returns the path with today's date.
  std::string choose_placeholder_path(const std::string& path_with_placeholder);
  // "打开篮子": creates the file when missing, asks confirm(path); on yes sets
  // the batch-running flag, starts the runner and (HYXXLog) the contract
  // writer. False when not opened; refused, with a log line, while
  // plxd_files.baskets_blocked().
  bool open(const std::string& path, const std::function<bool(const std::string&)>& confirm);
  // " 完  成": clears the running flag, waits for the runner, clears the
  // batch-running flag.
  void finish();
  bool is_open() const { return m_control.running.load() != 0; }
  // The dialog may close only while no basket is open.
  bool may_close() const { return !is_open(); }
  // "全量执行"/"增量执行": only the mode (0 or 1). They start no runner, so
  // they do not set the batch-running flag.
  bool set_mode_button(int mode, const std::string& path);
  int mode() const { return m_control.mode; }
  // OnInitDialog's contract refresh: up to three all-contract queries, each
  // waiting at most wait_ms for its answer. The number of queries sent.
  int refresh_contracts(int wait_ms = 2000);

 private:
  DeskContext& m_ctx;
  BatchControl m_control;
  std::thread m_runner;
  std::thread m_contracts;
};

}  // namespace orv::desk
