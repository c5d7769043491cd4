/*
 * Feeds argument lists to parse_command_line through a helper that supplies the program name, then
 * compares the returned ParseResult, the values left in NidrelRun and the complaint text. Tables
 * of cases cover the limits on both sides, and each case starts from a fresh NidrelRun so that no
 * switch carries over. The closing test calls read_long directly, because the answer at the prompt
 * follows looser rules than /R.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nidrel.h"

namespace {

// The parser starts at argv[1], so a name has to fill slot 0. It also writes through the complaint
// pointer without a null check, hence the local string for tests that don't look at the text.
ParseResult parse(std::vector<const char *> args, NidrelRun *run, std::string *complaint = nullptr) {
  args.insert(args.begin(), "nidrel");
  std::string ignored;
  return parse_command_line(static_cast<int>(args.size()), args.data(), run,
                            complaint != nullptr ? complaint : &ignored);
}

TEST(NidrelCommandLine, SwitchesTakeTheirValuesDirectlyBehindTheLetter) {
  NidrelRun run;
  // /d must come last, since it would swallow every switch behind it. In /ON only the letter O is
  // looked at.
  ASSERT_EQ(parse({"/aNodes", "-Ffile.zip", "/cC:\\TIC.CFG", "/LC:\\LOG", "/ON", "/q", "/V",
                   "/R7", "/a", "/dsome text"},
                  &run),
            ParseResult::ok);
  // The bare /a leaves a tag that is present but empty; an unset optional would not compare equal
  // to "".
  EXPECT_EQ(run.tag, "");  // a later switch replaces the earlier value
  EXPECT_TRUE(run.area_given);
  EXPECT_EQ(run.file_name, "file.zip");
  EXPECT_EQ(run.tic_path, "C:\\TIC.CFG");
  EXPECT_EQ(run.log_path, "C:\\LOG");
  EXPECT_TRUE(run.no_wait);
  EXPECT_TRUE(run.echo.quiet);
  EXPECT_TRUE(run.echo.verbose);
  EXPECT_EQ(run.release, 7);
  EXPECT_TRUE(run.release_given);
  EXPECT_EQ(run.description, "some text");
}

TEST(NidrelCommandLine, DescriptionTakesTheRestOfTheLine) {
  struct Case {
    std::vector<const char *> args;
    ParseResult result;
    std::string description;
  };
  // The lengths sit on the limit of 80: 39 + 1 blank + 40 = 80 passes, 40 + 1 + 40 = 81 does not.
  // In the last case 3 blanks + 1 + 77 = 81 is refused, although only 78 characters would be
  // stored.
  const std::string a80(80, 'a'), a81(81, 'a'), b40(40, 'b');
  // The cases keep bare pointers into these strings, so the strings must be named and outlive the
  // table.
  const std::string d39 = "/d" + std::string(39, 'a'), d40 = "/d" + std::string(40, 'a');
  const std::string d80 = "/d" + a80, d81 = "/d" + a81, c77(77, 'c');
  const std::vector<Case> cases = {
      {{"/d", "first", "second"}, ParseResult::ok, " first second"},
      {{"/d \t lead", "/aX"}, ParseResult::ok, "lead /aX"},  // /d ends the switches
      {{d80.c_str()}, ParseResult::ok, a80},
      {{d81.c_str()}, ParseResult::description_too_long, ""},
      {{d39.c_str(), b40.c_str()}, ParseResult::ok, std::string(39, 'a') + " " + b40},
      {{d40.c_str(), b40.c_str()}, ParseResult::description_too_long, ""},
      // Blanks skipped at the front still count towards the limit.
      {{"/d   ", c77.c_str()}, ParseResult::description_too_long, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0]);
    NidrelRun run;
    EXPECT_EQ(parse(c.args, &run), c.result);
    if (c.result == ParseResult::ok) {
      EXPECT_EQ(run.description, c.description);
    }
  }
}

TEST(NidrelCommandLine, HelpAskedForAndBadUsage) {
  struct Case {
    const char *arg;
    ParseResult result;
    const char *complaint;
  };
  // Help is checked before the switch sign, so "?x" needs none. A lone "-" has the terminator as
  // its letter and falls to the unknown switches. "/R256" passes the digit count and fails on the
  // range.
  const Case cases[] = {
      {"?", ParseResult::help, ""},
      {"?x", ParseResult::help, ""},
      {"-h", ParseResult::help, ""},
      {"/H", ParseResult::help, ""},
      {"/?", ParseResult::help, ""},
      {"--help", ParseResult::help, ""},
      {"file.zip", ParseResult::bad_usage, "unknown argument `file.zip'"},
      {"/x", ParseResult::bad_usage, "unknown switch `/x'"},
      {"--version2", ParseResult::bad_usage, "unknown switch `--version2'"},
      {"-", ParseResult::bad_usage, "unknown switch `-'"},
      {"/", ParseResult::bad_usage, "unknown switch `/'"},
      {"/c", ParseResult::bad_usage, "switch `/c' needs a file name"},
      {"/R", ParseResult::bad_usage, "release `' is not a whole number of days from 0 to 255"},
      {"/Rabc", ParseResult::bad_usage, "release `abc' is not a whole number of days from 0 to 255"},
      {"/R12days", ParseResult::bad_usage, "release `12days' is not a whole number of days from 0 to 255"},
      {"/R-1", ParseResult::bad_usage, "release `-1' is not a whole number of days from 0 to 255"},
      {"/R256", ParseResult::bad_usage, "release `256' is not a whole number of days from 0 to 255"},
      {"/R 5", ParseResult::bad_usage, "release ` 5' is not a whole number of days from 0 to 255"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arg);
    NidrelRun run;
    std::string complaint;
    EXPECT_EQ(parse({"/aX", c.arg}, &run, &complaint), c.result);
    EXPECT_EQ(complaint, c.complaint);
  }
}

TEST(NidrelCommandLine, ReleaseSwitchTakesWholeDaysFrom0To255) {
  for (const auto &[text, days] : std::vector<std::pair<const char *, int32_t>>{{"0", 0}, {"7", 7}, {"007", 7}, {"255", 255}}) {
    SCOPED_TRACE(text);
    NidrelRun run;
    const std::string arg = std::string("/R") + text;
    EXPECT_EQ(parse({arg.c_str()}, &run), ParseResult::ok);
    EXPECT_EQ(run.release, days);
    // /R0 leaves the same value as no /R at all; only this flag tells them apart.
    EXPECT_TRUE(run.release_given);
  }
}

// The answer at the release prompt.
TEST(NidrelCommandLine, ReleaseAnswerIsReadLikeACLong) {
  struct Case {
    const char *text;
    int32_t value;
  };
  // The two eleven-digit values fit a 64-bit long long and are clamped afterwards to the 32-bit
  // limits.
  for (const Case &c : std::vector<Case>{{"", 0}, {"abc", 0}, {"12days", 12}, {" \t5", 5},
                                         {"-3", -3}, {"+4", 4}, {"99999999999", INT32_MAX},
                                         {"-99999999999", INT32_MIN}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_long(c.text), c.value);
  }
}

}  // namespace
