// End to end across processes: the front killed mid-stream and started again
// on its state folder, and the client killed mid-stream and followed by a new
// process that resumes. Every return is delivered exactly once, in order. A
// child forked while its parent's objects start logs in with an object of
// its own.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "sanitizers.h"
#include "heldport.h"
#include "qvexpeer.h"
#include "recording_spi.h"
#include "tradefront.h"
#include "trader_api.h"

namespace {

using namespace std::chrono_literals;
using KirvTest::ChildProcess;

// How long a test waits for what must come: a bound for hangs, not a speed
// (a sanitized child process on a busy machine takes seconds to start).
constexpr auto kHangLimit = 60s;

// A hook that logs account in (password "pass" + account) from every
// OnFrontConnected of api.
std::function<void(const KirvTest::Callback&)> login_on_connect(KIRVJQAPI::CKIRVQvexJQTraderApi* api,
                                                                const std::string& account) {
  return [api, account](const KirvTest::Callback& c) {
    if (c.name != "OnFrontConnected") return;
    CKIRVQvexJQReqUserLoginField req{};
    std::strcpy(req.LogInAccount, account.c_str());
    std::strcpy(req.Password, ("pass" + account).c_str());
    api->ReqUserLogin(&req, 1);
  };
}

std::string temp_dir() {
  char pattern[] = "/tmp/jqtraderapi-proc-XXXXXX";
  return mkdtemp(pattern);
}

std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> front_args(int port, const std::string& state) {
  return {TRADEFRONT_PROGRAM, "--investors", TRADEFRONT_FIXTURE, "--port", std::to_string(port),
          "--trading-day", "20261214", "--state-dir", state, "--quiet"};
}

int listening_port(ChildProcess& front) {
  std::string line;
  while (front.read_line(line)) {
    if (line.rfind("listening on 127.0.0.1:", 0) == 0) return std::atoi(line.c_str() + 23);
  }
  return 0;
}

// The private flow count of INV001, from the front's console.
int private_count(ChildProcess& front) {
  front.write_line("sequences");
  std::string line;
  while (front.read_line(line)) {
    if (line.rfind("public ", 0) != 0) continue;
    const auto at = line.find("INV001 ");
    return at == std::string::npos ? 0 : std::atoi(line.c_str() + at + 7);
  }
  return -1;
}

TEST(EndToEndProcesses, FrontKilledMidStreamAndStartedAgain) {
  const std::string state = temp_dir();
  const std::string dir = temp_dir();
  // The front's port, held by this process across both fronts (the killed
  // one's could go to another test meanwhile), and the query port after it,
  // where the API looks for a query front this program does not run.
  const std::vector<KirvTest::HeldPort> held = KirvTest::HeldPort::consecutive(2);
  ASSERT_EQ(held.size(), 2u);
  const int port = held[0].port();
  auto front = std::make_unique<ChildProcess>(front_args(port, state));
  ASSERT_EQ(listening_port(*front), port);

  KirvTest::RecordingSpi spi;
  auto* api = KIRVJQAPI::CKIRVQvexJQTraderApi::CreateQvexJQTraderApi(dir.c_str(), false);
  // A failed assertion returns early: the API's threads must stop calling
  // the spi before it goes.
  struct Releaser {
    KIRVJQAPI::CKIRVQvexJQTraderApi*& api;
    ~Releaser() {
      if (api != nullptr) api->Release();
    }
  } releaser{api};
  spi.hook = login_on_connect(api, "10001");
  api->RegisterSpi(&spi);
  api->RegisterFront(("tcp://127.0.0.1:" + std::to_string(port)).c_str());
  api->SubscribePrivateFlow(KIRVJQAPI::Resume);
  api->Init();
  ASSERT_TRUE(spi.wait_for("OnRspUserLogin", 1, kHangLimit));

  int sent = 0;
  for (; sent < 2000; ++sent) front->write_line("notice INV001 n" + std::to_string(sent + 1));
  ASSERT_TRUE(spi.wait_for("OnRtnTradingNotice", 100, kHangLimit));
  front->kill_now();
  ASSERT_TRUE(spi.wait_for("OnFrontDisconnected", 1, kHangLimit));

  front = std::make_unique<ChildProcess>(front_args(port, state));
  ASSERT_EQ(listening_port(*front), port);
  const int kept = private_count(*front);  // what the first front wrote before it died
  ASSERT_GE(kept, 100);
  for (int k = kept + 1; k <= kept + 500; ++k) front->write_line("notice INV001 n" + std::to_string(k));
  ASSERT_TRUE(spi.wait_for("OnRtnTradingNotice", static_cast<size_t>(kept + 500), kHangLimit));
  std::this_thread::sleep_for(300ms);
  const auto notices = spi.named("OnRtnTradingNotice");
  ASSERT_EQ(notices.size(), static_cast<size_t>(kept + 500));
  for (size_t i = 0; i < notices.size(); ++i) {
    ASSERT_EQ(std::string(notices[i].as<CKIRVQvexJQTradingNoticeField>().Content), "n" + std::to_string(i + 1));
  }
  api->Release();
  api = nullptr;
  front->end();  // judged: exit 0 after SIGTERM, no sanitizer report
  std::filesystem::remove_all(dir);
  std::filesystem::remove_all(state);
}

TEST(EndToEndProcesses, ClientKilledMidStreamAndANewProcessResumes) {
  KirvTest::TradeFrontOptions options;
  std::string error;
  ASSERT_TRUE(KirvTest::load_accounts(TRADEFRONT_FIXTURE, options.accounts, error)) << error;
  options.trading_day = "20261214";
  KirvTest::TradeFront front(options);
  const std::string dir = temp_dir();
  const std::string log = dir + "/returns.log";
  const std::string address = "tcp://127.0.0.1:" + std::to_string(front.port());
  auto client_args = [&](int block_at, int orders) {
    return std::vector<std::string>{E2E_CLIENT_PROGRAM, "--front", address, "--dir", dir, "--log", log,
                                    "--block-at", std::to_string(block_at), "--orders", std::to_string(orders)};
  };
  {
    ChildProcess first(client_args(700, 40));
    // 40 orders, each filled in one trade, then a long stream of notices.
    ASSERT_TRUE(KirvTest::eventually([&] { return !read_lines(log).empty(); }, kHangLimit));
    ASSERT_TRUE(KirvTest::eventually([&] { return front.state().private_sequence("INV001") >= 80; }, kHangLimit));
    front.flood_private("INV001", 2000);
    // Killed inside its 700th notice callback.
    ASSERT_TRUE(KirvTest::eventually(
        [&] {
          int n = 0;
          for (const auto& l : read_lines(log)) n += l[0] == 'N';
          return n == 699;
        },
        kHangLimit));
    std::this_thread::sleep_for(100ms);
    first.kill_now();
  }
  ChildProcess second(client_args(0, 0));
  ASSERT_TRUE(KirvTest::eventually(
      [&] {
        int n = 0;
        for (const auto& l : read_lines(log)) n += l[0] == 'N';
        return n >= 2000;
      },
      kHangLimit));
  std::this_thread::sleep_for(300ms);
  second.end();

  std::vector<int> serials;
  std::set<std::string> trades;
  int trade_lines = 0;
  for (const auto& line : read_lines(log)) {
    if (line[0] == 'N') serials.push_back(std::atoi(line.c_str() + 2 + std::strlen("notice ")));
    if (line[0] == 'T') {
      trades.insert(line);
      ++trade_lines;
    }
  }
  ASSERT_EQ(serials.size(), 2000u);
  for (size_t i = 1; i < serials.size(); ++i) ASSERT_EQ(serials[i], serials[i - 1] + 1) << i;
  EXPECT_EQ(trade_lines, 40);
  EXPECT_EQ(trades.size(), 40u);
  std::filesystem::remove_all(dir);
}


// The child of a fork: its own object on the front, logging in from
// OnFrontConnected; each step as a line on `report`, then _exit (nothing of
// the parent's test runs here).
[[noreturn]] void forked_child_logs_in(const std::string& address, int report) {
  auto say = [report](const std::string& line) {
    const std::string text = line + "\n";
    (void)!write(report, text.data(), text.size());
  };
  const std::string dir = temp_dir();
  KirvTest::RecordingSpi spi;
  auto* api = KIRVJQAPI::CKIRVQvexJQTraderApi::CreateQvexJQTraderApi(dir.c_str(), false);
  spi.hook = login_on_connect(api, "10002");
  api->RegisterSpi(&spi);
  api->RegisterFront(address.c_str());
  api->SubscribePrivateFlow(KIRVJQAPI::Restart);
  api->SubscribePublicFlow(KIRVJQAPI::Restart);
  api->Init();
  const bool answered = spi.wait_for("OnRspUserLogin", 1, kHangLimit / 2);
  say(answered ? "login answered, error " + std::to_string(spi.named("OnRspUserLogin")[0].error_id)
               : "no login answer");
  api->Release();
  say("released");
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  _exit(answered ? 0 : 2);
}

TEST(EndToEndProcesses, ChildForkedDuringInitLogsInWithItsOwnObject) {
  // A process serving several accounts: its objects start, each logging in
  // from OnFrontConnected, and it forks 0, 1 or 20 ms after the last Init.
  // Whatever its threads (gone in the child) held or were making then, the
  // child's own object connects, gets its login answer and is released.
#if defined(KIRV_TEST_TSAN)
  // It keeps the parent's threads as running in the child, whose new threads
  // then reuse their ids: it ends such a child ("dup thread with used id").
  GTEST_SKIP() << "ThreadSanitizer cannot follow the threads of a child forked from a threaded process";
#endif
#if defined(KIRV_TEST_ASAN)
  // This compiler's AddressSanitizer does not hold its allocator's locks
  // across fork (glibc's malloc does): a child forked while another thread
  // allocates waits in malloc for ever, before any of the library's code.
  GTEST_SKIP() << "AddressSanitizer's allocator is not fork-safe: a child can wait in malloc for ever";
#endif
  KirvTest::TradeFrontOptions options;
  std::string error;
  ASSERT_TRUE(KirvTest::load_accounts(TRADEFRONT_FIXTURE, options.accounts, error)) << error;
  options.trading_day = "20261214";
  KirvTest::TradeFront front(options);
  const std::string address = "tcp://127.0.0.1:" + std::to_string(front.port());
  constexpr int kParentObjects = 4;
  for (const auto delay : {0ms, 1ms, 20ms}) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      SCOPED_TRACE("fork " + std::to_string(delay.count()) + " ms after Init, attempt " + std::to_string(attempt));
      struct Parent {
        std::string dir = temp_dir();
        KirvTest::RecordingSpi spi;
        KIRVJQAPI::CKIRVQvexJQTraderApi* api = KIRVJQAPI::CKIRVQvexJQTraderApi::CreateQvexJQTraderApi(dir.c_str(), false);
        ~Parent() {
          api->Release();
          std::filesystem::remove_all(dir);
        }
      };
      std::vector<std::unique_ptr<Parent>> parents;
      for (int i = 0; i < kParentObjects; ++i) {
        auto p = std::make_unique<Parent>();
        auto* api = p->api;
        p->spi.hook = login_on_connect(api, "10001");
        api->RegisterSpi(&p->spi);
        api->RegisterFront(address.c_str());
        api->SubscribePrivateFlow(KIRVJQAPI::Restart);
        api->SubscribePublicFlow(KIRVJQAPI::Restart);
        parents.push_back(std::move(p));
      }
      for (const auto& p : parents) p->api->Init();
      std::this_thread::sleep_for(delay);
      int report[2];
      ASSERT_EQ(pipe(report), 0);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        close(report[0]);
        forked_child_logs_in(address, report[1]);
      }
      close(report[1]);
      // The child's lines until it ends, for at most kHangLimit: then it is
      // killed and named hung, the step it reached with it.
      std::string lines;
      const auto give_up = std::chrono::steady_clock::now() + kHangLimit;
      bool ended = false;
      while (!ended) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{report[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[256];
        const ssize_t n = read(report[0], chunk, sizeof chunk);
        if (n <= 0) ended = true;  // its end closed the pipe
        else lines.append(chunk, static_cast<size_t>(n));
      }
      close(report[0]);
      if (!ended) kill(child, SIGKILL);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      // The first hang ends the test: each costs the whole bound.
      ASSERT_TRUE(ended) << "the child hung; it said: " << lines;
      EXPECT_EQ(lines, "login answered, error 0\nreleased\n");
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
  }
}
}  // namespace
