// FIFOs in place of settings files, made on purpose.
#include <sys/stat.h>

#include <filesystem>

#include "fake_trader_api.h"
#include "gbk.h"
#include "instance_lock.h"
#include "profile.h"
#include "recording_port.h"
#include "start_sequence.h"
#include "testing/bounded_call.h"
#include "trader_adapter.h"
#include "trader_fixture.h"

using namespace orv::desk;
using namespace orv::desk::testkit;

namespace {

// Answers the start's dialogs from a script and records what they were given. Without an on_login
// handler the login returns a default result, which the start takes as cancelled.
struct ScriptedDialogs : StartDialogs {
  int agreement_answer = IDOK;
  int agreements = 0;
  std::vector<std::string> messages;
  LoginSetup seen;
  std::function<LoginResult(const LoginSetup&)> on_login;

  int agreement(int countdown) override {
    ++agreements;
    EXPECT_EQ(countdown, 3);
    return agreement_answer;
  }
  // Kept in UTF-8, so tests can compare with plain literals.
  void message(const std::string& text) override { messages.push_back(from_gbk(text)); }
  LoginResult login(const LoginSetup& setup) override {
    // Stored before the handler runs, so a test can inspect the setup even when the login is
    // cancelled.
    seen = setup;
    return on_login ? on_login(setup) : LoginResult{};
  }
};

// Unlike the trader fixture, this one attaches no API and makes no state object: the start
// sequence has to create both, and the tests check when it does.
struct StartFixture : ::testing::Test {
  TempDir dir;
  ManualClock clock{{2023, 9, 8, 8, 30, 0}};
  FakeTraderFactory factory;
  DeskContext ctx{dir.path, clock};
  ScriptedDialogs dialogs;

  void SetUp() override {
    // The factory must be set before a start runs, so that the API it makes is the fake one.
    ctx.trader_factory = factory.fn();
    ctx.disk_serial_reader = [] { return std::string("SN1"); };
    ctx.md.m_mode = 'S';
  }
  // A login dialog that logs in through the adapter and the fake.
  void accept_login(const std::string& account) {
    // The account is captured by value because the handler runs long after accept_login has
    // returned.
    dialogs.on_login = [this, account](const StartDialogs::LoginSetup&) {
      // The request has to be accepted first; the fake then plays the server's answer through its
      // callback thread.
      EXPECT_EQ(TdLogin(ctx, account, "pw"), 0);
      FakeTraderApi* api = factory.last();
      api->deliver([](CKIRVQvexJQTraderSpi& s) {
        CKIRVQvexJQRspUserLoginField rec{};
        set_field(rec.UserID, "U1");
        s.OnRspUserLogin(&rec, nullptr, 2);
      });
      // Waits until the login reply has been handled, so the dialog does not report success before
      // the adapter has processed it.
      api->wait_idle();
      return StartDialogs::LoginResult{IDOK, account, "pw"};
    };
  }
};

}  // namespace

TEST_F(StartFixture, AcceptedLicenceAndLoginStartTheDesk) {
  spit(dir / "config.ini", "[COMM]\r\nisLicense=1\r\nTD=tcp://127.0.0.1:1\r\n[TRADE]\r\ndefaultkhh=12345678\r\n");
  spit(dir / "address.ini", "[NowUsing]\r\nAccountUsing=2\r\n[Account]\r\nIf_remember=1\r\n");
  accept_login("12345678");
  InstanceLock lock("qjOVA", dir.path, dir.path);
  ASSERT_TRUE(StartDesk(ctx, dialogs, lock));
  // isLicense=1 in the file lets the start skip the agreement, which the count of zero below
  // confirms.
  EXPECT_EQ(dialogs.agreements, 0);
  EXPECT_EQ(dialogs.seen.account, "12345678");
  // No khhzdbw is set in this file and the dialog is given length 0. The account length test sets
  // khhzdbw=1 and there expects the real length.
  EXPECT_EQ(dialogs.seen.account_length, 0);
  EXPECT_EQ(ctx.account, "12345678");
  EXPECT_EQ(ctx.state->m_strVersion, "V5.2.0 [20230908]");
  EXPECT_EQ(DeskTitle(ctx.state->m_strVersion), "V5.2.0 [20230908]Brenvik-Orvanta");
  EXPECT_TRUE(is_directory(dir / "jy"));
  EXPECT_EQ(factory.last()->front(), "tcp://127.0.0.1:1");
  ctx.state->m_logFile.flush();
  // The flag is 1 because the file does not set SelfDealCheck, whose default is 1.
  EXPECT_EQ(from_gbk(slurp(dir / "log/log.txt")), "20230908 08:30:00 当前自成交检查标志：1\r\n");
  // Leaving the desk must also wipe the password that the login stored.
  ExitDesk(ctx);
  EXPECT_TRUE(ctx.password.empty());
}

