// Public (framework-internal use). Zero-filled memory in whole pages for
// large buffers that are written once from end to end, such as a flow's
// segments.
//
// A first write to a fresh page costs a fault; on a virtual machine that is
// tens of microseconds per 4 KiB page, far more than the write. Buffers of
// at least kHugeSize are therefore laid on 2 MiB boundaries and offered to
// the kernel for huge pages, so one fault backs 2 MiB where the kernel
// grants it (and 4 KiB pages as before where it does not). A buffer that
// may stay nearly empty, and whose first writes are on a path with no time
// to lose, asks for small pages instead: backing a fresh huge page can take
// milliseconds (the kernel may compact memory to find one), and it holds
// 2 MiB for the few bytes written.
//
// Thread contract: any thread; a buffer is freed once, with the size it was
// allocated with. Nothing here waits for another thread, so a child forked
// while other threads allocate can allocate too.
#pragma once

#include <cstddef>

namespace KirvBase::platform {

inline constexpr std::size_t kHugeSize = std::size_t{2} << 20;

// How a buffer of kHugeSize and more is backed.
enum class PageSize {
  huge,   // 2 MiB per fault where the kernel grants it
  small,  // one 4 KiB page per fault, only the pages written
};

// size bytes (rounded up to whole pages, and to kHugeSize from kHugeSize
// up), zero-filled; null when the system has no memory for it.
void* allocate_pages(std::size_t size, PageSize pages = PageSize::huge) noexcept;
// Gives back what allocate_pages(size) returned; null is ignored.
void free_pages(void* pages, std::size_t size) noexcept;

// For a process whose memory grows all the time (a test front keeping every
// report): from now on, each size allocate_pages is asked for in huge pages
// from kHugeSize up is also mapped and written once ahead, a few buffers of
// it, by a helper thread, and the next requests of that size take those
// buffers when they are ready (fresh memory otherwise). The faults of fresh
// memory then cost the helper, not the caller. Idempotent; the helper lives
// until the process ends (a forked child has none, and maps for itself).
void prepare_pages_ahead() noexcept;

}  // namespace KirvBase::platform
