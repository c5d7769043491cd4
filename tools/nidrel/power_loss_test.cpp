// A power loss at any point of a NIDREL run that hatches a file already
// in its area (so its older entry is retired) and then a new one: every
// state that the POSIX model allows is recovered by the next run into a
// sound database that keeps every record it held before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boardgen.h"
#include "nidrel.h"
#include "sweep_test_util.h"
#include "testsupport.h"

namespace {

// The first cycle from the command line replaces A2.ZIP's entry in area
// ONE; the second, from standard input, hatches HATCH.ZIP as a new file.
const char kInput[] = "ONE\nC:\\UP\\HATCH.ZIP\nA new file\n";

int nidrel_run() {
  std::vector<std::string> args = {"nidrel", "/aONE", "/fC:\\FILES\\ONE\\A2.ZIP", "/R0",
                                   "/dReplaced"};
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return nidrel_main(static_cast<int>(args.size()), argv.data());
}

TEST(NidrelPowerLossSweep, NoStateIsUnsoundOrLosesARecord) {
  boardgen::TempBoard templ(testsupport::sync_free_temp_dir());
  ASSERT_TRUE(testsupport::write_live_board(templ.path));
  const int target = testsupport::sweep_trials(40, 1000);
  sweep::power_loss_sweep("NIDREL", templ.path, kInput, nidrel_run, 1, target, 2303);
}

}  // namespace
