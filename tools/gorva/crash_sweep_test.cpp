// GORVA ended at every write, every sync and every rename or delete of a
// run (no clean-up at all): the next tool rolls the run back to the
// database as it was, the next GORVA imports everything again, DASKO
// re-indexes the result, and no record that was there before is ever lost.
// With the import options, the moves after the commit are finished (also
// by a run that is itself killed while it finishes them) or, for a run
// rolled back, never made.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "boardgen.h"
#include "dos_env.h"
#include "gorva.h"
#include "gorva_test_util.h"
#include "sweep_test_util.h"
#include "testsupport.h"

namespace {

using namespace gorva_test;

int gorva_run() {
  char name[] = "gorva", dups[] = "/d", quiet[] = "/q";
  char *argv[] = {name, dups, quiet, nullptr};
  return gorva_main(3, argv);
}

TEST(GorvaCrashSweep, EveryCrashPointIsRolledBackOrComplete) {
  boardgen::TempBoard templ(testsupport::sync_free_temp_dir());
  ASSERT_TRUE(testsupport::write_live_board(templ.path));
  const std::string dat = boardgen::read_file(bbs(templ.path, "filesbbs.dat"));
  const std::string ndx = boardgen::read_file(bbs(templ.path, "filesbbs.ndx"));
  const std::multiset<std::string> before = testsupport::live_entries(bbs(templ.path, "filesbbs.dat"));
  std::multiset<std::string> complete;
  ASSERT_NO_FATAL_FAILURE(sweep::clean_run(templ.path, "gorva", {"/d", "/q"}, "", [&](const std::string &root) {
    complete = testsupport::live_entries(bbs(root, "filesbbs.dat"));
    ASSERT_EQ(complete.size(), before.size() + 4);
  }));

  const auto crashed = sweep::sweep_live_board(templ.path, "", gorva_run, 0, [&](const std::string &root) {
    sweep::expect_rolled_back(root, "GORVA", dat, ndx, complete);
    sweep::expect_run_ends_sound(root, "gorva", {"/d", "/q"}, "", 0, complete);
    sweep::expect_run_ends_sound(root, "dasko", {}, "", 0, complete);
  });
  EXPECT_GT(crashed.writes, 20);
  EXPECT_GT(crashed.syncs, 4);
  EXPECT_GT(crashed.renames, 0);
}

// ---- With the import options: the moves after the commit ------------------------

// A run that died before its commit, beside files that are no longer
// those its journal was written for (a restore): the journal is set aside,
// never applied, and the moves of that run are never made.
void expect_no_moves_beside_a_foreign_journal(const std::string &root) {
  boardgen::TempBoard copy(testsupport::sync_free_temp_dir());
  const std::string other = copy.file("c");
  ASSERT_TRUE(testsupport::copy_tree(root, other));
  std::filesystem::resize_file(bbs(other, "filesbbs.dat"), 64);
  const std::set<std::string> before = file_places(other);
  const auto r = testsupport::run_live_tool("gorva", other, {"/q"}, "",
                                            {{"TIC", "C:\\BBS\\EMPTY.CFG"}});
  EXPECT_NE(r.out.find("set aside as"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("finished the file moves"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(bbs(other, "filesbbs.mov")));
  EXPECT_EQ(file_places(other), before);
}

// GORVA, placing files and moving control files, ended at every write,
// sync, rename and delete (on one file system, and across two, where every
// move is a copy): after the next GORVA run each file is catalogued once and
// lies where the run that no crash stopped puts it, once.
TEST_F(GorvaMovesSweep, KilledRunsEndWithEveryFileCataloguedOnceInOnePlace) {
  for (bool across : {false, true}) {
    SCOPED_TRACE(across ? "across two file systems" : "on one file system");
    int uncommitted = 0;
    const auto crashed = testsupport::crash_sweep(
        templ.path, moving_env(templ.path), "", across ? gorva_moving_across : gorva_moving,
        [&](const std::string &root, testsupport::CrashAt at, int n, int status) {
          SCOPED_TRACE(testsupport::crash_point(at, n));
          if (status != testsupport::kCrashedStatus) {
            EXPECT_EQ(status, clean.status);
          } else {
            if (std::filesystem::exists(bbs(root, "filesbbs.mov")) &&
                std::filesystem::exists(bbs(root, "filesbbs.jnl"))) {
              ++uncommitted;
              expect_no_moves_beside_a_foreign_journal(root);
            }
            const int status = status_after_dead_run(root, clean);
            const auto r = testsupport::run_live_tool("gorva", root, {"/q"}, "", kMoveOptions);
            EXPECT_EQ(r.status, status) << r.out << r.err;
          }
          std::string why;
          EXPECT_TRUE(moves_finished(root, clean, &why)) << why;
        });
    std::printf("moves sweep %s: %d writes, %d syncs, %d renames and deletes crashed; %d left a "
                "marker beside the journal\n",
                across ? "across file systems" : "on one file system", crashed.writes, crashed.syncs,
                crashed.renames, uncommitted);
    EXPECT_GT(crashed.renames, 8);
    EXPECT_GT(uncommitted, 2);
  }
}

// The run that finishes the moves of a run killed after its commit, itself
// ended at every write, sync, rename and delete: the run after it still
// ends with each file catalogued once and in one place. make test takes
// every 16th state that a kill after the commit leaves (from a seeded
// offset), make sweep every one.
TEST_F(GorvaMovesSweep, KilledFinishingRunsEndWithEveryFileCataloguedOnceInOnePlace) {
  const uint32_t seed = 2601;
  const int stride = testsupport::sweep_trials(16, 1);
  for (bool across : {false, true}) {
    SCOPED_TRACE(across ? "across two file systems" : "on one file system");
    const auto gorva = across ? gorva_moving_across : gorva_moving;
    const int offset = static_cast<int>((seed + (across ? 1 : 0)) % static_cast<uint32_t>(stride));
    int committed = 0, finishing = 0, kills = 0;
    testsupport::crash_sweep(
        templ.path, moving_env(templ.path), "", gorva,
        [&](const std::string &root, testsupport::CrashAt at, int n, int status) {
          if (status != testsupport::kCrashedStatus || !std::filesystem::exists(bbs(root, "filesbbs.mov")) ||
              std::filesystem::exists(bbs(root, "filesbbs.jnl")))
            return;
          if (committed++ % stride != offset) return;
          ++finishing;
          const auto second = testsupport::crash_sweep(
              root, moving_env(root), "", gorva,
              [&](const std::string &again, testsupport::CrashAt at2, int m, int) {
                SCOPED_TRACE(testsupport::crash_point(at, n) + ", then " + testsupport::crash_point(at2, m));
                // The first run committed: nothing is left to import.
                const auto r = testsupport::run_live_tool("gorva", again, {"/q"}, "", kMoveOptions);
                EXPECT_EQ(r.status, 0) << r.out << r.err;
                std::string why;
                EXPECT_TRUE(moves_finished(again, clean, &why)) << why;
              });
          kills += second.writes + second.syncs + second.renames;
        });
    std::printf("finishing runs killed %s: seed %u, %d of %d states after the commit, %d kills of "
                "their finishing runs\n",
                across ? "across file systems" : "on one file system", seed, finishing, committed, kills);
    EXPECT_GT(finishing, 0);
    EXPECT_GT(kills, 10 * finishing);
  }
}

}  // namespace
