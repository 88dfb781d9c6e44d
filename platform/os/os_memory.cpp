#include "os_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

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

}  // namespace

void* allocate_pages(std::size_t size) noexcept {
  const std::size_t length = mapped_length(size);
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

void free_pages(void* pages, std::size_t size) noexcept {
  if (pages != nullptr) ::munmap(pages, mapped_length(size));
}

}  // namespace KirvBase::platform
