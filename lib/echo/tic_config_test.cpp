/*
 * Checks how read_tic_config turns the lines of tic.cfg into the globals tic_areas,
 * tic_area_count, tic_inbound and tic_flea, how find_tic_area searches that table, and how
 * tic_config_name picks the file. The fixture builds a board, points system_path at it, writes a
 * text to tic.cfg and returns what the reader printed; the tests then compare the globals or the
 * output. Directories become area numbers through the board's SYSFILE.DAT, so system_path must be
 * set before the first read. The globals outlive a read, so what a test sees belongs to the last
 * file read.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "echo_test_util.h"

namespace {

using echo_test::capitalized;
using echo_test::stdout_of;

class TicConfigTest : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes googletest skip the test body, so no test runs without its board.
    ASSERT_TRUE(boardgen::write_board(board_.path, echo_test::board_areas()));
    std::snprintf(system_path, sizeof system_path, "%s", board_.system_dir().c_str());
  }
  void TearDown() override {
    // get_area_number opens SYSFILE.DAT only while sysfile_fh is 0. A handle left open would make
    // the next test look up its areas in this test's board.
    if (sysfile_fh != 0) hclose(sysfile_fh);
    sysfile_fh = 0;
    system_path[0] = '\0';
  }

  std::string write_cfg(const std::string &text) {
    std::string path = board_.file("tic.cfg");
    // EXPECT and not ASSERT: the fatal macros return without a value, which does not compile in a
    // function that returns a string.
    EXPECT_TRUE(boardgen::write_file(path, text));
    return path;
  }
  std::string read(const std::string &text, const EchoOptions &opt) {
    std::string path = write_cfg(text);
    return stdout_of([&] { read_tic_config(path.c_str(), opt); });
  }

  boardgen::TempBoard board_;
};

struct Entry {
  const char *tag;
  unsigned area;
  int flag;
  const char *directory;  // NIDREL mode only
};

// entries is the whole table expected, in file order. A null inbound or directory means that the
// reader must leave that pointer null.
struct ReaderCase {
  const char *what;
  bool gorva;
  std::string text;
  std::vector<Entry> entries;
  const char *inbound;  // nullptr: none
  bool flea;
};

// Each row is a complete file. A local DupByCrc line sets the flag of the area line before it, so
// one ahead of the first area line has no effect: First keeps 0 and Second gets 1. In the
// long-line row the 511 x characters fill one read, and the rest, starting at area, is taken as a
// line of its own.
TEST_F(TicConfigTest, LinesOfTheFile) {
  const std::vector<ReaderCase> cases = {
      {"comments and blank lines only", false, "; first\r\n\r\n;second\n   \n\t\n  ; indented\n", {},
       nullptr, false},
      {"area line with comment", false, "AREA C:\\FILES\\NODES NODELIST ; nodelist echo\r\n",
       {{"NODELIST", 1, 0, "C:\\FILES\\NODES"}}, nullptr, false},
      {"area line without tag", false, "area C:\\FILES\\NODES\narea C:\\FILES\\NODES ;TAG\n"
       "area C:\\FILES\\NODES;TAG\narea\n", {}, nullptr, false},
      {"local before and after area lines", false,
       "local DupByCrc\nAREA C:\\FILES\\NODES First\nAreas c:\\files\\up\\ Second\nlocal DupByCrc\n",
       {{"First", 1, 0, "C:\\FILES\\NODES"}, {"Second", 2, 1, "c:\\files\\up\\"}}, nullptr, false},
      {"local in any case, other words ignored", false,
       "area C:\\FILES\\UP X\nLOCAL dupbycrc\narea C:\\FILES\\NODES Y\nlocal DupByCrcs\n"
       "local Other\nlocal\nlocal ;DupByCrc\n",
       {{"X", 2, 1, "C:\\FILES\\UP"}, {"Y", 1, 0, "C:\\FILES\\NODES"}}, nullptr, false},
      {"Inbound and flea under GORVA", true, "Inbound C:\\IN\nflea\n", {}, "C:\\In\\", true},
      {"In: counts as in", true, "In:c:\\in\\new\n", {}, "C:\\In\\New\\", false},
      {"a later in line replaces an earlier one", true, "in C:\\A\nin C:\\B\\ ; second\nin\nin ;x\n",
       {}, "C:\\B\\", false},
      {"in and flea change nothing under NIDREL", false, "Inbound C:\\IN\nflea\nIn:C:\\X\n", {},
       nullptr, false},
      {"GORVA keeps no directory", true, "area C:\\FILES\\NODES N\n", {{"N", 1, 0, nullptr}},
       nullptr, false},
      {"unknown directory gives area 65535", false, "AREA C:\\NOWHERE LOST\n",
       {{"LOST", 65535, 0, "C:\\NOWHERE"}}, nullptr, false},
      {"unknown keywords and prefixes ignored", false,
       "ar C:\\FILES\\NODES X\nfoo C:\\FILES\\NODES Y\n:\n", {}, nullptr, false},
      {"a line over 511 characters continues as a new line", false,
       std::string(511, 'x') + "area C:\\FILES\\NODES LONG\n", {{"LONG", 1, 0, "C:\\FILES\\NODES"}},
       nullptr, false},
  };
  // The rows run without a reset between them, so a value left over from the row before would show
  // up as a failure.
  for (const ReaderCase &c : cases) {
    SCOPED_TRACE(c.what);
    EchoOptions opt;
    opt.gorva_mode = c.gorva;
    opt.quiet = true;
    read(c.text, opt);
    // Must stop on a mismatch, as the loop below indexes tic_areas by the expected count.
    ASSERT_EQ(tic_area_count, static_cast<int>(c.entries.size()));
    for (size_t i = 0; i < c.entries.size(); ++i) {
      const TicArea &got = tic_areas[i];
      EXPECT_STREQ(got.tag, c.entries[i].tag);
      // The -1 that get_area_number gives for an unlisted directory is held as 65535 in the table.
      EXPECT_EQ(got.area, c.entries[i].area);
      EXPECT_EQ(got.flag, c.entries[i].flag);
      if (c.entries[i].directory == nullptr)
        EXPECT_EQ(got.directory, nullptr);
      else
        EXPECT_STREQ(got.directory, c.entries[i].directory);
    }
    if (c.inbound == nullptr)
      EXPECT_EQ(tic_inbound, nullptr);
    else
      EXPECT_STREQ(tic_inbound, c.inbound);
    EXPECT_EQ(tic_flea, c.flea);
  }
}

// The complaint about C:\NOWHERE is printed while its line is handled, so it stands between that
// line's echo and the next. The in line is echoed although it has no effect in this mode, and the
// lost area still counts among the 2 tags.
TEST_F(TicConfigTest, VerboseNidrelOutput) {
  const std::string text =
      "; areas\n"
      "AREA C:\\FILES\\NODES NODELIST\n"
      "local DupByCrc\n"
      "AREA C:\\NOWHERE LOST\n"
      "in C:\\IN\n";
  std::string path = board_.file("tic.cfg");
  EchoOptions opt;
  opt.verbose = true;
  std::string cap = capitalized(path);
  EXPECT_EQ(read(text, opt),
            "using TIC config file `" + cap + "'\n"
            "Reading " + cap + "\n"
            "; areas\n"
            "AREA C:\\FILES\\NODES NODELIST\n"
            "local DupByCrc\n"
            "AREA C:\\NOWHERE LOST\n"
            "get area number for C:\\NOWHERE not found\n"
            "in C:\\IN\n"
            "2 area tags found\n"
            "\tarea     1 flag 1 tag NODELIST\n"
            "\tarea 65535 flag 0 tag LOST\n");
}

// The inbound message appears as soon as the in line is handled, hence between the two echoed
// lines in verbose mode. Unlike NIDREL mode, verbose output here does not start with the line that
// names the config file.
TEST_F(TicConfigTest, GorvaOutputPlainQuietAndVerbose) {
  const std::string text = "in c:\\inbound\narea C:\\FILES\\UP UP\n";
  std::string cap = capitalized(board_.file("tic.cfg"));
  EchoOptions opt;
  opt.gorva_mode = true;
  EXPECT_EQ(read(text, opt), "Reading " + cap + "\ninbound directory is C:\\Inbound\\\n");
  opt.verbose = true;
  EXPECT_EQ(read(text, opt), "Reading " + cap + "\n" + "in c:\\inbound\n" +
                                 "inbound directory is C:\\Inbound\\\n" +
                                 "area C:\\FILES\\UP UP\n" + "1 area tags found\n" +
                                 "\tarea     2 flag 0 tag UP\n");
  opt.verbose = false;
  opt.quiet = true;
  EXPECT_EQ(read(text, opt), "");
  EXPECT_STREQ(tic_inbound, "C:\\Inbound\\");
}

TEST_F(TicConfigTest, NidrelQuietPrintsNothing) {
  EchoOptions opt;
  opt.quiet = true;
  EXPECT_EQ(read("area C:\\FILES\\UP UP\n", opt), "");
  // The count shows that a quiet run still parses the file.
  EXPECT_EQ(tic_area_count, 1);
}

// The searched tag matches a stored tag that begins with it, in any case, and the first such entry
// in file order wins. NODE therefore gives area 2 at index 0, from NODELIST, although an exact
// NODE follows at index 1.
TEST_F(TicConfigTest, TagLookupPrefixFirstMatchUnknownArea) {
  EchoOptions opt;
  opt.quiet = true;
  read("area C:\\FILES\\UP NODELIST\narea C:\\FILES\\NODES NODE\narea C:\\NOWHERE Lost\n", opt);
  struct Case {
    const char *tag;
    int area;
    int index;
  } cases[] = {
      {"NODE", 2, 0},  {"node", 2, 0},  {"NODELIST", 2, 0}, {"N", 2, 0},
      {"NODEX", -1, -1}, {"NODELISTS", -1, -1}, {"LOST", -1, 2}, {"l", -1, 2},
  };
  for (const Case &c : cases) {
    // Starting from 99 shows that a miss writes the index too. Area -1 with index 2 is a known tag
    // whose directory has no area; -1 for both is an unknown tag.
    int index = 99;
    EXPECT_EQ(find_tic_area(c.tag, &index), c.area) << c.tag;
    EXPECT_EQ(index, c.index) << c.tag;
  }
  EXPECT_EQ(find_tic_area("NODE", nullptr), 2);
}

TEST_F(TicConfigTest, RereadingReplacesTheTable) {
  EchoOptions opt;
  opt.gorva_mode = true;
  opt.quiet = true;
  read("in C:\\IN\nflea\narea C:\\FILES\\UP A\narea C:\\FILES\\UP B\n", opt);
  ASSERT_EQ(tic_area_count, 2);
  // This file has neither in nor flea, so both must fall back to their unset state.
  read("area C:\\FILES\\NODES C\n", opt);
  ASSERT_EQ(tic_area_count, 1);
  EXPECT_STREQ(tic_areas[0].tag, "C");
  EXPECT_EQ(tic_inbound, nullptr);
  EXPECT_FALSE(tic_flea);
  read("; none\n", opt);
  EXPECT_EQ(tic_area_count, 0);
  int index = 5;
  EXPECT_EQ(find_tic_area("C", &index), -1);
  EXPECT_EQ(index, -1);
}

TEST(TicConfigName, SwitchThenEnvironmentThenDefault) {
  const char *saved = std::getenv("TIC");
  // setenv and unsetenv may invalidate the pointer from getenv, so the text is copied first.
  // Afterwards saved serves just to tell a set variable from an unset one.
  std::string saved_value = saved != nullptr ? saved : "";
  unsetenv("TIC");
  EXPECT_STREQ(tic_config_name(nullptr), "tic.cfg");
  EXPECT_STREQ(tic_config_name("c:\\fido\\my.cfg"), "c:\\fido\\my.cfg");
  setenv("TIC", "c:\\env\\tic.cfg", 1);
  EXPECT_STREQ(tic_config_name(nullptr), "c:\\env\\tic.cfg");
  EXPECT_STREQ(tic_config_name("given.cfg"), "given.cfg");
  // An empty variable counts as unset and gives the default name.
  setenv("TIC", "", 1);
  EXPECT_STREQ(tic_config_name(nullptr), "tic.cfg");
  if (saved != nullptr)
    setenv("TIC", saved_value.c_str(), 1);
  else
    unsetenv("TIC");
}

// EXPECT_EXIT runs the call in a child process and matches its stderr alone, so stdout goes to a
// file that the parent reads afterwards.
TEST_F(TicConfigTest, MissingFileIsFatal) {
  std::string missing = board_.file("missing.cfg");
  std::string out = board_.file("stdout.txt");
  EchoOptions opt;
  EXPECT_EXIT(
      {
        std::freopen(out.c_str(), "w", stdout);
        read_tic_config(missing.c_str(), opt);
      },
      testing::ExitedWithCode(3), "^No such file or directory\nabnormal program termination");
  EXPECT_EQ(boardgen::read_file(out), "couldn't open `" + capitalized(missing) + "'\n");
}

TEST(TicConfigDeathTest, EmptyNameIsAnAssertion) {
  EchoOptions opt;
  EXPECT_EXIT(read_tic_config("", opt), testing::ExitedWithCode(3), "Assertion failed");
}

}  // namespace
