// NIDREL ended at every write, every sync and every rename or delete of a
// run that hatches one file (no clean-up at all): the next tool rolls the
// catalogue step back to the database as it was, the next NIDREL
// catalogues the file again, DASKO re-indexes the result, and no record
// that was there before is lost.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boardgen.h"
#include "nidrel.h"
#include "sweep_test_util.h"
#include "testsupport.h"

namespace {

using sweep::bbs;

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
  boardgen::TempBoard templ(testsupport::sync_free_temp_dir());
  ASSERT_TRUE(testsupport::write_live_board(templ.path));
  const std::string dat = boardgen::read_file(bbs(templ.path, "filesbbs.dat"));
  const std::string ndx = boardgen::read_file(bbs(templ.path, "filesbbs.ndx"));
  std::multiset<std::string> complete = testsupport::live_entries(bbs(templ.path, "filesbbs.dat"));
  complete.insert("1 HATCH.ZIP");

  // A run that completes ends with status 1, NIDREL's end after its prompts.
  const auto crashed = sweep::sweep_live_board(templ.path, "", nidrel_run, 1, [&](const std::string &root) {
    sweep::expect_rolled_back(root, "NIDREL", dat, ndx, complete);
    sweep::expect_run_ends_sound(root, "nidrel", kArgs, "", 1, complete);
    sweep::expect_run_ends_sound(root, "dasko", {}, "", 0, complete);
  });
  EXPECT_GT(crashed.writes, 5);
  EXPECT_GT(crashed.syncs, 4);
  EXPECT_GT(crashed.renames, 0);
}

}  // namespace
