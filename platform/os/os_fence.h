// Public (framework-internal use). Fences for a store-then-load handshake
// between a hot path and a rare one, with the whole cost on the rare side.
//
// Both sides store their own flag and then load the other's; at least one
// must see the other's store. With a full fence on each side the hot path
// pays for draining its store buffer on every pass, which stalls it on every
// cache line another core holds. Here the hot side only keeps the compiler's
// order (light_fence), and the rare side makes every running thread of the
// process execute a full barrier (heavy_fence, the kernel's membarrier): for
// the hot thread, either its load comes after that barrier and sees the rare
// side's store, or its own store came before it and is visible once
// heavy_fence returns. Where the kernel lacks the call both sides use full
// fences.
//
// Thread contract: any thread. heavy_fence costs a system call and a few
// microseconds; keep it off paths that run per item.
#pragma once

#include <atomic>

namespace KirvBase::platform {

namespace detail {
// True once the process is registered for expedited barriers.
extern std::atomic<bool> g_asymmetric;
}  // namespace detail

// Registers the process, once; cheap after the first call. Call it before
// the hot path runs, or that path uses full fences until it is done.
void prepare_fences() noexcept;

#if defined(__SANITIZE_THREAD__)
#define KIRV_FENCE_OUT_OF_LINE 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KIRV_FENCE_OUT_OF_LINE 1
#endif
#endif

#if defined(KIRV_FENCE_OUT_OF_LINE)
// ThreadSanitizer warns at every inlined thread fence; one copy keeps the
// warning to this file.
void light_fence() noexcept;
#else
inline void light_fence() noexcept {
  if (detail::g_asymmetric.load(std::memory_order_relaxed))
    std::atomic_signal_fence(std::memory_order_seq_cst);
  else
    std::atomic_thread_fence(std::memory_order_seq_cst);
}
#endif

void heavy_fence() noexcept;

}  // namespace KirvBase::platform
