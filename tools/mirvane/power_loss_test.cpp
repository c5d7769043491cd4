// A power loss at any point of a MIRVANE run over an existing database:
// every state that the POSIX model allows leaves one generation or a swap
// that the next run finishes, into a sound database that is whole: every
// record it held before, or every record of the database that MIRVANE
// builds from the listings.
#include <gtest/gtest.h>

#include <string>

#include "boardgen.h"
#include "converter.h"
#include "sweep_test_util.h"
#include "testsupport.h"

namespace {

TEST(MirvanePowerLossSweep, NoStateIsUnsoundOrLosesARecord) {
  boardgen::TempBoard templ(testsupport::sync_free_temp_dir());
  ASSERT_TRUE(testsupport::write_live_board(templ.path));
  // Records that GORVA added stand behind the areas' blocks, so that the
  // new generation differs from the old one in every file.
  const testsupport::ToolResult gorva = testsupport::run_live_tool("gorva", templ.path, {"/q"});
  ASSERT_EQ(gorva.status, 0) << gorva.out << gorva.err;
  std::multiset<std::string> built;
  ASSERT_NO_FATAL_FAILURE(sweep::clean_run(templ.path, "mirvane", {}, testsupport::kLiveBoardAnswers,
                                           [&](const std::string &root) {
                                             built = testsupport::live_entries(
                                                 sweep::bbs(root, "filesbbs.dat"));
                                           }));
  const int target = testsupport::sweep_trials(40, 1000);
  sweep::power_loss_sweep("MIRVANE", templ.path, testsupport::kLiveBoardAnswers, mirvane_main, 0,
                          target, 2305, &built);
}

}  // namespace
