// Public. The desk's logging: the log queue every thread appends complete
// lines to, the writer that drains it into .\log\mlog.txt, and the opening of
// the rotating logs (log.txt, mlog.txt) and the daily error log.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "desk_clock.h"
#include "text_file.h"

namespace orv::desk {

// Lines waiting for the log writer.
// Thread contract: push() from any thread (one short lock per line, the line
// formatted before it); take_all() by the writer alone.
// A burst cannot grow the queue without bound: above kMaxQueuedBytes a line is
// dropped and counted, and the writer reports the count in the log once it
// has caught up. The writer does not pause while it is behind (see MLogWriter),
// so the cap is only reached when the disk cannot keep up at all.
class LogQueue {
 public:
  static constexpr std::size_t kMaxQueuedBytes = 16u << 20;

  void push(std::string line);
  // Moves every queued line into out (which must be empty); returns the lines
  // dropped since the last call.
  std::uint64_t take_all(std::deque<std::string>& out);
  std::size_t queued_bytes() const;
  bool empty() const;

 private:
  mutable std::mutex m_mutex;
  std::deque<std::string> m_lines;
  std::size_t m_bytes = 0;
  std::uint64_t m_dropped = 0;
};

// Where the writer puts its bytes (an AppendFile in the desk, a recorder in
// tests).
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual void write(const std::string& text) = 0;
  virtual void flush() = 0;
};

class AppendFileSink : public LineSink {
 public:
  explicit AppendFileSink(AppendFile& file) : m_file(file) {}
  void write(const std::string& text) override { m_file.write(text); }
  void flush() override { m_file.flush(); }

 private:
  AppendFile& m_file;
};

// The log writer's loop (MLogThread): drains the queue, flushes after every
// 4,096 bytes and pauses 20 ms (no pause while more than kBacklogBytes are
// still queued, so a long burst is written at disk speed), flushes when the
// queue runs empty, polls every 50 ms while running is set. When running
// falls it drains once more, so no line queued before the close is lost.
// Returns 1111.
// Thread contract: run on the writer thread; running is set to 0 by another.
constexpr std::size_t kBacklogBytes = 1u << 20;
int run_log_writer(LogQueue& queue, LineSink& sink, DeskClock& clock, const std::atomic<int>& running);

// Opens a log that rotates at 512,001 bytes: a bigger file is renamed to
// "<dir>/<prefix>%Y%m%d_%H_%M_%S.txt" and a new one started; a smaller one is
// appended to. When the rotated name is taken, "_1", "_2", ... is added.
// path is resolved already. False when the file can't be opened.
constexpr long long kRotateBytes = 512001;
bool open_rotating_log(AppendFile& file, const std::string& path, const std::string& prefix, const LocalTime& now);

}  // namespace orv::desk
