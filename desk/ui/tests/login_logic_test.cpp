// The login dialog's rules: completion, checks, the bounded waits of the
// login, the network test's addresses and the bounded program run.
#include "login_logic.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace desk {
namespace {

using namespace std::chrono_literals;

TEST(LoginLogicTest, AccountCompletion) {
  struct Case {
    const char* typed;
    // In the order of the rows: full length, prefix, filler. The filler goes between prefix and
    // typed text, so {8, "A", "0"} turns "123" into "A", four zeros and "123", 8 characters in
    // all.
    AccountFill rule;
    const char* out;
  };
  const Case cases[] = {
      {"123", {8, "", "0"}, "00000123"},
      {"123", {8, "A", "0"}, "A0000123"},
      {"123", {0, "", ""}, "123"},          // completion off
      {"12345678", {8, "", "0"}, "12345678"},
      {"123456789", {8, "", "0"}, "123456789"},  // too long is the button's check
      {"", {4, "", "0"}, "0000"},
  };
  for (const auto& c : cases) EXPECT_EQ(complete_account(c.typed, c.rule), c.out) << c.typed;
}

TEST(LoginLogicTest, ButtonChecksInOrder) {
  struct Case {
    const char *account, *password, *captcha;
    // 0 stands for completion being off: no length is checked and no default account is written.
    int length;
    LoginCheck check;
    const char* text;
    // write is already true in the row with an empty password, because the account counts as soon
    // as its length passes. renew is true for a wrong captcha but not for an empty one, so the
    // trader can still type the code on show.
    bool write, renew;
  };
  const Case cases[] = {
      {"123456789", "pw", "1234", 8, LoginCheck::account_too_long, "缺省账户超长!", false, false},
      {"12345678", "", "1234", 8, LoginCheck::password_empty, "密码有误!", true, false},
      {"123", "pw", "", 0, LoginCheck::captcha_empty, "验证码为空!", false, false},
      {"123", "pw", "123", 0, LoginCheck::captcha_wrong, "验证码有误!", false, true},
      {"123", "pw", "12345", 0, LoginCheck::captcha_wrong, "验证码有误!", false, true},
      {"123", "pw", "1243", 0, LoginCheck::captcha_wrong, "验证码有误!", false, true},
      {"123", "pw", "1234", 0, LoginCheck::ok, "", false, false},
      {"12345678", "pw", "1234", 8, LoginCheck::ok, "", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.account) + "/" + c.password + "/" + c.captcha);
    // The code on show is "1234", so the wrong rows cover a missing digit, an extra digit and two
    // digits swapped.
    LoginCheckResult r = check_login(c.account, c.password, c.captcha, "1234", c.length);
    EXPECT_EQ(r.check, c.check);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.write_default_account, c.write);
    EXPECT_EQ(r.new_captcha, c.renew);
  }
}

// The fronts on a simulated clock: each pause lets 15 ms pass.
struct LoginRig {
  std::chrono::steady_clock::time_point t0{};
  std::chrono::milliseconds elapsed{0};
  // Counted from the rig's start, not from the login: at 15 ms a pause the trader front is up
  // after two pauses, market data after four and the answer after six.
  std::chrono::milliseconds td_at{30}, md_at{60}, answer_at{90};  // -1 ms: never
  int td_result = 0;
  bool accepted = true;
  int td_logins = 0, md_logins = 0;
  std::chrono::milliseconds answer_after_login{-1};
  std::vector<std::string> statuses;
  LoginPorts ports;

  static bool at(std::chrono::milliseconds when, std::chrono::milliseconds now) { return when >= 0ms && now >= when; }
  // The lambdas hold this rig's address, so a rig must stay where it was built; the ports of a
  // copy would still read and count in the first one.
  LoginRig() {
    ports.td_connected = [this] { return at(td_at, elapsed); };
    ports.td_login = [this] {
      ++td_logins;
      return td_result;
    };
    ports.md_connected = [this] { return at(md_at, elapsed); };
    ports.md_login = [this] { ++md_logins; };
    // No answer (0) before a login was sent, even when answer_at has passed.
    ports.login_state = [this] { return td_logins && at(answer_at, elapsed) ? (accepted ? 1 : 3) : 0; };
    ports.logged_in = [this] { return accepted; };
    ports.last_message = [] { return std::string("密码错误"); };
    ports.status = [this](const std::string& s) { statuses.push_back(s); };
    // Only a pause moves the clock, so a wait that polled without pausing would never reach its
    // limit.
    ports.pause = [this] { elapsed += 15ms; };
    ports.now = [this] { return t0 + elapsed; };
  }
};

