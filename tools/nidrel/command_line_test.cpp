/*
 * Checks how NIDREL's command line becomes the fields of a NidrelRun, and how its numbers are
 * read. The command lines go through a helper that puts the program name in front, each into a
 * fresh run, while read_long is called directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nidrel.h"

namespace {

// The parser starts at argv[1], so a program name has to fill the first place. The list is taken
// by value, which leaves the caller's own unchanged.
ParseResult parse(std::vector<const char *> args, NidrelRun *run) {
  args.insert(args.begin(), "nidrel");
  return parse_command_line(static_cast<int>(args.size()), args.data(), run);
}

TEST(NidrelCommandLine, SwitchesTakeTheirValuesDirectlyBehindTheLetter) {
  NidrelRun run;
  // The second /a has no value, so it empties the tag while area_given stays true. /ON counts by
  // its O alone. /d has to come last because it would swallow the switches behind it.
  ASSERT_EQ(parse({"/aNodes", "-Ffile.zip", "/cC:\\TIC.CFG", "/LC:\\LOG", "/ON", "/q", "/V",
                   "/R7", "/a", "/dsome text"},
                  &run),
            ParseResult::ok);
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
  // These strings must outlive the cases, which hold pointers into them. The limit of 80 counts a
  // blank before each further argument: 39 + 1 + 40 = 80 fits, 40 + 1 + 40 = 81 does not. "/d   "
  // with 77 letters counts 3 + 1 + 77 = 81, although the text kept would have just 78.
  const std::string a80(80, 'a'), a81(81, 'a'), b40(40, 'b');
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

// A lone "-" or "/" has no letter and ends up with the unknown ones; /c is refused because its
// name is empty. The valid /aX in front does not change the result.
TEST(NidrelCommandLine, UsageForQuestionMarkNonSwitchAndUnknownLetter) {
  for (const char *arg : {"?", "?x", "file.zip", "/x", "-", "/", "/c"}) {
    SCOPED_TRACE(arg);
    NidrelRun run;
    EXPECT_EQ(parse({"/aX", arg}, &run), ParseResult::usage);
  }
}

// Reading skips leading blanks, stops at the first character that is not a digit and gives 0 if
// there is no number. Values beyond 32 bits are held at the nearest limit instead of wrapping.
TEST(NidrelCommandLine, ReleaseIsReadLikeACLong) {
  struct Case {
    const char *text;
    int32_t value;
  };
  for (const Case &c : std::vector<Case>{{"", 0}, {"abc", 0}, {"12days", 12}, {" \t5", 5},
                                         {"-3", -3}, {"+4", 4}, {"99999999999", INT32_MAX},
                                         {"-99999999999", INT32_MIN}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_long(c.text), c.value);
  }
}

}  // namespace
