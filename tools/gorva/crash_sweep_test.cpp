// GORVA ended at every write, every sync and every rename or delete of a
// run (no clean-up at all): the next tool rolls the run back to the
// database as it was, the next GORVA imports everything again, DASKO
// re-indexes the result, and no record that was there before is ever lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "boardgen.h"
#include "gorva.h"

namespace {

using boardgen::CrashAt;

std::string bbs(const std::string &root, const char *name) { return root + "/bbs/" + name; }

int gorva_run() {
  char name[] = "gorva", dups[] = "/d", quiet[] = "/q";
  char *argv[] = {name, dups, quiet, nullptr};
  return gorva_main(3, argv);
}

TEST(GorvaCrashSweep, EveryCrashPointIsRolledBackOrComplete) {
  boardgen::TempBoard templ;
  ASSERT_TRUE(boardgen::write_live_board(templ.path));
  const std::string dat_before = boardgen::read_file(bbs(templ.path, "filesbbs.dat"));
  const std::string ndx_before = boardgen::read_file(bbs(templ.path, "filesbbs.ndx"));
  const std::multiset<std::string> before = boardgen::live_entries(bbs(templ.path, "filesbbs.dat"));

  std::multiset<std::string> complete;
  {
    boardgen::TempBoard clean(boardgen::sync_free_temp_dir());
    ASSERT_TRUE(boardgen::copy_tree(templ.path, clean.file("c")));
    boardgen::ToolResult r = boardgen::run_live_tool("gorva", clean.file("c"), {"/d", "/q"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    complete = boardgen::live_entries(bbs(clean.file("c"), "filesbbs.dat"));
    ASSERT_EQ(complete.size(), before.size() + 4);
  }

  const auto crashed = boardgen::crash_sweep(
      templ.path, boardgen::live_board_env(templ.path), "", gorva_run,
      [&](const std::string &root, CrashAt at, int n, int status) {
        SCOPED_TRACE(boardgen::crash_point(at, n));
        if (status != boardgen::kCrashedStatus) {
          EXPECT_EQ(status, 0);
          return;
        }
        const std::string journal = bbs(root, "filesbbs.jnl");
        const bool journaled = std::filesystem::exists(journal) &&
                               std::filesystem::file_size(journal) >= 48;
        // A run that imports nothing: it only recovers.
        boardgen::ToolResult r = boardgen::run_live_tool("gorva", root, {"/q"}, "", {{"TIC", "C:\\BBS\\EMPTY.CFG"}});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out.find("rolled back an interrupted run of GORVA\n") != std::string::npos,
                  journaled)
            << r.out;
        const bool as_before = boardgen::read_file(bbs(root, "filesbbs.dat")) == dat_before &&
                               boardgen::read_file(bbs(root, "filesbbs.ndx")) == ndx_before;
        EXPECT_TRUE(as_before || boardgen::live_entries(bbs(root, "filesbbs.dat")) == complete);
        std::string why;
        EXPECT_TRUE(boardgen::check_database(root + "/bbs", &why)) << why;

        r = boardgen::run_live_tool("gorva", root, {"/d", "/q"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(boardgen::check_database(root + "/bbs", &why)) << why;
        EXPECT_EQ(boardgen::live_entries(bbs(root, "filesbbs.dat")), complete);

        r = boardgen::run_live_tool("dasko", root, {});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(boardgen::check_database(root + "/bbs", &why)) << why;
        EXPECT_EQ(boardgen::live_entries(bbs(root, "filesbbs.dat")), complete);
        EXPECT_FALSE(std::filesystem::exists(journal));
      });
  EXPECT_GT(crashed.writes, 20);
  EXPECT_GT(crashed.syncs, 4);
  EXPECT_GT(crashed.renames, 0);
}

}  // namespace
