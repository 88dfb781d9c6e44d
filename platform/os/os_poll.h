// Public (framework-internal use). A set of descriptors waited on together,
// kept from one wait to the next, so that a loop that waits thousands of
// times a second allocates nothing once it has reached its size.
//
// Thread contract: one PollSet is used by one thread at a time.
#pragma once

#include <cstddef>
#include <vector>

struct pollfd;

namespace KirvBase::platform {

class PollSet {
 public:
  PollSet();
  ~PollSet();
  PollSet(const PollSet&) = delete;
  PollSet& operator=(const PollSet&) = delete;

  void reserve(std::size_t count);
  // Empties the set; its room stays.
  void clear();
  // Adds fd for writing (or for reading); a descriptor already in the set
  // gains the direction. True when the direction was not watched before.
  bool watch(int fd, bool for_write);
  std::size_t size() const;
  int fd_at(std::size_t index) const;

  // Waits at most timeout_ms (0: only looks; negative: no limit). The number
  // of descriptors with something to report, 0 when none (or a signal cut
  // the wait short), -1 on error.
  int wait(int timeout_ms);
  // After a wait: fd was watched in that direction and is ready for it, or
  // reported an error or a hang-up (the next recv or send tells which).
  bool ready(int fd, bool for_write) const;

 private:
  std::vector<::pollfd> m_fds;
};

}  // namespace KirvBase::platform
