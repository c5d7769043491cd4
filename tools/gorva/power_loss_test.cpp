// A power loss at any point of a GORVA run, and of one with /d that
// imports the same files again and so retires each older entry: every
// state that the POSIX model allows (what the syncs made durable, and any
// part of the rest) is recovered by the next run into a sound database
// that keeps every record it held before (a retired entry counts as kept
// when its file's new entry stands).
#include <gtest/gtest.h>

#include <string>

#include "boardgen.h"
#include "gorva.h"
#include "sweep_test_util.h"
#include "testsupport.h"

namespace {

int gorva_run() {
  char name[] = "gorva", quiet[] = "/q";
  char *argv[] = {name, quiet, nullptr};
  return gorva_main(2, argv);
}

int gorva_d_run() {
  char name[] = "gorva", dups[] = "/d", quiet[] = "/q";
  char *argv[] = {name, dups, quiet, nullptr};
  return gorva_main(3, argv);
}

// The long sweep imports 50 files, so that its run leaves states enough
// for 1,000 distinct ones.
class GorvaPowerLossSweep : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::write_live_board(templ.path, testsupport::sweep_trials(8, 50)));
  }
  boardgen::TempBoard templ{testsupport::sync_free_temp_dir()};
  const int target = testsupport::sweep_trials(40, 1000);
};

TEST_F(GorvaPowerLossSweep, NewFilesNoStateIsUnsoundOrLosesARecord) {
  sweep::power_loss_sweep("GORVA", templ.path, "", gorva_run, 0, target, 2301);
}

TEST_F(GorvaPowerLossSweep, RetiringOlderEntriesNoStateIsUnsoundOrLosesARecord) {
  const testsupport::ToolResult first = testsupport::run_live_tool("gorva", templ.path, {"/q"});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  sweep::power_loss_sweep("GORVA /d", templ.path, "", gorva_d_run, 0, target, 2302);
}

}  // namespace
