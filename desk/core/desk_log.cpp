/*
 * Carries log lines from the threads that produce them to a sink on one writer thread. push
 * appends under a short lock; run_log_writer, through drain, takes the whole queue at once and
 * writes it without holding that lock, so a slow disk does not block producers. Opening a rotating
 * file is independent of both.
 */
#include "desk_log.h"

#include <cstdio>

#include "desk_path.h"

namespace orv::desk {

void LogQueue::push(std::string line) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A line that lands exactly on the cap still fits; a dropped one leaves m_bytes alone, so a
  // shorter line may still get in.
  if (m_bytes + line.size() > kMaxQueuedBytes) {
    ++m_dropped;
    return;
  }
  m_bytes += line.size();
  m_lines.push_back(std::move(line));
}

std::uint64_t LogQueue::take_all(std::deque<std::string>& out) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Lines left in out would go back into the queue uncounted, since m_bytes becomes 0.
  out.swap(m_lines);
  m_bytes = 0;
  std::uint64_t dropped = m_dropped;
  m_dropped = 0;
  return dropped;
}

std::size_t LogQueue::queued_bytes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bytes;
}

bool LogQueue::empty() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lines.empty();
}

namespace {

void drain(LogQueue& queue, LineSink& sink, DeskClock& clock, std::size_t& count) {
  std::deque<std::string> batch;
  for (;;) {
    std::uint64_t dropped = queue.take_all(batch);
    if (dropped) {
      char line[96];
      std::snprintf(line, sizeof line, "%s log queue full: %llu lines dropped\r\n", clock.now().stamp().c_str(),
                    static_cast<unsigned long long>(dropped));
      batch.emplace_front(line);
    }
    if (batch.empty()) break;
    std::size_t left = 0;
    for (const std::string& l : batch) left += l.size();
    while (!batch.empty()) {
      sink.write(batch.front());
      count += batch.front().size();
      left -= batch.front().size();
      batch.pop_front();
      if (count > 4095) {
        sink.flush();
        count = 0;
        // left covers the taken lines that queued_bytes no longer sees; without it a large batch
        // would look like no backlog and pause after each flush.
        if (left + queue.queued_bytes() < kBacklogBytes) clock.sleep_ms(20);
      }
    }
  }
  if (count != 0) {
    sink.flush();
    count = 0;
  }
}

}  // namespace

int run_log_writer(LogQueue& queue, LineSink& sink, DeskClock& clock, const std::atomic<int>& running) {
  std::size_t count = 0;
  for (;;) {
    drain(queue, sink, clock, count);
    if (!running.load()) break;
    clock.sleep_ms(50);
  }
  drain(queue, sink, clock, count);  // lines queued during the close
  return 1111;
}

bool open_rotating_log(AppendFile& file, const std::string& path, const std::string& prefix, const LocalTime& now) {
  long long size = file_size(path);
  if (size >= kRotateBytes) {
    // With no '/', npos + 1 wraps to 0, so dir is empty and the target is a bare file name.
    std::string dir = path.substr(0, path.rfind('/') + 1);
    std::string target = dir + prefix + now.rotation() + ".txt";
    for (int n = 1; path_exists(target) && n < 1000; ++n)
      target = dir + prefix + now.rotation() + "_" + std::to_string(n) + ".txt";
    if (std::rename(path.c_str(), target.c_str()) == 0) return file.create(path);
    // Could not move it aside: go on appending rather than lose the log.
  }
  return file.open(path);
}

}  // namespace orv::desk
