#include "os_fence.h"

#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace KirvBase::platform {

namespace detail {
std::atomic<bool> g_asymmetric{false};
}  // namespace detail

namespace {

long membarrier(int command) { return ::syscall(SYS_membarrier, command, 0, 0); }

bool register_process() {
  const long supported = membarrier(MEMBARRIER_CMD_QUERY);
  if (supported < 0 || !(supported & MEMBARRIER_CMD_PRIVATE_EXPEDITED)) return false;
  return membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

// The registration runs once, under a lock that fork() waits for: a child
// forked while another thread registers would otherwise find it begun and
// wait for a thread it does not have (a function-local static's guard).
std::mutex g_register_lock;
std::atomic<bool> g_register_done{false};

const int g_atfork = ::pthread_atfork([] { g_register_lock.lock(); }, [] { g_register_lock.unlock(); },
                                      [] { g_register_lock.unlock(); });

}  // namespace

void prepare_fences() noexcept {
  if (g_register_done.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(g_register_lock);
  if (g_register_done.load(std::memory_order_relaxed)) return;
  // Set only after the kernel has registered us: a hot side that sees it
  // true can rely on every later heavy_fence.
  if (register_process()) detail::g_asymmetric.store(true, std::memory_order_seq_cst);
  g_register_done.store(true, std::memory_order_release);
}

#if defined(KIRV_FENCE_OUT_OF_LINE)
void light_fence() noexcept {
  if (detail::g_asymmetric.load(std::memory_order_relaxed))
    std::atomic_signal_fence(std::memory_order_seq_cst);
  else
    std::atomic_thread_fence(std::memory_order_seq_cst);
}
#endif

void heavy_fence() noexcept {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (!detail::g_asymmetric.load(std::memory_order_seq_cst)) return;
  if (membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return;
  // A forked child starts unregistered while its hot paths still take the
  // light fence: register it and try again.
  if (errno == EPERM && membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0 &&
      membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0)
    return;
  // Not seen on a kernel that registered us; the slow global barrier orders
  // the hot side all the same.
  membarrier(MEMBARRIER_CMD_GLOBAL);
}

}  // namespace KirvBase::platform
