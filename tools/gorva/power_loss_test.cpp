// A power loss at any point of a GORVA run, and of one with /d that
// imports the same files again and so retires each older entry: every
// state that the POSIX model allows (what the syncs made durable, and any
// part of the rest) is recovered by the next run into a sound database
// that keeps every record it held before (a retired entry counts as kept
// when its file's new entry stands). With the import options, each state
// ends, after the next GORVA, with every file catalogued once and lying
// where the run that nothing stopped puts it.
#include <gtest/gtest.h>

#include <string>

#include "boardgen.h"
#include "gorva.h"
#include "gorva_test_util.h"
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

// A power loss anywhere in a run that places files, moves control files
// and moves a replaced file aside (on one file system, and across two,
// where every move is a copy): after the next GORVA with the same options,
// every state holds each file catalogued once, every file where the clean
// run puts it, once.
using gorva_test::GorvaMovesSweep;

TEST_F(GorvaMovesSweep, PowerLossesEndWithEveryFileCataloguedOnceInOnePlace) {
  using namespace gorva_test;
  const int target = testsupport::sweep_trials(40, 1000);
  for (bool across : {false, true}) {
    SCOPED_TRACE(across ? "across two file systems" : "on one file system");
    const uint32_t seed = across ? 2502 : 2501;
    boardgen::TempBoard recorded(testsupport::sync_free_temp_dir());
    const std::string root = recorded.file("c");
    ASSERT_TRUE(testsupport::copy_tree(templ.path, root));
    testsupport::FsLog log;
    ASSERT_EQ(testsupport::run_recorded(root, moving_env(root), "", recorded.file("out"),
                                        across ? gorva_moving_across : gorva_moving, &log),
              clean.status)
        << boardgen::read_file(recorded.file("out"));
    int unsound = 0;
    sweep::PowerLossFigures figures;
    sweep::each_power_loss_state(
        templ.path, log, target, seed, &figures, [&](const std::string &at, const std::string &where) {
          const int status = status_after_dead_run(at, clean);
          const auto next = testsupport::run_live_tool("gorva", at, {"/q"}, "", kMoveOptions);
          std::string why;
          if (next.status != status)
            why = "the next GORVA ended with status " + std::to_string(next.status) + ": " + next.out;
          if (why.empty() && moves_finished(at, clean, &why)) return;
          if (++unsound <= 6) ADD_FAILURE() << where << ": " << why;
        });
    std::printf("power loss GORVA with moves %s: seed %u, %zu calls recorded, %d states (%d of "
                "every prefix), %d unsound\n",
                across ? "across file systems" : "on one file system", seed, log.ops.size(),
                figures.states, figures.prefix_states, unsound);
    testing::Test::RecordProperty(across ? "states_across" : "states", figures.states);
    testing::Test::RecordProperty(across ? "unsound_across" : "unsound", unsound);
    EXPECT_EQ(figures.states - figures.prefix_states, target);
    EXPECT_EQ(unsound, 0);
  }
}

}  // namespace
