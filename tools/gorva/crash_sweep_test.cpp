// GORVA ended at every write, every sync and every rename or delete of a
// run (no clean-up at all): the next tool rolls the run back to the
// database as it was, the next GORVA imports everything again, DASKO
// re-indexes the result, and no record that was there before is ever lost.
#include <gtest/gtest.h>

#include <string>

#include "boardgen.h"
#include "gorva.h"
#include "sweep_test_util.h"
#include "testsupport.h"

namespace {

using sweep::bbs;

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

}  // namespace
