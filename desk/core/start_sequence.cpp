/*
 * Takes the desk from the single-instance check to the logged-in flag, and handles its exit.
 * StartDesk turns a second instance away, makes the log folder and hands over to RunStartSequence,
 * which fills ctx in order: settings, account, state object, then both API objects, so that all of
 * them exist when the login dialog opens. A login not ended with IDOK releases the trader object
 * and drops the state again.
 */
#include "start_sequence.h"

#include "desk_context.h"
#include "desk_settings.h"
#include "desk_util.h"
#include "gbk.h"
#include "instance_lock.h"
#include "profile.h"
#include "trader_adapter.h"

namespace orv::desk {

bool StartDesk(DeskContext& ctx, StartDialogs& dialogs, const InstanceLock& lock) {
  if (!lock.acquired()) {
    dialogs.message(GBK("程序已经运行!"));
    return false;
  }
  make_directory(ctx.path(".\\log"));
  return RunStartSequence(ctx, dialogs) != 0;
}

int RunStartSequence(DeskContext& ctx, StartDialogs& dialogs) {
  DeskConfig& c = ctx.config;
  // A settings file that is no file (a FIFO, a device) or is past any real
  // size is read as a missing one: the defaults hold, and the log says why.
  for (const std::string* f : {&c.config_ini, &c.address_ini})
    if (std::string why = profile_file_problem(*f); !why.empty())
      ctx.log(ctx.stamp() + " settings file not read, defaults used: " + why + "\r\n");
  constexpr const Setting& accepted = desk_setting("isLicense");
  if (read_setting_int(c.config_ini, accepted) == 0) {
    if (dialogs.agreement(3) != IDOK) return 0;
    // Stored only after IDOK, so a declined agreement is asked again at the next start.
    write_setting(c.config_ini, accepted, "1");
  }
  load_start_settings(c);
  // With khhlen 8, a six-character default account is dropped with a message; an empty one passes
  // silently.
  if (!c.defaultkhh.empty() && static_cast<int>(c.defaultkhh.size()) != c.khhlen) {
    dialogs.message(strf(GBK("[%s]缺省账户长度不等于%d,已重置请重新输入！\r\n"), c.defaultkhh.c_str(), c.khhlen));
    c.defaultkhh.clear();  // the file keeps its value
  }
  ctx.account = c.defaultkhh;
  make_directory(ctx.path(".\\jy"));

  ctx.state = std::make_unique<CGlocalVarManager>(ctx);
  ctx.state->m_strTdFront = c.TD;
  ctx.state->m_strMdFront = c.MD;
  ctx.state->m_strVersion = kDeskVersion;
  TdCreateApi(ctx);
  ctx.md.create_api();

  StartDialogs::LoginSetup setup;
  if (c.khhzdbw == 1) {
    setup.account_length = c.khhlen;
    setup.prefix = c.Prefixion;
    setup.fill = c.khhbwc;
  }
  if (c.If_remember) setup.account = ctx.account;
  StartDialogs::LoginResult r = dialogs.login(setup);
  if (r.result == IDOK) {
    if (r.account != ctx.account) ctx.account = r.account;
    ctx.password = r.password;
    ctx.state->write_main_log(
        strf("%s %s%d\r\n", ctx.stamp().c_str(), GBK("当前自成交检查标志："), c.SelfDealCheck));
    // Writes through a volatile pointer are kept by the compiler, which could otherwise drop the
    // zeroing of a string about to be destroyed.
    volatile char* p = r.password.data();
    for (std::size_t i = 0; i < r.password.size(); ++i) p[i] = 0;
    return ctx.state->m_bLoggedIn.load();
  }
  TdReleaseApi(ctx);
  ctx.state.reset();
  ctx.forget_password();
  return 0;
}

void ExitDesk(DeskContext& ctx) {
  ctx.md.release();
  ctx.forget_password();
}

std::string DeskTitle(const std::string& version) { return version + "Brenvik-Orvanta"; }

}  // namespace orv::desk
