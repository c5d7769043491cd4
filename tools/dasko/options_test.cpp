// Switches of the re-indexer.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "dasko.h"

namespace {

// Runs read_switches over a table of command lines and checks the result, both output streams and,
// when parsing succeeds, the flags. The options are cleared before each case because the parser
// only ever sets flags in a shared global. This text is compared whole, so it has to change
// together with print_usage.
const char kUsage[] =
    "Qavo 1.70 filesbbs.dat re-indexer\n"
    "  allowable command line switches are:\n"
    "    /o  include orphan files\n"
    "    /m  exclude missing files\n"
    "    /q  quick mode (don't update file date/time/size\n"
    "    /v  show the data file's size at start-up\n";

// A row with an exit status leaves options as {}, which is not compared. An err left empty still
// demands that nothing reaches standard error.
struct SwitchCase {
  std::vector<std::string> args;
  int result;          // SWITCHES_READ, or the status after the usage text
  ReindexOptions options;
  std::string err = "";  // the line naming a bad argument
};

// Shown in the test's name: the arguments.
void PrintTo(const SwitchCase &c, std::ostream *os) {
  *os << "dasko";
  for (const std::string &a : c.args) *os << " '" << a << "'";
}

class SwitchTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchTest, SetsOptionsOrShowsUsage) {
  const SwitchCase &c = GetParam();
  reindex_options = ReindexOptions{};
  std::vector<const char *> argv{"dasko"};
  // The pointers borrow from the parameter's strings, which outlive the call. No closing null is
  // added, since read_switches stops at argc.
  for (const std::string &a : c.args) argv.push_back(a.c_str());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int result = read_switches(static_cast<int>(argv.size()), argv.data());
  // Both captures end before the first expectation, so a failure message reaches the real output.
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(out, c.result != SWITCHES_READ ? std::string(kUsage) : std::string());
  EXPECT_EQ(err, c.err);
  if (c.result == SWITCHES_READ) {
    EXPECT_EQ(reindex_options.keep_orphans, c.options.keep_orphans);
    EXPECT_EQ(reindex_options.drop_missing, c.options.drop_missing);
    EXPECT_EQ(reindex_options.quick, c.options.quick);
    EXPECT_EQ(reindex_options.verbose, c.options.verbose);
  }
}

// In "--version2" the second dash is taken as the switch letter, hence an unknown switch. "/o"
// followed by "oops" shows that a valid switch does not excuse a later bad argument.
INSTANTIATE_TEST_SUITE_P(
    Switches, SwitchTest,
    ::testing::Values(
        SwitchCase{{}, SWITCHES_READ, {false, false, false, false}},
        SwitchCase{{"-Q"}, SWITCHES_READ, {false, false, true, false}},
        SwitchCase{{"/q"}, SWITCHES_READ, {false, false, true, false}},
        SwitchCase{{"/orphans", "-m", "/V"}, SWITCHES_READ, {true, true, false, true}},
        SwitchCase{{"?"}, 0, {}},
        SwitchCase{{"/?"}, 0, {}},
        SwitchCase{{"-h"}, 0, {}},
        SwitchCase{{"/Help"}, 0, {}},
        SwitchCase{{"--help"}, 0, {}},
        SwitchCase{{"/x"}, 2, {}, "unknown switch `/x'\n"},
        SwitchCase{{"q"}, 2, {}, "unknown argument `q'\n"},
        SwitchCase{{""}, 2, {}, "unknown argument `'\n"},
        SwitchCase{{"-"}, 2, {}, "unknown switch `-'\n"},
        SwitchCase{{"--version2"}, 2, {}, "unknown switch `--version2'\n"},
        SwitchCase{{"/o", "oops"}, 2, {}, "unknown argument `oops'\n"}));

}  // namespace
