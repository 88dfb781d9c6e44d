// Public. The desk's start, headless: the single-instance guard, the log
// folder, the start sequence (agreement, account-length rules, settings,
// state object, both API objects, login dialog) and the exit. The dialogs
// are reached through StartDialogs, which the UI implements with its modal
// dialogs and tests with a script.
//
// Thread contract: GUI thread.
#pragma once

#include <string>

namespace orv::desk {

class DeskContext;
class InstanceLock;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

class StartDialogs {
 public:
  struct LoginSetup {
    int account_length = 0;   // account completion: 0 when off
    std::string prefix;
    std::string fill;
    std::string account;      // preset account ([Account] If_remember)
  };
  struct LoginResult {
    int result = IDCANCEL;
    std::string account;
    std::string password;
  };
  virtual ~StartDialogs() = default;
  // The user agreement with its countdown; IDOK when accepted.
  virtual int agreement(int countdown) = 0;
  // A modal message (CMsgDlg), GBK text.
  virtual void message(const std::string& text) = 0;
  // The login dialog; it ends with IDOK only after an accepted trader login.
  virtual LoginResult login(const LoginSetup& setup) = 0;
};

constexpr const char* kDeskVersion = "V5.2.0 [20230908]";

// InitInstance without the windows: false ends the program (second
// instance, abandoned start). lock: the single-instance lock, already made.
bool StartDesk(DeskContext& ctx, StartDialogs& dialogs, const InstanceLock& lock);
// The logged-in flag after the login dialog, 0 when the start is abandoned.
int RunStartSequence(DeskContext& ctx, StartDialogs& dialogs);
// ExitInstance: the market-data library object and its callbacks go, and the
// kept password is zeroed.
void ExitDesk(DeskContext& ctx);

// The document title: the version text followed by Brenvik-Orvanta.
std::string DeskTitle(const std::string& version);

}  // namespace orv::desk
