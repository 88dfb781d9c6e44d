// Test kit, public to tests. The market-data library's log lines, kept while
// the object lives; the sink is taken back however the test leaves.
// Thread contract: any thread; the library logs from its own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "md_log.h"

namespace KirvTest {

class LogLines {
 public:
  LogLines() {
    KIRVJQAPI::set_md_log_sink([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(m_mu);
      m_lines.push_back(line);
    });
  }
  ~LogLines() { KIRVJQAPI::set_md_log_sink(nullptr); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  std::vector<std::string> with(const std::string& part) {
    std::lock_guard<std::mutex> lock(m_mu);
    std::vector<std::string> out;
    for (const auto& l : m_lines)
      if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
  }
  std::ptrdiff_t count(const std::string& part) {
    std::lock_guard<std::mutex> lock(m_mu);
    return std::count_if(m_lines.begin(), m_lines.end(),
                         [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }

 private:
  std::mutex m_mu;
  std::vector<std::string> m_lines;
};

}  // namespace KirvTest
