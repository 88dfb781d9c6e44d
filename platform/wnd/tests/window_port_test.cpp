/*
 * Exercises posted window messages, work handed to the GUI thread and stop signals, using real
 * threads and real signals. The test body stands in for the GUI thread: posting only queues, and
 * handlers run when the body calls QCoreApplication::processEvents(). Handlers can therefore
 * append to plain local vectors without a lock, and posting threads are joined before events are
 * processed so that the expected counts are complete.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <csignal>
#include <memory>
#include <thread>
#include <vector>

#include "message_box_service.h"
#include "terminate_watch.h"
#include "window_port.h"

namespace wnd {
namespace {

struct Received {
  UINT msg;
  WPARAM w;
  LPARAM l;
  bool operator==(const Received& o) const { return msg == o.msg && w == o.w && l == o.l; }
};

TEST(WindowPort, PostsFromOtherThreadsRunOnTheGuiThreadInPostingOrder) {
  std::vector<Received> got;
  std::vector<std::thread::id> threads;
  WindowPort port([&](UINT m, WPARAM w, LPARAM l) {
    got.push_back({m, w, l});
    threads.push_back(std::this_thread::get_id());
  });
  const HWND hwnd = port.hwnd();
  constexpr int kPerThread = 2000;
  std::thread a([hwnd] {
    // l is derived from w so the check below can tell that both travel together: i = 5 must arrive
    // as w 5 and l -5.
    for (int i = 0; i < kPerThread; ++i) EXPECT_TRUE(post_message(hwnd, WM_USER + 101, i, -i));
  });
  std::thread b([hwnd] {
    for (int i = 0; i < kPerThread; ++i) EXPECT_TRUE(post_message(hwnd, WM_USER + 146, i, i));
  });
  a.join();
  b.join();
  EXPECT_TRUE(got.empty());  // nothing runs until the GUI thread handles its events
  QCoreApplication::processEvents();
  ASSERT_EQ(got.size(), 2u * kPerThread);
  // One counter per sender, since order is kept within a thread while the two threads may
  // interleave freely.
  WPARAM next_a = 0, next_b = 0;
  for (const Received& r : got) {
    if (r.msg == WM_USER + 101) {
      EXPECT_EQ(r.w, next_a++);
      EXPECT_EQ(r.l, -static_cast<LPARAM>(r.w));
    } else {
      EXPECT_EQ(r.w, next_b++);
    }
  }
  for (std::thread::id id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(WindowPort, MessagesForAWindowThatIsGoneAreDropped) {
  int handled = 0;
  auto port = std::make_unique<WindowPort>([&](UINT, WPARAM, LPARAM) { ++handled; });
  const HWND hwnd = port->hwnd();
  EXPECT_TRUE(is_window(hwnd));
  EXPECT_TRUE(post_message(hwnd, WM_USER + 100));
  EXPECT_TRUE(post_message(hwnd, WM_USER + 100));
  port.reset();  // two still queued
  EXPECT_FALSE(is_window(hwnd));
  EXPECT_FALSE(post_message(hwnd, WM_USER + 100));
  QCoreApplication::processEvents();
  EXPECT_EQ(handled, 0);

  // A window not created yet has no handle; a new port never reuses an old one.
  EXPECT_FALSE(post_message(0, WM_USER + 100));
  WindowPort later;
  EXPECT_NE(later.hwnd(), hwnd);
}

TEST(WindowPort, AHandlerMayPostAndDestroyOtherWindows) {
  std::vector<int> order;
  auto victim = std::make_unique<WindowPort>([&](UINT, WPARAM w, LPARAM) { order.push_back(static_cast<int>(w)); });
  WindowPort first([&](UINT, WPARAM w, LPARAM) {
    order.push_back(static_cast<int>(w));
    // Message 1 runs in `victim`, then 2 runs here, posts 3 and destroys `victim`. Both 3 and the
    // 99 already queued lose their target, so `order` ends as 1, 2.
    post_message(victim->hwnd(), 0, 3);
    victim.reset();
  });
  post_message(victim->hwnd(), 0, 1);
  post_message(first.hwnd(), 0, 2);
  post_message(victim->hwnd(), 0, 99);  // queued after `first` drops it
  QCoreApplication::processEvents();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}


TEST(PostToGui, LibraryMessagesFromAWorkerBecomeBoxesOnTheGuiThread) {
  ScopedScriptedBoxes boxes;
  route_library_messages_to_boxes();
  // The bytes are not valid UTF-8, so the comparison below covers the text conversion too.
  std::thread worker([] { AfxMessageBox("\xb2\xe9\xd1\xaf\xca\xa7\xb0\xdc", MB_ICONSTOP); });  // 查询失败
  worker.join();
  EXPECT_TRUE(boxes->boxes().empty());  // nothing shown off the GUI thread
  QCoreApplication::processEvents();
  ASSERT_EQ(boxes->boxes().size(), 1u);
  EXPECT_EQ(boxes->boxes()[0].text, QString::fromUtf8("查询失败"));
  EXPECT_EQ(boxes->boxes()[0].type, static_cast<UINT>(MB_ICONSTOP));
  SetMessageSink({});

  std::vector<int> order;
  std::thread poster([&] {
    // i is captured by value because the lambda runs after its loop pass has ended; `order` is
    // still alive when the queue drains below.
    for (int i = 0; i < 100; ++i) post_to_gui([&order, i] { order.push_back(i); });
  });
  poster.join();
  QCoreApplication::processEvents();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

// A stop signal no longer ends the process where it stands: it is handed to
// the GUI thread, and the handlers that were there come back afterwards.
TEST(TerminateWatch, StopSignalsRunTheHandlerOnTheGuiThreadAndTheOldHandlingReturns) {
  struct sigaction before {};
  ::sigaction(SIGTERM, nullptr, &before);
  std::vector<int> got;
  {
    TerminateWatch watch([&](int sig) { got.push_back(sig); });
    // Stops here on failure, because raising SIGTERM without the watch in place would by default
    // end the test process.
    ASSERT_TRUE(watch.active());
    TerminateWatch second([](int) {});
    EXPECT_FALSE(second.active());  // one at a time
    // raise() returns only after the signal handler has run, so the emptiness check below looks at
    // the state after delivery.
    ASSERT_EQ(std::raise(SIGTERM), 0);
    ASSERT_EQ(std::raise(SIGHUP), 0);
    EXPECT_TRUE(got.empty());  // not inside the signal handler
    // Events are processed in slices of up to 20 ms until both signals arrive; the 3 second limit
    // turns a lost signal into a failure instead of a hang.
    QElapsedTimer t;
    t.start();
    while (got.size() < 2 && t.elapsed() < 3000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(got, (std::vector<int>{SIGTERM, SIGHUP}));
  }
  struct sigaction after {};
  ::sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
}  // namespace wnd