TEST(LoginLogicTest, LoginWaitsAreBoundedAndSayWhatTimedOut) {
  const LoginWaits waits{1000ms, 500ms, 2000ms};
  struct Case {
    const char* name;
    std::function<void(LoginRig&)> setup;
    // md can be true without accepted: the market-data login does not depend on the trader front's
    // answer. A trading login that could not be sent ends the run before it.
    bool accepted, md;
    int td_logins;
    const char* status;
  };
  const std::vector<Case> cases = {
      {"all up", [](LoginRig&) {}, true, true, 1, ""},
      {"no market data", [](LoginRig& r) { r.md_at = -1ms; }, true, false, 1, ""},
      {"no trader front", [](LoginRig& r) { r.td_at = -1ms; }, false, false, 0,
       "连接交易服务器超时(1秒),请检查网络后重试!"},
      {"login not sent", [](LoginRig& r) { r.td_result = -2; }, false, false, 1, "交易登录请求未发出[-2],请重试!"},
      {"no answer", [](LoginRig& r) { r.answer_at = -1ms; }, false, true, 1, "交易登录应答超时(2秒),请重试!"},
      {"refused", [](LoginRig& r) { r.accepted = false; }, false, true, 1, "密码错误"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoginRig rig;
    c.setup(rig);
    LoginOutcome out = run_login(rig.ports, waits);
    EXPECT_EQ(out.accepted, c.accepted);
    EXPECT_EQ(out.md_logged_in, c.md);
    EXPECT_EQ(rig.md_logins, c.md ? 1 : 0);
    EXPECT_EQ(rig.td_logins, c.td_logins);
    EXPECT_EQ(out.status, c.status);
    // front() on an empty vector is undefined, so this stops the test first.
    ASSERT_FALSE(rig.statuses.empty());
    EXPECT_EQ(rig.statuses.front(), "交易登录中...");
    // Never longer than the three bounds together (plus one poll each).
    EXPECT_LE(rig.elapsed, waits.td_connect + waits.md_connect + waits.answer + 45ms);
  }
  LoginRig rig;
  rig.md_at = -1ms;
  run_login(rig.ports, waits);
  // The 500 ms wait reads as 1 second, not 0. This text passes by as a status only; the outcome's
  // own status stays empty, as in the "no market data" row.
  EXPECT_EQ(rig.statuses[1], "连接行情服务器超时(1秒),行情未登录");
}

class NetworkTestFronts : public ::testing::Test {
 protected:
  // A folder of its own: each test is a process of its own, and several start
  // at once (a name made from the clock-seeded random seed was shared).
  void SetUp() override {
    // mkdtemp writes the unique name over the six X in place, so it needs a writable string ending
    // in them.
    std::string name = (std::filesystem::temp_directory_path() / "ui2_fronts_XXXXXX").string();
    ASSERT_NE(::mkdtemp(name.data()), nullptr) << name;
    dir = name;
    ini = (dir / "address.ini").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // Replaces the whole file, and the temporary stream closes with the statement, so the next read
  // sees all of it. Binary keeps each \r\n as given.
  void write(const std::string& text) { std::ofstream(ini, std::ios::binary) << text; }
  std::filesystem::path dir;
  std::string ini;
};

TEST_F(NetworkTestFronts, AddressesByAccountType) {
  // Address 3 exists for trading only, which gives the missing market-data address below.
  const std::string lists =
      "[TD_List]\r\nTD_Address2=tcp://10.0.0.2:1\r\nTD_Address3=tcp://10.0.0.3:1\r\nTD_Address8=tcp://10.0.0.8:1\r\n"
      "[MD_List]\r\nMD_Address2=tcp://10.0.1.2:1\r\nMD_Address8=tcp://10.0.1.8:1\r\n";
  write(lists);  // no [NowUsing]: type 2, indexes 2
  auto c = network_test_fronts(ini);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->td, "tcp://10.0.0.2:1");
  EXPECT_EQ(c->md, "tcp://10.0.1.2:1");

  write("[NowUsing]\r\nAccountUsing=2\r\n[DefaultAddress]\r\nTD_Qlook=3\r\nMD_Qlook=3\r\n" + lists);
  c = network_test_fronts(ini);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->td, "tcp://10.0.0.3:1");
  EXPECT_EQ(c->md, "");  // missing: the caller keeps its front

  // Type 1 takes address 8 from both lists.
  write("[NowUsing]\r\nAccountUsing=1\r\n" + lists);
  c = network_test_fronts(ini);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->td, "tcp://10.0.0.8:1");
  EXPECT_EQ(c->md, "tcp://10.0.1.8:1");

  // An unlisted type gives no result at all, unlike the missing address above, where the result
  // exists with an empty md.
  write("[NowUsing]\r\nAccountUsing=3\r\n" + lists);
  EXPECT_FALSE(network_test_fronts(ini));
}

}  // namespace
}  // namespace desk
