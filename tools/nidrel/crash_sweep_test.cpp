// NIDREL ended at every write, every sync and every rename or delete of a
// run that hatches one file (no clean-up at all): the next tool rolls the
// catalogue step back to the database as it was, the next NIDREL
// catalogues the file again, DASKO re-indexes the result, and no record
// that was there before is lost.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "boardgen.h"
#include "nidrel.h"

namespace {

using boardgen::CrashAt;

std::string bbs(const std::string &root, const char *name) { return root + "/bbs/" + name; }

const std::vector<std::string> kArgs = {"/aONE", "/fC:\\UP\\HATCH.ZIP", "/R0", "/dHatched here"};

int nidrel_run() {
  std::vector<std::string> args = kArgs;
  args.insert(args.begin(), "nidrel");
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return nidrel_main(static_cast<int>(args.size()), argv.data());
}

TEST(NidrelCrashSweep, EveryCrashPointIsRolledBackOrComplete) {
  boardgen::TempBoard templ(boardgen::sync_free_temp_dir());
  ASSERT_TRUE(boardgen::write_live_board(templ.path));
  const std::string dat_before = boardgen::read_file(bbs(templ.path, "filesbbs.dat"));
  const std::string ndx_before = boardgen::read_file(bbs(templ.path, "filesbbs.ndx"));
  std::multiset<std::string> complete = boardgen::live_entries(bbs(templ.path, "filesbbs.dat"));
  complete.insert("1 HATCH.ZIP");

  const auto crashed = boardgen::crash_sweep(
      templ.path, boardgen::live_board_env(templ.path), "", nidrel_run,
      [&](const std::string &root, CrashAt at, int n, int status) {
        SCOPED_TRACE(boardgen::crash_point(at, n));
        if (status != boardgen::kCrashedStatus) {
          EXPECT_EQ(status, 1);  // NIDREL's end after its prompts
          return;
        }
        const std::string journal = bbs(root, "filesbbs.jnl");
        const bool journaled = std::filesystem::exists(journal) &&
                               std::filesystem::file_size(journal) >= 48;
        // A GORVA run that imports nothing: it only recovers.
        boardgen::ToolResult r =
            boardgen::run_live_tool("gorva", root, {"/q"}, "", {{"TIC", "C:\\BBS\\EMPTY.CFG"}});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out.find("rolled back an interrupted run of NIDREL\n") != std::string::npos,
                  journaled)
            << r.out;
        const bool as_before = boardgen::read_file(bbs(root, "filesbbs.dat")) == dat_before &&
                               boardgen::read_file(bbs(root, "filesbbs.ndx")) == ndx_before;
        EXPECT_TRUE(as_before || boardgen::live_entries(bbs(root, "filesbbs.dat")) == complete);
        std::string why;
        EXPECT_TRUE(boardgen::check_database(root + "/bbs", &why)) << why;

        r = boardgen::run_live_tool("nidrel", root, kArgs);
        ASSERT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(boardgen::check_database(root + "/bbs", &why)) << why;
        EXPECT_EQ(boardgen::live_entries(bbs(root, "filesbbs.dat")), complete);

        r = boardgen::run_live_tool("dasko", root, {});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(boardgen::check_database(root + "/bbs", &why)) << why;
        EXPECT_EQ(boardgen::live_entries(bbs(root, "filesbbs.dat")), complete);
        EXPECT_FALSE(std::filesystem::exists(journal));
      });
  EXPECT_GT(crashed.writes, 5);
  EXPECT_GT(crashed.syncs, 4);
  EXPECT_GT(crashed.renames, 0);
}

}  // namespace
