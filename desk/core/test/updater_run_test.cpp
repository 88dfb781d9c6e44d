/*
 * Runs the update check with a callback in place of the real updater, and checks which file named
 * in updateconfig.ini gets deleted and when the desk is told to end.
 */
#include <gtest/gtest.h>

#include "desk_context.h"
#include "profile.h"
#include "recording_port.h"
#include "updater_run.h"

using namespace orv::desk;
using namespace orv::desk::testkit;

TEST(UpdaterRun, DeletesOnlyInsideTheUpdateFolderAndReadsBeginLoad) {
  TempDir dir;
  ManualClock clock;
  DeskContext ctx(dir.path, clock);
  ASSERT_TRUE(make_directory(dir / "update"));
  ASSERT_TRUE(make_directory(dir / "update/pkg"));
  spit(dir / "update/pkg/setup.run", "x");
  spit(dir / "keep.run", "x");
  struct {
    const char* save_name;
    // Both paths with ".." lead from the update folder to keep.run, which must survive.
    bool deleted_inside;
  } cases[] = {{"pkg/setup.run", true}, {"../keep.run", false}, {"/etc/passwd", false},
               {"C:\\keep.run", false}, {"pkg/../../keep.run", false}};
  for (auto& c : cases) {
    // Written again each round, because the first case deletes it.
    spit(dir / "update/pkg/setup.run", "x");
    profile_write(dir / "update/updateconfig.ini", "Comm", "save_name", c.save_name);
    profile_write(dir / "update/updateconfig.ini", "Comm", "begin_load", "0");
    std::vector<std::string> ran;
    bool exit_now = RunUpdaterCheck(ctx, [&](const std::string& program, const std::vector<std::string>& args) {
      ran.push_back(program + " " + args.at(0));
      return 0;
    });
    EXPECT_FALSE(exit_now);
    EXPECT_EQ(ran, std::vector<std::string>{dir.path + "/update/Patchwell -AUTOCHECKVERSION"});
    EXPECT_EQ(!path_exists(dir / "update/pkg/setup.run"), c.deleted_inside) << c.save_name;
    EXPECT_TRUE(path_exists(dir / "keep.run")) << c.save_name;
  }
  // The updater started an installer: the desk ends.
  EXPECT_TRUE(RunUpdaterCheck(ctx, [&](const std::string&, const std::vector<std::string>&) {
    profile_write(dir / "update/updateconfig.ini", "Comm", "begin_load", "1");
    return 0;
  }));
}
