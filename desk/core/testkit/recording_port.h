// Test kit of the desk core: a message port that records what is posted, and
// a temporary working directory per test.
#pragma once

#include <condition_variable>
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
