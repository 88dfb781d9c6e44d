#include "os_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace KirvBase::platform {

namespace {

// Read each time (the C library keeps it at hand): a static made on first
// use would leave a forked child waiting for a parent thread caught making
// it.
std::size_t page_size() noexcept {
  const int s = ::getpagesize();
  return s > 0 ? static_cast<std::size_t>(s) : std::size_t{4096};
}

std::size_t round_up(std::size_t size, std::size_t unit) noexcept { return (size + unit - 1) / unit * unit; }

// The length mapped for a request of size.
std::size_t mapped_length(std::size_t size) noexcept {
  if (size == 0) size = 1;
  return size >= kHugeSize ? round_up(size, kHugeSize) : round_up(size, page_size());
}

void* map_pages(std::size_t length, PageSize pages) noexcept;

// The process whose helper makes buffers ahead (prepare_pages_ahead), 0
// before. A forked child is another process: the helper did not come with
// it (nor, perhaps, the lock the helper held), so it maps for itself.
std::atomic<pid_t> g_ahead_process{0};

// The buffers written ahead: a few per size asked for, a handful of sizes.
// A process that fills several buffers of one size at once (a front's
// flows) takes them faster than one at a time could be made ready. Nobody
// waits for the helper: a request takes a buffer made or maps a fresh one.
class PagesAhead {
 public:
  static constexpr int kSizes = 8;
  static constexpr int kDepth = 4;

  // A buffer of length made ahead, or null; the helper makes the next either way.
  void* take(std::size_t length) noexcept {
    std::lock_guard<std::mutex> lock(m_mutex);
    Slot* slot = find(length);
    if (slot == nullptr) return nullptr;
    void* ready = slot->count > 0 ? slot->ready[--slot->count] : nullptr;
    m_wake.notify_one();
    return ready;
  }
  void start() noexcept {
    if (m_started.exchange(true)) return;
    try {
      std::thread([this] { run(); }).detach();
      g_ahead_process.store(::getpid(), std::memory_order_release);
    } catch (...) {
      m_started = false;
    }
  }

 private:
  struct Slot {
    std::size_t length = 0;  // 0: free
    void* ready[kDepth] = {};
    int count = 0;
    bool failed = false;  // the last map failed: wait for the next take
  };
  // REQUIRES: m_mutex held. The slot of length, made when there is room.
  Slot* find(std::size_t length) noexcept {
    for (Slot& s : m_slots) {
      if (s.length == length) {
        s.failed = false;
        return &s;
      }
    }
    for (Slot& s : m_slots) {
      if (s.length == 0) {
        s.length = length;
        return &s;
      }
    }
    return nullptr;
  }
  [[noreturn]] void run() noexcept {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      Slot* todo = nullptr;
      m_wake.wait(lock, [&] {
        // The emptiest first: the size most likely to be asked for again.
        for (Slot& s : m_slots)
          if (s.length != 0 && !s.failed && s.count < kDepth && (todo == nullptr || s.count < todo->count)) todo = &s;
        return todo != nullptr;
      });
      const std::size_t length = todo->length;
      lock.unlock();
      auto* p = static_cast<char*>(map_pages(length, PageSize::huge));
      // One write a page makes the system back it now; the bytes stay zero.
      if (p != nullptr)
        for (std::size_t at = 0; at < length; at += page_size()) reinterpret_cast<volatile char*>(p)[at] = 0;
      lock.lock();
      if (p == nullptr) {
        todo->failed = true;
      } else {
        todo->ready[todo->count++] = p;
      }
    }
  }

  std::atomic<bool> m_started{false};
  std::mutex m_mutex;
  std::condition_variable m_wake;
  Slot m_slots[kSizes];
};

PagesAhead& pages_ahead() noexcept {
  // Never destroyed: the helper may run until the process ends.
  static PagesAhead* ahead = new PagesAhead;
  return *ahead;
}

}  // namespace

void prepare_pages_ahead() noexcept { pages_ahead().start(); }

void* allocate_pages(std::size_t size, PageSize pages) noexcept {
  const std::size_t length = mapped_length(size);
  if (length >= kHugeSize && pages == PageSize::huge &&
      g_ahead_process.load(std::memory_order_acquire) == ::getpid()) {
    if (void* ready = pages_ahead().take(length)) return ready;
  }
  return map_pages(length, pages);
}

namespace {

void* map_pages(std::size_t length, PageSize pages) noexcept {
  if (length < kHugeSize || pages == PageSize::small) {
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
#ifdef MADV_NOHUGEPAGE
    // On a system that backs every mapping with huge pages unless told.
    if (length >= kHugeSize) (void)::madvise(p, length, MADV_NOHUGEPAGE);
#endif
    return p;
  }
  // Over-map by one huge page and trim, so the buffer starts on a boundary
  // whatever address the kernel picks.
  const std::size_t over = length + kHugeSize;
  void* raw = ::mmap(nullptr, over, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = round_up(start, kHugeSize);
  if (aligned > start) ::munmap(raw, aligned - start);
  const std::uintptr_t end = start + over;
  if (end > aligned + length) ::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
  void* p = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  // Advice only: refused (no huge page support), the buffer works as is.
  (void)::madvise(p, length, MADV_HUGEPAGE);
#endif
  return p;
}

}  // namespace

void free_pages(void* pages, std::size_t size) noexcept {
  if (pages != nullptr) ::munmap(pages, mapped_length(size));
}

}  // namespace KirvBase::platform
