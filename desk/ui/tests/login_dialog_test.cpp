// The login dialog on the offscreen platform: the checks, the captcha, the
// account completion and the login through scripted ports.
#include "login_dialog.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <QApplication>
#include <QLabel>
#include <QTest>

#include "dialog_script.h"

namespace desk {
namespace {

using testing::MessageRecorder;
using testing::ModalScript;

struct Scripted {
  int state = 0;  // the answer once the login is sent: 1 accepted, 3 refused
  bool accepted = true;
  int td_logins = 0;
  std::vector<std::string> defaults;
  std::string last_message = "客户密码错误";

  LoginDialogSetup setup() {
    LoginDialogSetup s;
    auto n = std::make_shared<int>(0);
    s.rand = [n] { return (*n)++; };  // codes "0123", "4567", ...
    s.waits = LoginWaits{std::chrono::milliseconds(300), std::chrono::milliseconds(50), std::chrono::milliseconds(300)};
    s.td_connected = [] { return true; };
    s.write_default_account = [this](const std::string& a) { defaults.push_back(a); };
    s.ports = [this](const std::string&, const std::string&, std::function<void(const std::string&)> status,
                     std::function<void()> pause) {
      LoginPorts p;
      p.td_connected = [] { return true; };
      p.td_login = [this] {
        ++td_logins;
        return 0;
      };
      p.md_connected = [] { return true; };
      p.md_login = [] {};
      p.login_state = [this] { return td_logins ? (accepted ? 1 : 3) : 0; };
      p.logged_in = [this] { return accepted; };
      p.last_message = [this] { return last_message; };
      p.status = std::move(status);
      p.pause = std::move(pause);
      p.now = [] { return std::chrono::steady_clock::now(); };
      return p;
    };
    return s;
  }
};

void type(QWidget* w, const char* text) {
  w->setFocus();
  QTest::keyClicks(w, QString::fromUtf8(text));
}

// Without an injected source the codes must not be the fixed sequence of an
// unseeded std::rand, or every start shows the same digits.
TEST(LoginDialog, CaptchaCodesDoNotFollowTheProcessWideRand) {
  Scripted sc;
  LoginDialogSetup s = sc.setup();
  s.rand = nullptr;
  CLogDlg dlg(std::move(s));
  std::string from_rand, from_dialog;
  std::srand(1);
  for (int i = 0; i < 20; ++i) from_rand += static_cast<char>('0' + std::rand() % 10);
  std::srand(1);
  for (int n = 0; n < 5; ++n) from_dialog += dlg.make_captcha_code();
  EXPECT_NE(from_dialog, from_rand);
}

TEST(LoginDialog, CaptchaChecksThenLogin) {
  Scripted sc;
  sc.accepted = false;
  CLogDlg dlg(sc.setup());
  int result = 0;
  {
    ModalScript script([&](wnd::WinDialog&) {
      EXPECT_EQ(dlg.captcha()->code(), "0123");
      type(dlg.account_edit(), "880001");
      dlg.press(IDOK);
      EXPECT_EQ(dlg.status_text(), QString::fromUtf8("密码有误!"));
      type(dlg.password_edit(), "pw");
      dlg.press(IDOK);
      EXPECT_EQ(dlg.status_text(), QString::fromUtf8("验证码为空!"));
      EXPECT_EQ(dlg.captcha()->code(), "0123");  // same code
      type(dlg.captcha_edit(), "012");
      dlg.press(IDOK);
      EXPECT_EQ(dlg.status_text(), QString::fromUtf8("验证码有误!"));
      EXPECT_EQ(dlg.captcha()->code(), "4567");  // a new one
      EXPECT_TRUE(dlg.captcha_edit()->text().isEmpty());
      EXPECT_EQ(sc.td_logins, 0);

      // Refused: the status shows why and the captcha stays valid.
      type(dlg.captcha_edit(), "4567");
      dlg.press(IDOK);
      EXPECT_EQ(sc.td_logins, 1);
      EXPECT_EQ(dlg.status_text(), QString::fromUtf8("客户密码错误"));
      EXPECT_EQ(dlg.captcha()->code(), "4567");
      EXPECT_FALSE(dlg.ended());

      sc.accepted = true;
      dlg.press(IDOK);
    });
    result = dlg.do_modal();
  }
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(sc.td_logins, 2);
  EXPECT_EQ(dlg.account(), "880001");
  EXPECT_EQ(dlg.password(), "pw");
  EXPECT_TRUE(sc.defaults.empty());  // completion off: defaultkhh not written
}

// The front's refusal as the trader callback keeps it (time stamp, text, line
// break): whole inside the status field, with no empty line above or below.
TEST(LoginDialog, RefusalIsShownWhole) {
  Scripted sc;
  sc.accepted = false;
  struct Case {
    const char* message;
    const char* shown;
  } cases[] = {
      {"20261214 10:00:00 [Login]客户密码错误\r\n", "20261214 10:00:00 [Login]客户密码错误"},
      {"20261214 10:00:00 [Login]客户密码错误,请核对客户号与交易密码后重新登录,连续错误将锁定账户\r\n",
       "20261214 10:00:00 [Login]客户密码错误,请核对客户号与交易密码后重新登录,连续错误将锁定账户"},
  };
  for (const Case& c : cases) {
    sc.last_message = c.message;
    sc.td_logins = 0;
    CLogDlg dlg(sc.setup());
    ModalScript script([&](wnd::WinDialog&) {
      type(dlg.account_edit(), "880001");
      type(dlg.password_edit(), "pw");
      type(dlg.captcha_edit(), "0123");
      dlg.press(IDOK);
      ASSERT_EQ(sc.td_logins, 1);
      EXPECT_EQ(dlg.status_text(), QString::fromUtf8(c.shown));
      const QLabel* line = dlg.status_label();
      const QFontMetrics fm(line->font());
      const QRect need = fm.boundingRect(QRect(0, 0, line->width(), 10000), Qt::TextWordWrap, line->text());
      EXPECT_LE(need.width(), line->width()) << c.shown;
      EXPECT_LE(need.height(), line->height()) << c.shown;
      dlg.press(IDCANCEL);
    });
    dlg.do_modal();
  }
}

TEST(LoginDialog, AccountCompletionAndLengthCheck) {
  Scripted sc;
  LoginDialogSetup s = sc.setup();
  s.fill = AccountFill{8, "", "0"};
  CLogDlg dlg(std::move(s));
  MessageRecorder boxes([&](wnd::WinDialog&) {
    type(dlg.account_edit(), "123");
    dlg.password_edit()->setFocus();  // leaving the field completes it
    EXPECT_EQ(dlg.account(), "00000123");

    dlg.account_edit()->set_text(QString::fromUtf8("123456789"));
    dlg.press(IDOK);
    EXPECT_TRUE(sc.defaults.empty());  // nothing written for a too-long account
    dlg.press(IDCANCEL);
  });
  EXPECT_EQ(dlg.do_modal(), IDCANCEL);
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0], QString::fromUtf8("缺省账户超长!"));
}

}  // namespace
}  // namespace desk
