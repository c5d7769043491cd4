// A power loss at any point of a DASKO run: every state that the POSIX
// model allows (what the syncs made durable, names only once their
// directory was synced, and any part of the rest) leaves one generation or
// a swap that the next run finishes, into a sound database that keeps
// every record it held before.
#include <gtest/gtest.h>

#include <string>

#include "boardgen.h"
#include "dasko.h"
#include "sweep_test_util.h"
#include "testsupport.h"

namespace {

int dasko_run() {
  const char *argv[] = {"dasko", nullptr};
  return dasko_main(1, argv);
}

TEST(DaskoPowerLossSweep, NoStateIsUnsoundOrLosesARecord) {
  boardgen::TempBoard templ(testsupport::sync_free_temp_dir());
  ASSERT_TRUE(testsupport::write_live_board(templ.path));
  // Records that GORVA added stand behind the areas' blocks, so that the
  // new generation differs from the old one in every file.
  const testsupport::ToolResult gorva = testsupport::run_live_tool("gorva", templ.path, {"/q"});
  ASSERT_EQ(gorva.status, 0) << gorva.out << gorva.err;
  const int target = testsupport::sweep_trials(40, 1000);
  sweep::power_loss_sweep("DASKO", templ.path, "", dasko_run, 0, target, 2304);
}

}  // namespace
