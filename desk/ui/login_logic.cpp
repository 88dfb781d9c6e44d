/*
 * Works on plain strings and callbacks and touches no widget. complete_account and check_login
 * only compute a result for the dialog to act on. run_login takes the trading link, the login
 * request, the market-data link and the answer strictly in that order, polling through wait_until.
 * network_test_fronts stands apart and reads its choice from the ini text.
 */
#include "login_logic.h"

#include <cstdio>

#include "desk_settings.h"

namespace desk {

std::string complete_account(const std::string& typed, const AccountFill& rule) {
  if (rule.length <= 0 || static_cast<int>(typed.size()) >= rule.length) return typed;
  std::string out = rule.prefix;
  // Length 8, prefix "10" and typed "123" leave 8 - 2 - 3 = 3 fills: "10000123". When prefix and
  // typed text already exceed the length the count is negative, nothing is filled in, and
  // check_login refuses the result as too long.
  int repeats = rule.length - static_cast<int>(rule.prefix.size()) - static_cast<int>(typed.size());
  for (int i = 0; i < repeats; ++i) out += rule.fill;
  return out + typed;
}

LoginCheckResult check_login(const std::string& account, const std::string& password, const std::string& typed_captcha,
                             const std::string& captcha_code, int account_length) {
  LoginCheckResult r;
  if (account_length > 0) {
    if (static_cast<int>(account.size()) > account_length) {
      r.check = LoginCheck::account_too_long;
      r.text = "缺省账户超长!";
      return r;
    }
    // Set before the password and captcha checks, so their refusals carry it too. A length of 0
    // turns off both this and the length check.
    r.write_default_account = true;
  }
  if (password.empty()) {
    r.check = LoginCheck::password_empty;
    r.text = "密码有误!";
    return r;
  }
  if (typed_captcha.empty()) {
    r.check = LoginCheck::captcha_empty;
    r.text = "验证码为空!";
    return r;
  }
  if (typed_captcha.size() != 4 || typed_captcha != captcha_code) {
    r.check = LoginCheck::captcha_wrong;
    r.text = "验证码有误!";
    r.new_captcha = true;
  }
  return r;
}

namespace {

// The condition is tested before the clock, so one that already holds succeeds even with a bound
// of zero. A wait may overrun its bound by about one pause.
bool wait_until(LoginPorts& p, const std::function<bool()>& ready, std::chrono::milliseconds bound) {
  auto start = p.now();
  while (!ready()) {
    if (p.now() - start >= bound) return false;
    p.pause();
  }
  return true;
}

std::string seconds(const char* format, std::chrono::milliseconds bound) {
  char buf[160];
  // Rounds up to whole seconds: 1500 ms gives 2499 / 1000 = 2, and 10000 ms stays 10. The format
  // must hold exactly one %lld.
  std::snprintf(buf, sizeof buf, format, static_cast<long long>((bound.count() + 999) / 1000));
  return buf;
}

}  // namespace

LoginOutcome run_login(LoginPorts& p, const LoginWaits& waits) {
  LoginOutcome out;
  p.status("交易登录中...");
  if (!wait_until(p, p.td_connected, waits.td_connect)) {
    out.status = seconds("连接交易服务器超时(%lld秒),请检查网络后重试!", waits.td_connect);
    p.status(out.status);
    return out;
  }
  int sent = p.td_login();
  if (sent != 0) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "交易登录请求未发出[%d],请重试!", sent);
    out.status = buf;
    p.status(out.status);
    return out;
  }
  // Market data is not needed to trade: a front that is not there within its
  // bound is left to the reconnect, and the frame shows its state.
  if (wait_until(p, p.md_connected, waits.md_connect)) {
    p.md_login();
    out.md_logged_in = true;
  } else {
    p.status(seconds("连接行情服务器超时(%lld秒),行情未登录", waits.md_connect));
  }
  // This bound starts only after the market-data wait has ended, so the waits add up: with the
  // defaults, 10 + 5 + 15 = 30 seconds at worst.
  if (!wait_until(p, [&p] { return p.login_state() != 0; }, waits.answer)) {
    out.status = seconds("交易登录应答超时(%lld秒),请重试!", waits.answer);
    p.status(out.status);
    return out;
  }
  if (p.logged_in()) {
    out.accepted = true;
    return out;
  }
  out.status = p.last_message();
  p.status(out.status);
  return out;
}

std::optional<FrontChoice> network_test_fronts(const std::string& ini) {
  using orv::desk::desk_setting;
  using orv::desk::read_setting_int;
  using orv::desk::read_setting_text;
  int type = read_setting_int(ini, desk_setting("AccountUsing"));
  int td = 0, md = 0;
  if (type == 2) {
    td = read_setting_int(ini, desk_setting("TD_Qlook"));
    md = read_setting_int(ini, desk_setting("MD_Qlook"));
  } else if (type == 1) {
    td = read_setting_int(ini, desk_setting("TD_Actual"));
    md = read_setting_int(ini, desk_setting("MD_Actual"));
  } else {
    return std::nullopt;
  }
  FrontChoice c;
  // The number read above selects the address entry: a TD_Qlook of 3 asks for trading address 3.
  c.td = read_setting_text(ini, desk_setting("TD_Address%d"), td);
  c.md = read_setting_text(ini, desk_setting("MD_Address%d"), md);
  return c;
}

}  // namespace desk
