// mkboard as a whole program: its command line and messages, and the sample
// board of examples/board taken through the four tools in a sysop's order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "boardgen.h"
#include "filedb.h"
#include "testsupport.h"

namespace {

using boardgen::Record;
using testsupport::ToolResult;

// Runs mkboard as a separate program, first for its help and error messages, then to build the
// sample board that the other tools work on. The fixture has mkboard write the board in SetUp, and
// its run method starts a tool with the settings mkboard's own message tells the user to export.
// The long test is one chain: mirvane builds the database, nidrel and gorva add to it and dasko
// reindexes it, each needing what the step before left on disk. Only then is the data file read
// back and checked by area.
ToolResult mkboard(const std::vector<std::string> &args) {
  return testsupport::run_tool(testsupport::tool_path("mkboard"), args);
}

TEST(Mkboard, HelpAndCommandLineErrors) {
  ToolResult help = mkboard({"--help"});
  EXPECT_EQ(help.status, 0);
  // Position 0 means the usage line opens the output, not merely that it occurs somewhere.
  EXPECT_EQ(help.out.find("usage: mkboard DESCRIPTION DIR\n"), 0u) << help.out;
  EXPECT_EQ(help.err, "");

  // 1000 is the first value above the allowed range of 1 to 999.
  ToolResult bad = mkboard({"--areas", "1000", "dir"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  // The complaint is followed by the full help text, this time on standard error; taking it from
  // help.out avoids a second copy of the usage here.
  EXPECT_EQ(bad.err, "mkboard: --areas takes a number from 1 to 999\n" + help.out);
}

TEST(Mkboard, BadDescriptionsWriteNothing) {
  boardgen::TempBoard t;
  ASSERT_TRUE(boardgen::write_file(t.file("board.txt"), "area 1 C:\\FILES\\\nprivilege high\n"));
  ToolResult r = mkboard({t.file("board.txt"), t.file("c")});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "mkboard: " + t.file("board.txt") + ": line 2: privilege takes 0 to 255\n");
  EXPECT_FALSE(std::filesystem::exists(t.file("c")));

  r = mkboard({t.file("missing.txt"), t.file("c")});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "mkboard: cannot read `" + t.file("missing.txt") + "'\n");

  // A directory that holds anything is never written into.
  r = mkboard({"--areas", "1", "--files", "60", t.path});
  // The directory is not empty because board.txt was written into it at the start of this test.
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "mkboard: `" + t.path + "' is not empty\n");
}

class SampleBoard : public ::testing::Test {
 protected:
  // A failed build is fatal and keeps the test body from running; a wrong message is only
  // recorded, and the test goes on with the board.
  void SetUp() override {
    ToolResult r = mkboard({std::string(QAVO_SOURCE_DIR) + "/examples/board/board.txt", root()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Board written to " + root() + " (drive C:): 6 areas, 20 files, 3 TIC files.\n"
              "Point the tools at it with:\n"
              "  export QAVO_DRIVES='C=" + root() + "' QAVO='C:\\BBS\\BOARD' TIC='C:\\BBS\\TIC.CFG'\n"
              "  export PATH='" + root() + "/bin:'\"$PATH\"\n");
  }
  // Nothing creates this directory beforehand; mkboard makes it.
  std::string root() const { return temp.file("c"); }

  ToolResult run(const std::string &tool, const std::vector<std::string> &args, const std::string &input = "") {
    // getenv gives null when PATH is unset, and adding a null pointer to a string is undefined,
    // hence the fallback below. The board's bin comes first, so its programs win over others of
    // the same name.
    const char *path = std::getenv("PATH");
    return testsupport::run_tool(testsupport::tool_path(tool), args, input, root(),
                                 {{"QAVO", "C:\\BBS\\BOARD"},
                                  {"QAVO_DRIVES", "C=" + root()},
                                  {"TIC", "C:\\BBS\\TIC.CFG"},
                                  {"PATH", root() + "/bin:" + (path ? path : "/usr/bin:/bin")}});
  }

  boardgen::TempBoard temp;
};

// The live file records of an area, by name.
std::vector<std::string> files_of_area(const std::vector<Record> &records, uint16_t area) {
  std::vector<std::string> names;
  for (const Record &r : records) {
    // Both flags count: a record without AF_FILE is left out, and so is a file marked AF_DELETED.
    // Names that occur twice are kept twice, so a duplicate record would fail the comparison.
    if (r.afile.area == area && (r.afile.flags & AF_FILE) && !(r.afile.flags & AF_DELETED))
      names.push_back(r.afile.name);
  }
  // Sorted by character value, so the expected lists do not depend on the order of records in the
  // data file; they must be written in that order, digits before letters.
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(SampleBoard, TakesTheWholeCycle) {
  // Orphans, counters "[n]" at the start, uploader text "Uploaded by".
  ToolResult r = run("mirvane", {}, "y\ny\ny\ns\n[\n]\nUploaded by\ny\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("file name error `VERYLONGNAME.ZIP'\n"), std::string::npos);
  EXPECT_NE(r.out.find("   26 records in database, consisting of\n"
                       "\t   17 files\n"
                       "\t    7 comments\n"
                       "\t    1 star names, which expanded to 2 file entries\n"
                       "    2 missing files\n"
                       "    1 orphans\n"
                       "   12 files with download counts\n"
                       "    3 files with uploader names\n"),
            std::string::npos)
      << r.out;
  r = run("nidrel", {"/aUTILS", "/fC:\\UP\\NEWUTIL.ZIP", "/R0", "/dA new utility"});
  // Status 1, not 0, is how nidrel ends after a hatch that worked.
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  // The log shows /R0 moved to the front, ahead of the order typed above, and each argument in its
  // own quotes, so the blanks in the description do not split it. Matching the whole file also
  // proves hatch.exe was called just once.
  EXPECT_EQ(boardgen::read_file(root() + "/bin/hatch.log"),
            "hatch.exe \"/R0\" \"/aUTILS\" \"/fC:\\UP\\NEWUTIL.ZIP\" \"/dA new utility\"\n");
  r = run("gorva", {});
  ASSERT_EQ(r.status, 1) << r.out << r.err;  // the WIN95 echo is refused
  EXPECT_NE(r.out.find("ERROR - `WIN95' unknown area\n"), std::string::npos) << r.out;
  r = run("dasko", {});
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  bool ok = false;
  std::vector<Record> records = boardgen::read_records(root() + "/bbs/filesbbs.dat", &ok);
  // Without this an unreadable file could pass for an empty one, and all_of at the end is true for
  // an empty list.
  ASSERT_TRUE(ok);
  // NEWUTIL.ZIP is the file nidrel hatched into UTILS above, so this list also shows that its
  // record outlived gorva and dasko.
  EXPECT_EQ(files_of_area(records, 1),
            (std::vector<std::string>{"ARJ241.EXE", "LHARC.ZIP", "LIST90.ZIP", "LIST91.ZIP", "NEWUTIL.ZIP",
                                      "PKZIP204.EXE", "README.1ST", "UUCODE.ZIP"}));
  EXPECT_EQ(files_of_area(records, 3), (std::vector<std::string>{"NODEDIFF.A45", "NODEDIFF.A52", "NODELIST.Z45"}));
  EXPECT_EQ(files_of_area(records, 6), (std::vector<std::string>{}));
  // Covers all records, comments and deleted ones included, not only those files_of_area lets
  // through.
  EXPECT_TRUE(std::all_of(records.begin(), records.end(), [](const Record &x) { return x.afile.link == 0; }));
}

}  // namespace
