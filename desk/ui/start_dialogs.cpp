/*
 * Answers the start sequence's questions with modal windows and turns each outcome into the core's
 * own result values. Login is the long path: the updater check runs first and can end it, then the
 * context's settings, ports and actions are packed into one setup for the login dialog, and only
 * an accepted dialog fills the result.
 */
#include "start_dialogs.h"

#include "agreement_dialog.h"
#include "desk_bind.h"
#include "desk_dialogs.h"
#include "desk_settings.h"
#include "gbk_text.h"
#include "login_dialog.h"
#include "updater_run.h"

namespace desk {

int DeskStartDialogs::agreement(int countdown) {
  CFXTZDlg dlg(m_ctx.path(".\\license.txt"), m_parent);
  dlg.m_nCountdown = countdown;
  // The window's answer is mapped to the core's constants; whatever is not IDOK counts as a
  // refusal.
  return dlg.do_modal() == IDOK ? orv::desk::IDOK : orv::desk::IDCANCEL;
}

void DeskStartDialogs::message(const std::string& text) { show_message(m_parent, wnd::from_gbk(text)); }

orv::desk::StartDialogs::LoginResult DeskStartDialogs::login(const LoginSetup& setup) {
  LoginResult result;
  auto timed_out = [this](const std::string& program) {
    show_message(m_parent, QString::fromUtf8("程序运行超时，已结束: ") + QString::fromStdString(program));
  };
  // True asks the start to stop here, so the untouched default result goes back and no login
  // dialog is built.
  if (orv::desk::RunUpdaterCheck(m_ctx, bounded_runner(updater_limit, timed_out))) return result;

  LoginDialogSetup s;
  s.fill.length = setup.account_length;
  s.fill.prefix = setup.prefix;
  s.fill.fill = setup.fill;
  s.account = QString::fromStdString(setup.account);
  s.hide_account = m_ctx.config.If_hide != 0;
  s.account_using = m_ctx.config.AccountUsing;
  s.version = QString::fromStdString(orv::desk::kDeskVersion);
  s.waits = waits;
  orv::desk::DeskContext& ctx = m_ctx;
  // Read afresh at each call, so a connection that comes up while the dialog is open is seen; a
  // context without state counts as not connected.
  s.td_connected = [&ctx] { return ctx.state && ctx.state->m_bConnected.load() != 0; };
  s.ports = [&ctx](const std::string& account, const std::string& password,
                   std::function<void(const std::string&)> status, std::function<void()> pause) {
    return desk_login_ports(ctx, account, password, std::move(status), std::move(pause));
  };
  s.write_default_account = [&ctx](const std::string& a) {
    orv::desk::write_setting(ctx.config.config_ini, orv::desk::desk_setting("defaultkhh"), a);
  };
  s.network_test = [this, &ctx, timed_out] { desk_network_test(ctx, bounded_runner(std::chrono::seconds(120), timed_out)); };
  CLogDlg dlg(std::move(s), m_parent);
  if (dlg.do_modal() == IDOK) {
    result.result = orv::desk::IDOK;
    result.account = dlg.account();
    result.password = dlg.password();
  }
  return result;
}

}  // namespace desk
