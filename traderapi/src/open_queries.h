// Internal. The queries sent and not yet closed by their end or error, with
// the connection each went out on, so that a query whose connection is lost
// gets its closing callback instead of silence.
// Thread contract: every operation may be called from any thread (one lock).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace KIRVJQAPI {

class OpenQueries {
 public:
  struct Query {
    int request_id;
    std::uint16_t row_tid;
  };

  void opened(int request_id, std::uint16_t row_tid, std::uint64_t connection) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open.emplace(request_id, Entry{row_tid, connection});
  }
  // The end or error of a query arrived; false when none was open.
  bool closed(int request_id, std::uint16_t row_tid) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto [first, last] = m_open.equal_range(request_id);
    for (auto it = first; it != last; ++it) {
      if (it->second.row_tid == row_tid) {
        m_open.erase(it);
        return true;
      }
    }
    return false;
  }
  // Takes every query sent on connection `connection` or an earlier one.
  std::vector<Query> lost(std::uint64_t connection) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Query> out;
    for (auto it = m_open.begin(); it != m_open.end();) {
      if (it->second.connection <= connection) {
        out.push_back({it->first, it->second.row_tid});
        it = m_open.erase(it);
      } else {
        ++it;
      }
    }
    return out;
  }
  std::size_t size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open.size();
  }

 private:
  struct Entry {
    std::uint16_t row_tid;
    std::uint64_t connection;
  };
  mutable std::mutex m_mutex;
  std::multimap<int, Entry> m_open;
};

}  // namespace KIRVJQAPI
