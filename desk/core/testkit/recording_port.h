// Test kit of the desk core: a message port that records what is posted, and
// a temporary working directory per test.
#pragma once

#include <condition_variable>
#include <functional>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "desk_messages.h"

namespace orv::desk::testkit {

struct Posted {
  unsigned message;
  std::uintptr_t wparam;
  std::intptr_t lparam;
  bool operator==(const Posted& o) const {
    return message == o.message && wparam == o.wparam && lparam == o.lparam;
  }
};

class RecordingPort : public MessagePort {
 public:
  void post(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) override;
  std::vector<Posted> take();
  std::vector<Posted> all() const;
  int count(unsigned message) const;
  // Waits until at least n messages of this id have been posted.
  bool wait_for(unsigned message, int n, int timeout_ms);

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<Posted> m_posted;
};

// A fresh directory under /tmp, removed at the end of the test.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

std::string slurp(const std::string& path);
void spit(const std::string& path, const std::string& text);

}  // namespace orv::desk::testkit

#include "desk_view.h"

namespace orv::desk::testkit {

// A recording DeskView: the messages (RecordingPort) and every seam call.
class RecordingView : public DeskView {
 public:
  void post(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) override {
    port.post(message, wparam, lparam);
  }
  void refresh_order_row(const CKIRVQvexJQOrderField& order, int mode) override;
  void trade_added(const TradeRecord& trade) override;
  void query_funds() override;
  void contract_arrived(const CKIRVQvexJQSecurityField& security) override;

  std::vector<CKIRVQvexJQOrderField> refreshed() const;
  std::vector<TradeRecord> trades() const;
  std::vector<std::string> contracts() const;
  int funds_queries() const;

  RecordingPort port;
  std::function<void()> on_query_funds;

 private:
  mutable std::mutex m_mutex;
  std::vector<CKIRVQvexJQOrderField> m_refreshed;
  std::vector<TradeRecord> m_trades;
  std::vector<std::string> m_contracts;
  int m_funds = 0;
};

}  // namespace orv::desk::testkit
