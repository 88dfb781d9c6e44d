/*
 * Builds the login window from dialog units and runs one login attempt each time its button passes
 * the checks. on_ok sends the field texts through check_login, shows a refusal, or hands run_login
 * the callbacks made by m_setup.ports; an accepted outcome ends the dialog. The constructor only
 * lays out and connects the widgets, while on_init_dialog starts timer 2, the first captcha and
 * the keyboard hook. m_focusField, set by the account and password handlers, steers the keys in
 * pre_translate.
 */
#include "login_dialog.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QThread>
#include <random>

#include "desk_dialogs.h"
#include "geometry.h"

namespace desk {

namespace {
QLabel* label(QWidget* parent, const char* text, const QRect& r, const wnd::BaseUnits& base) {
  auto* l = new QLabel(QString::fromUtf8(text), parent);
  l->setGeometry(wnd::dlu_to_pixels(r, base));
  return l;
}

// The code must differ from run to run: an unseeded std::rand gives every
// start the same digits.
int captcha_digit_source() {
  // Seeded once per thread, on the first call. The mask keeps 31 bits, so the cast to int is never
  // negative and the % 10 in make_captcha_code stays within 0 to 9.
  static thread_local std::mt19937 engine{std::random_device{}()};
  return static_cast<int>(engine() & 0x7fffffff);
}
}  // namespace

CLogDlg::CLogDlg(LoginDialogSetup setup, QWidget* parent) : wnd::WinDialog(parent), m_setup(std::move(setup)) {
  setFont(desk_font());
  // Taken after setFont: the base units come from the dialog's font, and every rectangle below is
  // scaled by them.
  const wnd::BaseUnits base = wnd::base_units(font());
  resize(wnd::dlu_to_pixels(QRect(0, 0, 220, 130), base).size());
  label(this, "客 户 号：", QRect(20, 14, 45, 12), base);
  m_account = new wnd::WinEdit(this);
  m_account->set_id(1022);
  m_account->setGeometry(wnd::dlu_to_pixels(QRect(70, 12, 120, 14), base));
  label(this, "交易密码：", QRect(20, 34, 45, 12), base);
  m_password = new wnd::WinEdit(this);
  m_password->set_id(1024);
  m_password->set_password(true);
  m_password->setGeometry(wnd::dlu_to_pixels(QRect(70, 32, 120, 14), base));
  label(this, "验 证 码：", QRect(20, 54, 45, 12), base);
  m_captcha = new wnd::WinEdit(this);
  m_captcha->set_id(1074);
  m_captcha->setGeometry(wnd::dlu_to_pixels(QRect(70, 52, 60, 14), base));
  m_code = new CSkinValidateCode(this);
  m_code->setGeometry(wnd::dlu_to_pixels(QRect(135, 52, 55, 14), base));
  QFont code_font = font();
  code_font.setWeight(QFont::DemiBold);
  code_font.setItalic(true);
  m_code->set_code_font(code_font);
  m_status = new QLabel(this);
  m_status->setAlignment(Qt::AlignCenter);
  // Room for a second line above the buttons: the front's refusals can be long.
  m_status->setWordWrap(true);
  m_status->setGeometry(wnd::dlu_to_pixels(QRect(10, 70, 200, 22), base));
  QPushButton* ok = add_button(IDOK, QString::fromUtf8("登    录"));
  ok->setGeometry(wnd::dlu_to_pixels(QRect(20, 94, 50, 16), base));
  QPushButton* cancel = add_button(IDCANCEL, QString::fromUtf8("退    出"));
  cancel->setGeometry(wnd::dlu_to_pixels(QRect(85, 94, 50, 16), base));
  QPushButton* test = add_button(3, QString::fromUtf8("网络测速"));
  test->setGeometry(wnd::dlu_to_pixels(QRect(150, 94, 50, 16), base));
  test->setToolTip(QString::fromUtf8("账号类型切换需重启后生效"));
  set_default_button(ok);
  setTabOrder(m_account, m_password);
  setTabOrder(m_password, m_captcha);
  setTabOrder(m_captcha, ok);

  // The preset goes in before the handlers below are connected, so filling it runs none of them.
  m_account->set_text(m_setup.account);
  if (m_setup.hide_account) m_account->setEchoMode(QLineEdit::Password);
  QObject::connect(m_account, &wnd::WinEdit::focus_in, this, [this](bool) { m_focusField = 1; });
  QObject::connect(m_password, &wnd::WinEdit::focus_in, this, [this](bool) {
    m_focusField = 2;
    m_password->detach_input_method();
  });
  QObject::connect(m_account, &wnd::WinEdit::changed, this, [this] {
    m_focusField = 1;
    // With a length of 8, the eighth character moves on to the password. The hasFocus test keeps a
    // text set by code, such as the completion on focus_out, from pulling the focus along.
    if (m_account->text().size() == m_setup.fill.length && m_account->hasFocus()) m_password->setFocus();
  });
  QObject::connect(m_account, &wnd::WinEdit::focus_out, this, [this] {
    std::string done = complete_account(account(), m_setup.fill);
    if (done != account()) m_account->set_text(QString::fromStdString(done));
  });
  QObject::connect(m_code, &CSkinValidateCode::clicked, this, [this] { new_captcha(); });
}

CLogDlg::~CLogDlg() = default;

std::string CLogDlg::account() const { return m_account->text().toStdString(); }
std::string CLogDlg::password() const { return m_password->text().toStdString(); }

std::string CLogDlg::make_captcha_code() {
  std::string code;
  // A draw of 1237 gives '7'. A supplied m_setup.rand must not return negative numbers, whose
  // remainder would land below '0'.
  for (int i = 0; i < 4; ++i) code += static_cast<char>('0' + (m_setup.rand ? m_setup.rand() : captcha_digit_source()) % 10);
  return code;
}

void CLogDlg::new_captcha() {
  m_code->SetCode(make_captcha_code());
  m_code->DrawCode(m_code->width(), m_code->height());
  m_code->update();
}

// Whole: a message of the trading front ends with a line break, which made
// an empty second line and pushed the text's top out of the field; a long
// one wraps to a second line and only then gets a smaller font.
void CLogDlg::set_status(const QString& text) {
  const QString line = text.simplified();
  // Measured with the dialog's own font, not the label's current one, so a size reduced for one
  // long message does not carry over to the next.
  const QFontMetrics fm(font());
  // The width of two lines, less 4 pixels each and four 'x' widths for what word wrap leaves
  // unused at a line end. A 300 pixel label with a 6 pixel 'x' gives 2 * 296 - 24 = 568.
  const int room = 2 * (m_status->width() - 4) - 4 * fm.horizontalAdvance(QLatin1Char('x'));
  const int tenths = wnd::fitting_tenths(font(), line, room, 80);
  QFont f = font();
  f.setPointSizeF(tenths / 10.0);
  m_status->setFont(f);
  m_status->setText(line);
  m_status->setToolTip(line);
}

void CLogDlg::on_init_dialog() {
  setWindowTitle(m_setup.version + QString::fromUtf8("\nBrenvik-Orvanta"));
  set_status(QString::fromUtf8("连接服务器..."));
  set_timer(2, 1000);
  new_captcha();
  m_hook.emplace();
  m_account->setFocus();
}

void CLogDlg::on_timer(UINT id) {
  // Without a td_connected callback the connecting text simply stays. Once success has been shown
  // the timer is killed, and only on_command starts it again.
  if (id != 2 || m_connectedShown || !m_setup.td_connected || !m_setup.td_connected()) return;
  set_status(QString::fromUtf8(m_setup.account_using == 1 ? "连接生产服务器,成功!" : "连接测试服务器,成功!"));
  m_connectedShown = true;
  kill_timer(2);
}

void CLogDlg::on_ok() {
  LoginCheckResult check =
      check_login(account(), password(), m_captcha->text().toStdString(), m_code->code(), m_setup.fill.length);
  if (check.check == LoginCheck::account_too_long) {
    show_message(this, QString::fromStdString(check.text));
    m_account->setFocus();
    return;
  }
  // Done before the other refusals are handled: an account of acceptable length is kept as the
  // default even when the password or captcha then fails.
  if (check.write_default_account && m_setup.write_default_account) m_setup.write_default_account(account());
  if (check.check != LoginCheck::ok) {
    set_status(QString::fromStdString(check.text));
    // An empty password leaves the focus, the typed captcha and the shown code as they are.
    // Further down, only a wrong captcha draws a new code; an empty one keeps the current code.
    if (check.check == LoginCheck::password_empty) return;
    if (check.new_captcha) {
      m_captcha->set_text(QString());
      new_captcha();
    }
    m_captcha->setFocus();
    return;
  }
  if (!m_setup.ports) return;
  // The pause callback leaves user input queued while run_login waits, so a second click on the
  // login button cannot start another attempt inside this one.
  LoginPorts ports = m_setup.ports(
      account(), password(), [this](const std::string& s) { set_status(QString::fromStdString(s)); },
      [] {
        // One 15 ms poll; the dialog keeps painting meanwhile.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::msleep(15);
      });
  // Blocks until the attempt is decided. If it fails, the dialog stays open with the reason
  // already in the status line, and the same captcha serves for the next try.
  LoginOutcome out = run_login(ports, m_setup.waits);
  if (out.accepted) {
    m_hook.reset();
    end_dialog(IDOK);
  }
}

void CLogDlg::on_cancel() {
  m_hook.reset();
  end_dialog(IDCANCEL);
}

void CLogDlg::on_command(int id) {
  if (id != 3) return;
  // Stopped before the test, so that timer 2 cannot report a connection meanwhile. The flag must
  // be cleared too, or on_timer would return early and never announce the new connection.
  kill_timer(2);
  m_connectedShown = false;
  if (m_setup.network_test) m_setup.network_test();
  set_timer(2, 1000);
  set_status(QString::fromUtf8("连接服务器..."));
}

bool CLogDlg::pre_translate(wnd::KeyMsg& msg) {
  // Enter in the account field is rewritten in place to Tab and passed on, so it moves ahead
  // instead of pressing the default button. hasFocus is needed as well, because the captcha field
  // does not update m_focusField, which may still be 1 there.
  if (msg.vk == wnd::VK_RETURN && m_focusField == 1 && m_account->hasFocus()) {
    msg.vk = wnd::VK_TAB;
    return false;
  }
  // Both arrows do the same: they swap between account and password. From the captcha they go to
  // whichever of the two m_focusField did not name last.
  if (msg.vk == wnd::VK_UP || msg.vk == wnd::VK_DOWN) {
    if (m_focusField == 1)
      m_password->setFocus();
    else if (m_focusField == 2)
      m_account->setFocus();
    return true;
  }
  return wnd::WinDialog::pre_translate(msg);
}

}  // namespace desk
