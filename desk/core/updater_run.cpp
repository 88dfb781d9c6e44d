/*
 * Removes a leftover installer, runs the updater and then reads its verdict, in that order. Only a
 * path that installer_path returns is deleted, and an empty one counts as a refusal.
 */
#include "updater_run.h"

#include <cstdio>

#include "desk_context.h"
#include "desk_util.h"
#include "profile.h"

namespace orv::desk {

std::string installer_path(const std::string& update_dir, const std::string& save_name) {
  std::string name = save_name;
  // Done first, so the checks below need to know only one separator.
  for (char& c : name)
    if (c == '\\') c = '/';
  if (name.empty() || name[0] == '/' || (name.size() >= 2 && name[1] == ':')) return std::string();
  std::size_t pos = 0;
  while (pos <= name.size()) {
    std::size_t slash = name.find('/', pos);
    if (slash == std::string::npos) slash = name.size();
    // Compares whole components: "a/../b" is refused, while "a..b" passes.
    if (name.compare(pos, slash - pos, "..") == 0 && slash - pos == 2) return std::string();
    pos = slash + 1;
  }
  return resolve_path(update_dir, name);
}

bool RunUpdaterCheck(DeskContext& ctx, const ProcessRunner& run) {
  std::string ini = ctx.path(".\\update\\updateconfig.ini");
  std::string save_name = profile_string(ini, "Comm", "save_name", "", 255);
  if (!save_name.empty()) {
    std::string target = installer_path(ctx.path(".\\update"), save_name);
    if (target.empty())
      ctx.log(strf("%s [update]save_name [%s] is outside the update folder: not deleted\r\n", ctx.stamp().c_str(),
                   save_name.c_str()));
    else if (path_exists(target))
      std::remove(target.c_str());
  }
  run(ctx.path(".\\update\\Patchwell"), {"-AUTOCHECKVERSION"});
  // Read after the run, as the updater may have changed the setting; a missing one counts as 0.
  return profile_int(ini, "Comm", "begin_load", 0) != 0;
}

}  // namespace orv::desk
