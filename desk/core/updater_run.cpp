#include "updater_run.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "desk_context.h"
#include "desk_util.h"
#include "profile.h"

extern char** environ;

namespace orv::desk {

int run_and_wait(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string prog = program;
  argv.push_back(prog.data());
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string installer_path(const std::string& update_dir, const std::string& save_name) {
  std::string name = save_name;
  for (char& c : name)
    if (c == '\\') c = '/';
  if (name.empty() || name[0] == '/' || (name.size() >= 2 && name[1] == ':')) return std::string();
  std::size_t pos = 0;
  while (pos <= name.size()) {
    std::size_t slash = name.find('/', pos);
    if (slash == std::string::npos) slash = name.size();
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
  return profile_int(ini, "Comm", "begin_load", 0) != 0;
}

}  // namespace orv::desk
