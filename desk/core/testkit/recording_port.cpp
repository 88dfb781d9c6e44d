/*
 * Records what the code under test posts and calls, so that a test can read it back or wait for
 * it. Writers append under a mutex and readers return copies made under the same mutex, so a test
 * holds a snapshot that later calls do not change. The port and the view lock separate mutexes.
 * The temporary directory and the two file helpers give tests files to work on.
 */
#include "recording_port.h"

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace orv::desk::testkit {

void RecordingPort::post(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_posted.push_back({message, wparam, lparam});
  }
  // Wakes all waiters because each may wait for a different message id, and does it after the lock
  // is released so that they can take the mutex at once.
  m_cv.notify_all();
}

std::vector<Posted> RecordingPort::take() {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<Posted> out;
  // The swap empties the record, so each message is taken once and count() and wait_for() start
  // again from zero.
  out.swap(m_posted);
  return out;
}

std::vector<Posted> RecordingPort::all() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_posted;
}

int RecordingPort::count(unsigned message) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  int n = 0;
  for (const Posted& p : m_posted) n += p.message == message;
  return n;
}

bool RecordingPort::wait_for(unsigned message, int n, int timeout_ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The condition is tested before the first sleep, so messages posted earlier and not yet taken
  // count too. False means the time ran out with fewer than n.
  return m_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    int c = 0;
    for (const Posted& p : m_posted) c += p.message == message;
    return c >= n;
  });
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/orv_desk_XXXXXX";
  // mkdtemp writes the chosen name over the X's, so the template must be a writable array.
  path = ::mkdtemp(tmpl);
}

TempDir::~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }

std::string slurp(const std::string& path) {
  // A file that cannot be opened gives "", the same as an empty one.
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void spit(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace orv::desk::testkit

namespace orv::desk::testkit {

void RecordingView::refresh_order_row(const CKIRVQvexJQOrderField& order, int) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_refreshed.push_back(order);
}
void RecordingView::trade_added(const TradeRecord& trade) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_trades.push_back(trade);
}
void RecordingView::query_funds() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_funds;
  }
  // Called after the lock is released, so the hook may call funds_queries() without a deadlock;
  // the count already includes this call.
  if (on_query_funds) on_query_funds();
}
void RecordingView::contract_arrived(const CKIRVQvexJQSecurityField& s) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_contracts.push_back(s.SecurityID);
}
std::vector<CKIRVQvexJQOrderField> RecordingView::refreshed() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_refreshed;
}
std::vector<TradeRecord> RecordingView::trades() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_trades;
}
std::vector<std::string> RecordingView::contracts() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_contracts;
}
int RecordingView::funds_queries() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_funds;
}

}  // namespace orv::desk::testkit
