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

std::size_t page_size() noexcept {
  static const std::size_t size = [] {
    const long s = ::sysconf(_SC_PAGESIZE);
    return s > 0 ? static_cast<std::size_t>(s) : std::size_t{4096};
  }();
  return size;
}

std::size_t round_up(std::size_t size, std::size_t unit) noexcept { return (size + unit - 1) / unit * unit; }

// The length mapped for a request of size.
std::size_t mapped_length(std::size_t size) noexcept {
  if (size == 0) size = 1;
  return size >= kHugeSize ? round_up(size, kHugeSize) : round_up(size, page_size());
}

void* map_pages(std::size_t length) noexcept;

// One write a page makes the system back it now; the bytes stay zero.
void back_pages(void* pages, std::size_t length) noexcept {
  for (std::size_t at = 0; at < length; at += page_size()) static_cast<volatile char*>(pages)[at] = 0;
}

// A buffer mapped and backed; null when the system has no memory for it.
void* make_ready(std::size_t length) noexcept {
  void* p = map_pages(length);
  if (p != nullptr) back_pages(p, length);
  return p;
}

// prepare_pages_ahead was called.
std::atomic<bool> g_every_size{false};
// The reservation allocate_pages takes from on this thread.
thread_local ReadyPages* t_ready = nullptr;

}  // namespace

// The helper thread and what it makes: the buffers of the reservations
// (ReadyPages), oldest first, and with prepare_pages_ahead a few per size
// asked for, a handful of sizes. A process that fills several buffers of one
// size at once (a front's flows) takes them faster than one at a time could
// be made ready.
class PagesAhead {
 public:
  static constexpr int kSizes = 8;
  static constexpr int kDepth = 4;

  // One of r's buffers, once made; null when they are not of length or
  // none is left to make.
  void* take(ReadyPages* r, std::size_t length) noexcept {
    if (r->m_length != length) return nullptr;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_made.wait(lock, [r] { return r->m_count > 0 || (!r->m_making && r->m_to_make == 0); });
    return r->m_count > 0 ? r->m_ready[--r->m_count] : nullptr;
  }
  // A buffer of length made ahead for every size, or null; the helper makes
  // the next either way.
  void* take(std::size_t length) noexcept {
    std::lock_guard<std::mutex> lock(m_mutex);
    Slot* slot = find(length);
    if (slot == nullptr) return nullptr;
    void* ready = slot->count > 0 ? slot->ready[--slot->count] : nullptr;
    m_wake.notify_one();
    return ready;
  }
  void every_size() noexcept {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_every_size = true;
    if (start()) g_every_size.store(true, std::memory_order_relaxed);
  }
  void reserve(ReadyPages* r) noexcept {
    std::lock_guard<std::mutex> lock(m_mutex);
    ReadyPages** end = &m_reserved;
    while (*end != nullptr) end = &(*end)->m_next;
    *end = r;
    // Without a helper nothing is made, and nobody waits for it.
    if (!start()) r->m_to_make = 0;
    m_wake.notify_one();
  }
  void cancel(ReadyPages* r) noexcept {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (ReadyPages** at = &m_reserved; *at != nullptr; at = &(*at)->m_next) {
      if (*at == r) {
        *at = r->m_next;
        break;
      }
    }
    r->m_to_make = 0;
    // The helper writes into r when it is done.
    m_made.wait(lock, [r] { return !r->m_making; });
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
  // REQUIRES: m_mutex held. False when the helper is not running and cannot be started.
  bool start() noexcept {
    if (m_running) return true;
    try {
      std::thread([this] { run(); }).detach();
      m_running = true;
    } catch (...) {
    }
    return m_running;
  }
  // REQUIRES: m_mutex held.
  ReadyPages* reservation_to_make() noexcept {
    for (ReadyPages* r = m_reserved; r != nullptr; r = r->m_next)
      if (r->m_to_make > 0) return r;
    return nullptr;
  }
  // REQUIRES: m_mutex held. The emptiest first: the size most likely to be asked for again.
  Slot* slot_to_make() noexcept {
    Slot* todo = nullptr;
    if (!m_every_size) return nullptr;
    for (Slot& s : m_slots)
      if (s.length != 0 && !s.failed && s.count < kDepth && (todo == nullptr || s.count < todo->count)) todo = &s;
    return todo;
  }
  void run() noexcept {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      if (ReadyPages* r = reservation_to_make()) {
        --r->m_to_make;
        r->m_making = true;
        const std::size_t length = r->m_length;
        lock.unlock();
        void* p = make_ready(length);
        lock.lock();
        r->m_making = false;
        if (p != nullptr)
          r->m_ready[r->m_count++] = p;
        else
          r->m_to_make = 0;  // its takers map for themselves
        m_made.notify_all();
        continue;
      }
      if (Slot* todo = slot_to_make()) {
        const std::size_t length = todo->length;
        lock.unlock();
        void* p = make_ready(length);
        lock.lock();
        if (p == nullptr) {
          todo->failed = true;
        } else {
          todo->ready[todo->count++] = p;
        }
        continue;
      }
      if (!m_every_size) {
        // Started again by the next reservation.
        m_running = false;
        return;
      }
      m_wake.wait(lock);
    }
  }

  std::mutex m_mutex;
  bool m_running = false;
  bool m_every_size = false;
  std::condition_variable m_wake;  // the helper's
  std::condition_variable m_made;  // a reservation's buffer made
  ReadyPages* m_reserved = nullptr;
  Slot m_slots[kSizes];
};

namespace {

PagesAhead& pages_ahead() noexcept {
  // Never destroyed: the helper may run until the process ends.
  static PagesAhead* ahead = new PagesAhead;
  return *ahead;
}

}  // namespace

void prepare_pages_ahead() noexcept { pages_ahead().every_size(); }

ReadyPages::ReadyPages(std::size_t size, int count) noexcept
    : m_length(mapped_length(size)), m_to_make(count < 0 ? 0 : count > kMaxCount ? kMaxCount : count) {
  if (m_to_make > 0) pages_ahead().reserve(this);
}

ReadyPages::Use::Use(ReadyPages* pages) noexcept : m_outer(t_ready) { t_ready = pages; }

ReadyPages::Use::~Use() { t_ready = m_outer; }

ReadyPages::~ReadyPages() {
  // Out of the list, and no longer written by the helper: what is left is ours.
  pages_ahead().cancel(this);
  for (int i = 0; i < m_count; ++i) ::munmap(m_ready[i], m_length);
}

void* allocate_pages(std::size_t size) noexcept {
  const std::size_t length = mapped_length(size);
  if (t_ready != nullptr) {
    if (void* ready = pages_ahead().take(t_ready, length)) return ready;
  }
  if (length >= kHugeSize && g_every_size.load(std::memory_order_relaxed)) {
    if (void* ready = pages_ahead().take(length)) return ready;
  }
  return map_pages(length);
}

namespace {

void* map_pages(std::size_t length) noexcept {
  if (length < kHugeSize) {
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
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