TEST_F(StartFixture, DeclinedAgreementEndsAndLeavesTheFlag) {
  dialogs.agreement_answer = IDCANCEL;
  EXPECT_EQ(RunStartSequence(ctx, dialogs), 0);
  EXPECT_EQ(dialogs.agreements, 1);
  // A declined agreement writes nothing, so the question comes again at the next start.
  EXPECT_EQ(profile_int(ctx.config.config_ini, "COMM", "isLicense", 0), 0);
  EXPECT_EQ(ctx.state, nullptr);
  dialogs.agreement_answer = IDOK;
  EXPECT_EQ(RunStartSequence(ctx, dialogs), 0);  // the login is cancelled this time
  // The flag is stored once the agreement is accepted and does not wait for a login, so it is 1
  // although this run also ended without one.
  EXPECT_EQ(profile_int(ctx.config.config_ini, "COMM", "isLicense", 0), 1);
}

TEST_F(StartFixture, AccountLengthRulesAndTheResetMessage) {
  // System 1 forces length 12 and system 2 forces 8, while 3 leaves the 5 from the file. The
  // account has eight characters, so only system 2 matches and keeps it without a message.
  struct {
    int using_;
    const char* account;
    int khhlen_in_file;
    bool reset;
  } cases[] = {{1, "12345678", 12, true}, {2, "12345678", 8, false}, {3, "12345678", 5, true}};
  for (auto& c : cases) {
    TempDir d;
    // Each case gets its own directory and context, so a length written for one system cannot
    // reach the next.
    DeskContext fresh(d.path, clock);
    fresh.trader_factory = factory.fn();
    fresh.md.m_mode = 'S';
    spit(d / "config.ini", std::string("[COMM]\r\nisLicense=1\r\n[TRADE]\r\nkhhlen=5\r\nkhhzdbw=1\r\nkhhbwc=9\r\ndefaultkhh=") + c.account + "\r\n");
    spit(d / "address.ini", "[NowUsing]\r\nAccountUsing=" + std::to_string(c.using_) + "\r\n[Account]\r\nPrefixion=00\r\n");
    ScriptedDialogs dl;
    EXPECT_EQ(RunStartSequence(fresh, dl), 0);
    EXPECT_EQ(profile_int(fresh.config.config_ini, "TRADE", "khhlen", 0), c.khhlen_in_file) << c.using_;
    EXPECT_EQ(dl.messages.size(), c.reset ? 1u : 0u) << c.using_;
    if (c.reset) {
      // The number in the message is the length after the system's rule was applied, for example
      // 12 for system 1 and not the 5 first written to the file.
      EXPECT_EQ(dl.messages[0], "[12345678]缺省账户长度不等于" + std::to_string(c.khhlen_in_file) + ",已重置请重新输入！\r\n");
    }
    EXPECT_EQ(dl.seen.account_length, c.khhlen_in_file);
    EXPECT_EQ(dl.seen.prefix, "00");
    EXPECT_EQ(dl.seen.fill, "9");
    EXPECT_EQ(profile_string(fresh.config.config_ini, "TRADE", "defaultkhh", ""), c.account);  // file keeps it
  }
}

