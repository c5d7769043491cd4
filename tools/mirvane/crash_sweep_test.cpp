// MIRVANE run over an existing database and ended at every write, every
// sync and every rename or delete (no clean-up at all): the database stands
// as it was until the swap's marker is written, and from then on every pair
// is either not swapped yet or swapped. The next MIRVANE finishes a swap and
// converts again, DASKO re-indexes the result, and the database MIRVANE
// replaced is kept as the backups.
#include <gtest/gtest.h>

#include <string>

#include "boardgen.h"
#include "converter.h"
#include "sweep_test_util.h"
#include "testsupport.h"

namespace {

using sweep::bbs;

TEST(MirvaneCrashSweep, EveryCrashPointLeavesOneGenerationOrASwapToFinish) {
  boardgen::TempBoard templ(testsupport::sync_free_temp_dir());
  ASSERT_TRUE(testsupport::write_live_board(templ.path));
  // Backups of a run before: the swap replaces them, and no crash point
  // may leave the board without the generation just read or these.
  const testsupport::Generation older = {"older dat", "older adx", "older ndx"};
  ASSERT_TRUE(testsupport::write_backups(templ.path + "/bbs", older));
  const testsupport::Generation before = testsupport::read_generation(templ.path + "/bbs");
  testsupport::Generation built;
  std::multiset<std::string> entries;
  const std::string answers = testsupport::kLiveBoardAnswers;
  ASSERT_NO_FATAL_FAILURE(sweep::clean_run(templ.path, "mirvane", {}, answers, [&](const std::string &root) {
    built = testsupport::read_generation(root + "/bbs");
    entries = testsupport::live_entries(bbs(root, "filesbbs.dat"));
    ASSERT_FALSE(built == before);
    const testsupport::Generation kept = {boardgen::read_file(bbs(root, "filesbbs.old")),
                                          boardgen::read_file(bbs(root, "filesbbs.oax")),
                                          boardgen::read_file(bbs(root, "filesbbs.onx"))};
    ASSERT_TRUE(kept == before);
  }));

  const auto crashed = sweep::sweep_live_board(templ.path, answers, mirvane_main, 0, [&](const std::string &root) {
    sweep::expect_swap_finished(root, "mirvane", answers, before, built, older);
    sweep::expect_run_ends_sound(root, "dasko", {}, "", 0, entries);
  });
  EXPECT_GT(crashed.writes, 10);
  EXPECT_GT(crashed.syncs, 6);
  EXPECT_GT(crashed.renames, 6);
}

}  // namespace
