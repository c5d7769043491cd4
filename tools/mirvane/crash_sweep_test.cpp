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

namespace {

using boardgen::CrashAt;
using sweep::bbs;

TEST(MirvaneCrashSweep, EveryCrashPointLeavesOneGenerationOrASwapToFinish) {
  boardgen::TempBoard templ(boardgen::sync_free_temp_dir());
  ASSERT_TRUE(boardgen::write_live_board(templ.path));
  const boardgen::Generation before = boardgen::read_generation(templ.path + "/bbs");
  boardgen::Generation built;
  std::multiset<std::string> entries;
  {
    boardgen::TempBoard clean(boardgen::sync_free_temp_dir());
    ASSERT_TRUE(boardgen::copy_tree(templ.path, clean.file("c")));
    const boardgen::ToolResult r =
        boardgen::run_live_tool("mirvane", clean.file("c"), {}, boardgen::kLiveBoardAnswers);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    built = boardgen::read_generation(clean.file("c") + "/bbs");
    entries = boardgen::live_entries(bbs(clean.file("c"), "filesbbs.dat"));
    ASSERT_FALSE(built == before);
    const boardgen::Generation kept = {boardgen::read_file(bbs(clean.file("c"), "filesbbs.old")),
                                       boardgen::read_file(bbs(clean.file("c"), "filesbbs.oax")),
                                       boardgen::read_file(bbs(clean.file("c"), "filesbbs.onx"))};
    ASSERT_TRUE(kept == before);
  }

  const auto crashed = boardgen::crash_sweep(
      templ.path, boardgen::live_board_env(templ.path), boardgen::kLiveBoardAnswers, mirvane_main,
      [&](const std::string &root, CrashAt at, int n, int status) {
        SCOPED_TRACE(boardgen::crash_point(at, n));
        if (status != boardgen::kCrashedStatus) {
          EXPECT_EQ(status, 0);
          return;
        }
        sweep::expect_swap_finished(root, "mirvane", boardgen::kLiveBoardAnswers, before, built);
        sweep::expect_run_ends_sound(root, "dasko", {}, "", 0, entries);
      });
  EXPECT_GT(crashed.writes, 10);
  EXPECT_GT(crashed.syncs, 6);
  EXPECT_GT(crashed.renames, 6);
}

}  // namespace
