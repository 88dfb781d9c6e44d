// Page memory: zero-filled buffers of either page size; a buffer in small
// pages holds only the pages written (a huge page would back 2 MiB at the
// first write, where the kernel grants huge pages).
#include "os_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

namespace KirvBase::platform {
namespace {

constexpr std::size_t kSize = 3 * kHugeSize - 4096;  // as a flow's first segment is: not a whole number of huge pages

// How many of the buffer's pages the system backs now.
std::size_t resident_pages(const void* buffer, std::size_t length) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in((length + page - 1) / page);
  if (::mincore(const_cast<void*>(buffer), length, in.data()) != 0) return 0;
  std::size_t count = 0;
  for (unsigned char c : in) count += c & 1;
  return count;
}

bool all_zero(const void* buffer, std::size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  for (std::size_t i = 0; i < length; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

TEST(PageMemory, BothPageSizesGiveZeroedMemorySmallOnlyThePagesWritten) {
  for (const PageSize pages : {PageSize::huge, PageSize::small}) {
    SCOPED_TRACE(pages == PageSize::small ? "small" : "huge");
    auto* buffer = static_cast<char*>(allocate_pages(kSize, pages));
    ASSERT_NE(buffer, nullptr);
    // A flow segment's first item and its index entry at the other end.
    buffer[0] = 1;
    buffer[kSize - 1] = 1;
    if (pages == PageSize::small) {
      EXPECT_EQ(resident_pages(buffer, kSize), 2u);
    }
    EXPECT_TRUE(all_zero(buffer + 1, kSize - 2));
    free_pages(buffer, kSize);
  }
}

}  // namespace
}  // namespace KirvBase::platform
