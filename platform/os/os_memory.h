// Public (framework-internal use). Zero-filled memory in whole pages for
// large buffers that are written once from end to end, such as a flow's
// segments.
//
// A first write to a fresh page costs a fault; on a virtual machine that is
// tens of microseconds per 4 KiB page, far more than the write. Buffers of
// at least kHugeSize are therefore laid on 2 MiB boundaries and offered to
// the kernel for huge pages, so one fault backs 2 MiB where the kernel
// grants it (and 4 KiB pages as before where it does not).
//
// Thread contract: any thread; a buffer is freed once, with the size it was
// allocated with.
#pragma once

#include <cstddef>

namespace KirvBase::platform {

inline constexpr std::size_t kHugeSize = std::size_t{2} << 20;

// size bytes (rounded up to whole pages, and to kHugeSize from kHugeSize
// up), zero-filled; null when the system has no memory for it.
void* allocate_pages(std::size_t size) noexcept;
// Gives back what allocate_pages(size) returned; null is ignored.
void free_pages(void* pages, std::size_t size) noexcept;

// For a process whose memory grows all the time (a test front keeping every
// report): from now on, each size allocate_pages is asked for from kHugeSize
// up is also mapped and written once ahead, a few buffers of it, by a
// helper thread, and the next requests of that size take those buffers. The
// faults of fresh memory then cost the helper, not the caller. Idempotent;
// the helper lives until the process ends.
void prepare_pages_ahead() noexcept;

class PagesAhead;

// A few buffers of one size made ready for memory that a thread with no
// time to lose writes soon after it is allocated (a session's flows, filled
// by its I/O thread): the helper thread maps each and writes each of its
// pages once, so their first writes cost no fault. On a virtual machine a
// fresh 2 MiB page can take milliseconds to back. Inside a Use on a thread,
// allocate_pages of that size takes them, waiting for the one being made
// rather than map fresh memory (the work is the same, and started earlier);
// once they are taken it maps as before. The helper runs only while it has
// buffers to make (or for ever, with prepare_pages_ahead).
//
// Thread contract: made and destroyed on any thread, once; a Use belongs to
// the thread that made it, and several threads may use one reservation at
// once. Destroying the reservation (after its Uses) waits for the buffer
// being made, if any, and gives back those not taken.
class ReadyPages {
 public:
  static constexpr int kMaxCount = 4;

  // count (at most kMaxCount) buffers as allocate_pages(size) maps them.
  ReadyPages(std::size_t size, int count) noexcept;
  ~ReadyPages();
  ReadyPages(const ReadyPages&) = delete;
  ReadyPages& operator=(const ReadyPages&) = delete;

  // While it lives, allocate_pages on this thread takes the buffers of
  // pages (none when null). Uses nest.
  class Use {
   public:
    explicit Use(ReadyPages* pages) noexcept;
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    ReadyPages* m_outer;
  };

 private:
  friend class PagesAhead;
  // Under the helper's lock.
  std::size_t m_length;
  int m_to_make;  // not yet started
  bool m_making = false;
  int m_count = 0;  // made, not taken
  void* m_ready[kMaxCount] = {};
  ReadyPages* m_next = nullptr;
};

}  // namespace KirvBase::platform
