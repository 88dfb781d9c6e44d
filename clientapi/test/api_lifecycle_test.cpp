// ApiLifecycle on its own: what Release from a callback does when no thread
// can be started to end the object on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <system_error>
#include <thread>

#include "api_lifecycle.h"

namespace KIRVJQAPI {
namespace {

using namespace std::chrono_literals;

void quiet(const char*, ...) {}

// The object stays, silenced, and a Join that waits for its end returns all
// the same: nothing is left waiting for ever.
TEST(ApiLifecycle, ReleaseFromACallbackWithNoThreadToEndOnStillEndsJoin) {
  ApiLifecycle lifecycle(quiet, [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  lifecycle.callback_thread_started();
  std::atomic<bool> silenced{false}, torn_down{false}, joining{false};
  auto joined = std::make_shared<std::promise<int>>();
  std::future<int> join_result = joined->get_future();
  std::thread([&lifecycle, &joining, joined] {
    joining = true;
    joined->set_value(lifecycle.join());
  }).detach();  // left behind, not joined, should the wait never end
  std::thread callback([&] {
    lifecycle.note_callback_thread();
    while (!joining.load()) std::this_thread::yield();
    std::this_thread::sleep_for(50ms);  // the joiner waits on the latch by now, most likely
    lifecycle.release([&] { silenced = true; }, [&] { torn_down = true; });
  });
  callback.join();
  ASSERT_EQ(join_result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(join_result.get(), 0);
  EXPECT_TRUE(silenced.load());
  EXPECT_FALSE(torn_down.load());
  EXPECT_TRUE(lifecycle.releasing());
}

}  // namespace
}  // namespace KIRVJQAPI
