// Internal. The start sequence's dialogs with the desk's windows: the
// agreement (CFXTZDlg), the message (CMsgDlg) and the login (CLogDlg over the
// desk core's login ports), with the updater run before the login.
//
// Thread contract: GUI thread only.
#pragma once

#include <QWidget>

#include "desk_context.h"
#include "login_logic.h"
#include "start_sequence.h"

namespace desk {

class DeskStartDialogs : public orv::desk::StartDialogs {
 public:
  explicit DeskStartDialogs(orv::desk::DeskContext& ctx, QWidget* parent = nullptr) : m_ctx(ctx), m_parent(parent) {}

  int agreement(int countdown) override;
  void message(const std::string& text) override;
  LoginResult login(const LoginSetup& setup) override;

  LoginWaits waits;
  std::chrono::milliseconds updater_limit{60000};

 private:
  orv::desk::DeskContext& m_ctx;
  QWidget* m_parent;
};

}  // namespace desk
