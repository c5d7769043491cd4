// DASKO ended at every write, every sync and every rename or delete of a
// run (no clean-up at all): until the swap's marker is written the database
// stands as it was; from then on every pair is either the old generation
// under the current name with the complete new one beside it, or the new
// one in place. The next DASKO finishes a swap, completes its own run, and
// nothing is lost.
#include <gtest/gtest.h>

#include <string>

#include "boardgen.h"
#include "dasko.h"
#include "sweep_test_util.h"
#include "testsupport.h"

namespace {

using sweep::bbs;

int dasko_run() {
  const char *argv[] = {"dasko", nullptr};
  return dasko_main(1, argv);
}

TEST(DaskoCrashSweep, EveryCrashPointLeavesOneGenerationOrASwapToFinish) {
  boardgen::TempBoard templ(testsupport::sync_free_temp_dir());
  ASSERT_TRUE(testsupport::write_live_board(templ.path));
  // Backups of a run before: the swap replaces them, and no crash point
  // may leave the board without the generation just read or these.
  const testsupport::Generation older = {"older dat", "older adx", "older ndx"};
  ASSERT_TRUE(testsupport::write_backups(templ.path + "/bbs", older));
  const testsupport::Generation before = testsupport::read_generation(templ.path + "/bbs");
  const std::multiset<std::string> entries =
      testsupport::live_entries(bbs(templ.path, "filesbbs.dat"));
  testsupport::Generation built;
  ASSERT_NO_FATAL_FAILURE(sweep::clean_run(templ.path, "dasko", {}, "", [&](const std::string &root) {
    built = testsupport::read_generation(root + "/bbs");
    ASSERT_EQ(testsupport::live_entries(bbs(root, "filesbbs.dat")), entries);
  }));

  const auto crashed = sweep::sweep_live_board(templ.path, "", dasko_run, 0, [&](const std::string &root) {
    sweep::expect_swap_finished(root, "dasko", "", before, built, older);
    EXPECT_EQ(testsupport::live_entries(bbs(root, "filesbbs.dat")), entries);
    sweep::expect_run_ends_sound(root, "dasko", {}, "", 0, entries);
  });
  EXPECT_GT(crashed.writes, 10);
  EXPECT_GT(crashed.syncs, 6);
  EXPECT_GT(crashed.renames, 6);
}

}  // namespace
