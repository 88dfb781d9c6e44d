// Public. The updater run before the login (what the login dialog does first):
// delete the installer an earlier update left, run update/Patchwell
// -AUTOCHECKVERSION and wait for it, then read [Comm] begin_load of
// .\update\updateconfig.ini.
//
// The installer's name comes from the updater's own (downloaded) settings, so
// it is confined to the update folder: an absolute name, a drive prefix or a
// ".." component deletes nothing.
// Thread contract: GUI thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "process.h"

namespace orv::desk {

class DeskContext;

// Runs a program and waits for it; its exit status, -1 when it can't start.
using ProcessRunner = std::function<int(const std::string& program, const std::vector<std::string>& args)>;

// The file to delete for save_name, under update_dir; empty when refused.
std::string installer_path(const std::string& update_dir, const std::string& save_name);

// True when an installation is under way and the desk must end.
bool RunUpdaterCheck(DeskContext& ctx, const ProcessRunner& run = orv::process::run_and_wait);

}  // namespace orv::desk