TEST_F(StartFixture, CancelledLoginReleasesTheApiBeforeTheStateGoes) {
  spit(dir / "config.ini", "[COMM]\r\nisLicense=1\r\n");
  dialogs.on_login = [this](const StartDialogs::LoginSetup&) {
    // A cancelled dialog may still hand back a password; the last check makes sure it is not kept.
    return StartDialogs::LoginResult{IDCANCEL, "x", "secret"};
  };
  EXPECT_EQ(RunStartSequence(ctx, dialogs), 0);
  ASSERT_EQ(factory.made.size(), 1u);
  // The factory's record can still be read after the state is gone, and it shows exactly one
  // release.
  EXPECT_EQ(factory.made[0]->released.load(), 1);
  EXPECT_EQ(ctx.state, nullptr);
  EXPECT_TRUE(ctx.password.empty());
}

TEST_F(StartFixture, ASecondInstanceIsRefused) {
  // This lock must stay alive through the StartDesk call below, as it is what makes the second one
  // fail.
  InstanceLock first("qjOVA", dir.path, dir.path);
  InstanceLock second("qjOVA", dir.path, dir.path);
  EXPECT_FALSE(StartDesk(ctx, dialogs, second));
  EXPECT_EQ(dialogs.messages, std::vector<std::string>{"程序已经运行!"});
  // The refusal comes before any API is made, so a second copy does not open a trader connection.
  EXPECT_EQ(factory.made.size(), 0u);
}

// A settings file that is no file, or is far past any real size, is read as a
// missing one: the start goes on with the defaults, in bounded time and
// memory, and the log says which file and why.
TEST(StartSettings, ASettingsFileThatIsNoFileGivesTheDefaultsAndALogLine) {
  // Opening a FIFO for reading normally blocks until a writer appears, and there is none here, so
  // a plain open would hang the start.
  auto fifo = [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); };
  struct Case {
    const char* file;
    std::function<void(const std::string&)> make;
    const char* why;
    int khhlen;  // 12: config.ini not written either; 8: written as address.ini's default asks
  } cases[] = {
      {"config.ini", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); },
       "not a regular file", 12},
      {"config.ini", fifo, "not a regular file", 12},
      {"config.ini", [](const std::string& p) {
         spit(p, "");
         // Extends the empty file to 6 GiB, or 6442450944 bytes, without writing data. That is far
         // above the limit of 1048576 bytes and would show up as memory growth if it were read in.
         std::filesystem::resize_file(p, std::uintmax_t{6} << 30);
       },
       "larger than 1048576 bytes", 12},
      {"address.ini", fifo, "not a regular file", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.why);
    TempDir d;
    c.make(d / c.file);
    // Everything the start needs is built inside the bounded call, so a hang or runaway memory use
    // is reported as a failed case. The returned string is how the results get out.
    const testkit::BoundedRun run = testkit::run_bounded([&] {
      ManualClock clock{{2023, 9, 8, 8, 30, 0}};
      FakeTraderFactory factory;
      DeskContext ctx(d.path, clock);
      ctx.trader_factory = factory.fn();
      ctx.md.m_mode = 'S';
      ScriptedDialogs dialogs;  // agreement accepted, login cancelled
      RunStartSequence(ctx, dialogs);
      std::deque<std::string> lines;
      ctx.log_queue.take_all(lines);
      std::string out = std::to_string(dialogs.agreements) + "|" + std::to_string(dialogs.seen.account_length) + "|" +
                        std::to_string(ctx.config.khhlen) + "|";
      // Other log lines are left out, so the comparison sees the settings message alone and would
      // also notice a duplicate.
      for (const std::string& l : lines)
        if (l.find("settings") != std::string::npos) out += l;
      return out;
    });
    EXPECT_TRUE(run.ended) << (run.timed_out ? "timed out" : run.memory_exceeded ? "memory grew" : "crashed");
    // For a FIFO as config.ini the result begins 1|0|12|: the agreement was asked once because the
    // licence flag defaults to 0, the dialog got length 0, and khhlen kept its built-in 12.
    EXPECT_EQ(run.result, "1|0|" + std::to_string(c.khhlen) + "|20230908 08:30:00 settings file not read, defaults used: " +
                              c.why + ": " + (d / c.file) + "\r\n");
    // The growth is in kilobytes, so the limit is 32 MB.
    EXPECT_LT(run.rss_growth_kb, 32 * 1024);
  }
}
