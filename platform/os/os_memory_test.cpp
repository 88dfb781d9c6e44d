// Buffers made ready ahead: inside a Use, requests of the reservation's size
// get backed, zeroed memory, as many as were reserved; everything else gets
// fresh memory as before; a reservation dropped while its helper works
// gives back all it made.
#include "os_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace KirvBase::platform {
namespace {

constexpr std::size_t kSize = 3 * kHugeSize - 4096;  // as a flow's first segment is: not a whole number of huge pages
constexpr std::size_t kMapped = 3 * kHugeSize;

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

// The process's anonymous memory the system backs, in bytes.
std::size_t resident_anonymous() {
  std::ifstream status("/proc/self/status");
  std::string key;
  std::size_t kb = 0;
  while (status >> key) {
    if (key == "RssAnon:" && status >> kb) return kb * 1024;
    status.ignore(1 << 10, '\n');
  }
  return 0;
}

TEST(ReadyPages, UseTakesTheReservedBuffersBackedThenFreshMemory) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  ReadyPages ready(kSize, 2);
  struct Step {
    const char* what;
    bool inside_use;
    std::size_t size;
    bool backed;
  };
  const Step steps[] = {
      {"outside a Use", false, kSize, false},
      {"another size", true, kSize + kHugeSize, false},
      {"the first reserved", true, kSize, true},
      {"the second reserved", true, kSize, true},
      {"past the count", true, kSize, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    void* buffer;
    if (step.inside_use) {
      const ReadyPages::Use use(&ready);
      buffer = allocate_pages(step.size);
    } else {
      buffer = allocate_pages(step.size);
    }
    ASSERT_NE(buffer, nullptr);
    const std::size_t length = step.size;
    EXPECT_EQ(resident_pages(buffer, length), step.backed ? (length + page - 1) / page : 0);
    EXPECT_TRUE(all_zero(buffer, length));
    free_pages(buffer, step.size);
  }
}

TEST(ReadyPages, DroppedReservationGivesBackWhatItMade) {
  const std::size_t before = resident_anonymous();
  ASSERT_GT(before, 0u);
  {
    // Dropped while the helper makes its first buffer.
    ReadyPages dropped(kSize, ReadyPages::kMaxCount);
  }
  {
    ReadyPages kept(kSize, ReadyPages::kMaxCount);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (resident_anonymous() < before + ReadyPages::kMaxCount * kMapped &&
           std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(resident_anonymous(), before + ReadyPages::kMaxCount * kMapped) << "the helper made them all";
  }
  EXPECT_LT(resident_anonymous(), before + kMapped);
}

}  // namespace
}  // namespace KirvBase::platform
