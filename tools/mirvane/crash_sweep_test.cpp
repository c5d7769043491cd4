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

using testsupport::CrashAt;
using sweep::bbs;

TEST(MirvaneCrashSweep, EveryCrashPointLeavesOneGenerationOrASwapToFinish) {
  boardgen::TempBoard templ(testsupport::sync_free_temp_dir());
  ASSERT_TRUE(testsupport::write_live_board(templ.path));
  const testsupport::Generation before = testsupport::read_generation(templ.path + "/bbs");
  testsupport::Generation built;
  std::multiset<std::string> entries;
  {
    boardgen::TempBoard clean(testsupport::sync_free_temp_dir());
    ASSERT_TRUE(testsupport::copy_tree(templ.path, clean.file("c")));
    const testsupport::ToolResult r =
        testsupport::run_live_tool("mirvane", clean.file("c"), {}, testsupport::kLiveBoardAnswers);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    built = testsupport::read_generation(clean.file("c") + "/bbs");
    entries = testsupport::live_entries(bbs(clean.file("c"), "filesbbs.dat"));
    ASSERT_FALSE(built == before);
    const testsupport::Generation kept = {boardgen::read_file(bbs(clean.file("c"), "filesbbs.old")),
                                          boardgen::read_file(bbs(clean.file("c"), "filesbbs.oax")),
                                          boardgen::read_file(bbs(clean.file("c"), "filesbbs.onx"))};
    ASSERT_TRUE(kept == before);
  }

  const auto crashed = testsupport::crash_sweep(
      templ.path, testsupport::live_board_env(templ.path), testsupport::kLiveBoardAnswers, mirvane_main,
      [&](const std::string &root, CrashAt at, int n, int status) {
        SCOPED_TRACE(testsupport::crash_point(at, n));
        if (status != testsupport::kCrashedStatus) {
          EXPECT_EQ(status, 0);
          return;
        }
        sweep::expect_swap_finished(root, "mirvane", testsupport::kLiveBoardAnswers, before, built);
        sweep::expect_run_ends_sound(root, "dasko", {}, "", 0, entries);
      });
  EXPECT_GT(crashed.writes, 10);
  EXPECT_GT(crashed.syncs, 6);
  EXPECT_GT(crashed.renames, 6);
}

}  // namespace
