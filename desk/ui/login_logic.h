// Internal. The login dialog's rules, kept out of the widgets: the account
// completion, the checks of the login button, the three waits of the login
// (each bounded, each saying what timed out), the addresses the network test
// takes, and a program run whose wait is bounded.
//
// Texts are UTF-8 unless marked GBK. Thread contract: GUI thread; the
// LoginPorts callbacks are called on the caller's thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace desk {

// Account completion: prefix + fill repeated + typed, up to length.
struct AccountFill {
  int length = 0;  // 0: completion off
  std::string prefix;
  std::string fill = "0";
};
// The account after the field loses the focus.
std::string complete_account(const std::string& typed, const AccountFill& rule);

enum class LoginCheck { ok, account_too_long, password_empty, captcha_empty, captcha_wrong };
struct LoginCheckResult {
  LoginCheck check = LoginCheck::ok;
  std::string text;               // the message (dialog for the account, status line otherwise)
  bool write_default_account = false;  // [TRADE] defaultkhh := the account
  bool new_captcha = false;
};
// The checks of the login button, in order.
LoginCheckResult check_login(const std::string& account, const std::string& password, const std::string& typed_captcha,
                             const std::string& captcha_code, int account_length);

// What the login waits on and calls.
struct LoginPorts {
  std::function<bool()> td_connected;
  std::function<int()> td_login;   // TdLogin's result
  std::function<bool()> md_connected;
  std::function<void()> md_login;
  std::function<int()> login_state;  // 0 waiting, else answered
  std::function<bool()> logged_in;
  std::function<std::string()> last_message;  // UTF-8
  std::function<void(const std::string&)> status;  // the status line
  // One poll step: keeps the dialog alive and lets time pass (15 ms).
  std::function<void()> pause;
  std::function<std::chrono::steady_clock::time_point()> now;
};

struct LoginWaits {
  std::chrono::milliseconds td_connect{10000};
  std::chrono::milliseconds md_connect{5000};
  std::chrono::milliseconds answer{15000};
};

struct LoginOutcome {
  bool accepted = false;
  bool md_logged_in = false;  // MdLogin was sent
  std::string status;         // what the status line shows at the end
};

// OnOK after the checks: wait for the trader front, TdLogin, wait for the
// market-data front and MdLogin, wait for the answer. A market-data front
// that does not come within its bound is skipped (the trader login goes on
// and the frame shows the market-data state); the other waits end the
// attempt with a text naming what timed out.
LoginOutcome run_login(LoginPorts& ports, const LoginWaits& waits = LoginWaits{});

// The fronts the network test takes from address.ini (GBK file); nothing for
// an account type other than 1 and 2, or an empty address, so no empty front
// is ever written.
struct FrontChoice {
  std::string td;
  std::string md;
};
std::optional<FrontChoice> network_test_fronts(const std::string& address_ini);

}  // namespace desk
