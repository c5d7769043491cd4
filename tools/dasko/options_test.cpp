// Switches of the re-indexer.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "dasko.h"

namespace {

// Compared whole with the captured output, so a change to print_usage must be repeated here.
const char kUsage[] =
    "Qavo 1.70 filesbbs.dat re-indexer\n"
    "  allowable command line switches are:\n"
    "    /o  include orphan files\n"
    "    /m  exclude missing files\n"
    "    /q  quick mode (don't update file date/time/size\n";

struct SwitchCase {
  std::vector<std::string> args;
  int result;          // 1 go on, 0 usage shown
  ReindexOptions options;
};

// Shown in the test's name: the arguments.
void PrintTo(const SwitchCase &c, std::ostream *os) {
  *os << "dasko";
  for (const std::string &a : c.args) *os << " '" << a << "'";
}

class SwitchTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchTest, SetsOptionsOrShowsUsage) {
  const SwitchCase &c = GetParam();
  // read_switches only sets flags and never clears them, so without this reset the "-Q" case would
  // leave quick on for the cases after it.
  reindex_options = ReindexOptions{};
  // The scan starts at argv[1], so the program name must fill slot 0.
  std::vector<const char *> argv{"dasko"};
  for (const std::string &a : c.args) argv.push_back(a.c_str());
  testing::internal::CaptureStdout();
  const int result = read_switches(static_cast<int>(argv.size()), argv.data());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(out, c.result == 0 ? std::string(kUsage) : std::string());
  // Flags are compared only when the run goes on: "/o" followed by "oops" has already set
  // keep_orphans when the second argument brings up the usage text.
  if (c.result == 1) {
    EXPECT_EQ(reindex_options.keep_orphans, c.options.keep_orphans);
    EXPECT_EQ(reindex_options.drop_missing, c.options.drop_missing);
    EXPECT_EQ(reindex_options.quick, c.options.quick);
    EXPECT_EQ(reindex_options.verbose, c.options.verbose);
  }
}

// "-Q" covers the folding to lower case and "/orphans" the single significant letter. "?", "q" and
// the empty string fail the prefix check, while "/x", "/?" and "-" pass it and fail on the letter.
INSTANTIATE_TEST_SUITE_P(
    Switches, SwitchTest,
    ::testing::Values(
        SwitchCase{{}, 1, {false, false, false, false}},
        SwitchCase{{"-Q"}, 1, {false, false, true, false}},
        SwitchCase{{"/q"}, 1, {false, false, true, false}},
        SwitchCase{{"/orphans", "-m", "/V"}, 1, {true, true, false, true}},
        SwitchCase{{"/x"}, 0, {}},
        SwitchCase{{"?"}, 0, {}},
        SwitchCase{{"/?"}, 0, {}},
        SwitchCase{{"q"}, 0, {}},
        SwitchCase{{""}, 0, {}},
        SwitchCase{{"-"}, 0, {}},
        SwitchCase{{"/o", "oops"}, 0, {}}));

}  // namespace
