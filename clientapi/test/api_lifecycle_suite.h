// Test suite: the lifecycle every API object shares (ApiLifecycle), run
// through the library's public class against a loopback front. Each
// library's tests instantiate it, in namespace lifecycle_suite, with traits:
//
//   struct Traits {
//     using Api = ...;    // the public API class
//     struct Front { std::string address() const; };  // answers ask()
//     // The library's callback class; calls hook(Via::kEvent) from
//     // OnFrontConnected and hook(Via::kFlow) from the answer to ask().
//     struct Spi { std::function<void(Via)> hook; ... };
//     static Api* create();       // a TCP object
//     static int ask(Api* api);   // a request the front answers (0 when sent)
//   };
//
// Thread contract: one test thread; the hooks run on the object's callback
// thread.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace lifecycle_suite {

using namespace std::chrono_literals;

// How a callback reaches the caller: as an event of the callback reactor
// (OnFrontConnected) or read from a flow (an answer). Both must know their
// thread for what Release and Join do there.
enum class Via { kEvent, kFlow };

inline constexpr std::chrono::milliseconds kLimit = 60s;

// A call on a thread of its own, waited for with a limit: one that never
// returns fails the test instead of hanging it (its thread is left behind).
class Background {
 public:
  explicit Background(std::function<int()> call) : m_state(std::make_shared<State>()) {
    std::thread([state = m_state, call = std::move(call)] {
      state->started = true;
      const int result = call();
      std::lock_guard<std::mutex> lock(state->mutex);
      state->result = result;
      state->done.notify_all();
    }).detach();
  }
  bool started() const { return m_state->started; }
  bool returned() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->result.has_value();
  }
  std::optional<int> wait(std::chrono::milliseconds limit = kLimit) const {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->done.wait_for(lock, limit, [&] { return m_state->result.has_value(); });
    return m_state->result;
  }

 private:
  struct State {
    std::atomic<bool> started{false};
    mutable std::mutex mutex;
    std::condition_variable done;
    std::optional<int> result;
  };
  std::shared_ptr<State> m_state;
};

inline bool eventually(const std::function<bool()>& condition) {
  const auto until = std::chrono::steady_clock::now() + kLimit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

template <class Traits>
class ApiLifecycle : public ::testing::Test {
 protected:
  using Api = typename Traits::Api;

  // An object on the front, not started yet: the hooks may use it.
  Api* create(typename Traits::Spi& spi) {
    Api* api = Traits::create();
    api->RegisterSpi(&spi);
    api->RegisterFront(front.address().c_str());
    return api;
  }

  typename Traits::Front front;
};

TYPED_TEST_SUITE_P(ApiLifecycle);

// Nothing runs before Init, nor after an Init without an address: Join has
// nothing to wait for and Release only frees the object.
TYPED_TEST_P(ApiLifecycle, JoinAndReleaseWhenNoThreadRuns) {
  for (const bool init : {false, true}) {
    typename TypeParam::Spi spi;
    std::atomic<int> callbacks{0};
    spi.hook = [&](Via) { ++callbacks; };
    auto* api = TypeParam::create();
    api->RegisterSpi(&spi);
    if (init) api->Init();
    EXPECT_EQ(Background([api] { return api->Join(); }).wait(), 0) << "init " << init;
    EXPECT_EQ(Background([api] {
                api->Release();
                return 0;
              }).wait(),
              0)
        << "init " << init;
    EXPECT_EQ(callbacks.load(), 0);
  }
}

// A callback that ends the object: Join there returns -1 at once, Release
// returns at once, a request asked after it returns -1 (nothing would answer
// it), the answer already asked for never reaches the callback object, and
// the object ends (a Join elsewhere returns) only once that callback has
// returned.
TYPED_TEST_P(ApiLifecycle, ReleaseFromACallback) {
  for (const Via from : {Via::kEvent, Via::kFlow}) {
    SCOPED_TRACE(from == Via::kEvent ? "from OnFrontConnected" : "from an answer");
    auto spi = std::make_unique<typename TypeParam::Spi>();
    std::atomic<int> callbacks{0}, join_in_callback{0}, asked_after_release{0};
    std::atomic<bool> released{false}, joiner_ended_in_callback{false};
    std::unique_ptr<Background> joiner;
    std::atomic<bool> joiner_set{false};
    auto* api = this->create(*spi);
    spi->hook = [&](Via via) {
      ++callbacks;
      if (via != from) {
        TypeParam::ask(api);
        return;
      }
      // The joiner waits before the object can go: not before this returns.
      while (!joiner_set) std::this_thread::yield();
      while (!joiner->started()) std::this_thread::yield();
      join_in_callback = api->Join();
      TypeParam::ask(api);
      api->Release();
      asked_after_release = TypeParam::ask(api);
      released = true;
      std::this_thread::sleep_for(200ms);
      joiner_ended_in_callback = joiner->returned();
    };
    api->Init();
    joiner = std::make_unique<Background>([api] { return api->Join(); });
    joiner_set = true;
    ASSERT_EQ(joiner->wait(), 0);
    EXPECT_TRUE(released.load());
    EXPECT_EQ(join_in_callback.load(), -1);
    EXPECT_EQ(asked_after_release.load(), -1);
    EXPECT_FALSE(joiner_ended_in_callback.load());
    EXPECT_EQ(callbacks.load(), from == Via::kEvent ? 1 : 2);
    spi.reset();  // the object has gone: nothing calls it any more
  }
}

// Release from another thread while every callback asks again, so that
// callbacks (and requests from them) are under way when it comes: every
// Join returns once it has, and no callback follows its return.
TYPED_TEST_P(ApiLifecycle, ReleaseFromAnotherThreadWhileCallbacksRun) {
  auto spi = std::make_unique<typename TypeParam::Spi>();
  std::atomic<int> callbacks{0};
  auto* api = this->create(*spi);
  spi->hook = [&](Via) {
    ++callbacks;
    TypeParam::ask(api);
  };
  api->Init();
  const Background first([api] { return api->Join(); });
  const Background second([api] { return api->Join(); });
  ASSERT_TRUE(eventually([&] { return callbacks.load() >= 20 && first.started() && second.started(); }));
  // Join must wait before the object goes: once it has, a Join is a use
  // after free like any call.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(first.returned());
  EXPECT_FALSE(second.returned());

  EXPECT_EQ(Background([api] {
              api->Release();
              return 0;
            }).wait(),
            0);
  const int after_release = callbacks.load();
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(second.wait(), 0);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(callbacks.load(), after_release);
  spi.reset();
}

REGISTER_TYPED_TEST_SUITE_P(ApiLifecycle, JoinAndReleaseWhenNoThreadRuns, ReleaseFromACallback,
                            ReleaseFromAnotherThreadWhileCallbacksRun);

}  // namespace lifecycle_suite
