// The mistakes sysops really make, on a live board: each tool is driven
// through them, and each misuse ends with the status and the message the
// sysop's guide gives, leaving the database as it was where it must.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "boardgen.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using testsupport::ToolResult;

namespace {

class Misuse : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(testsupport::write_live_board(board.path)); }
  std::string bbs(const std::string &name) const { return board.file("bbs/" + name); }
  ToolResult run(const std::string &tool, const std::vector<std::string> &args, const std::string &input = "",
                 const std::vector<std::pair<std::string, std::string>> &extra = {}) const {
    return testsupport::run_live_tool(tool, board.path, args, input, extra);
  }
  // The bytes of every file of the system directory but the lock file.
  std::map<std::string, std::string> system_files() const {
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::directory_iterator(board.file("bbs")))
      if (entry.path().filename() != "filesbbs.lck")
        files[entry.path().filename().string()] = boardgen::read_file(entry.path().string());
    return files;
  }

  boardgen::TempBoard board;
};

// MIRVANE with an argument never starts its dialogue: Enter through what
// would have been its questions changes nothing, the backups included.
TEST_F(Misuse, MirvaneWithAnArgumentShowsItsUsageAndChangesNothing) {
  ASSERT_TRUE(boardgen::write_file(bbs("filesbbs.old"), "the previous generation"));
  const auto before = system_files();
  const std::string usage =
      "MIRVANE v1.7   QAVO 1.70 File Area Converter\n"
      "Qavo 1.70 convert the FILES.BBS listings to the file database\n"
      "   takes no command line switches: run it without any and answer\n"
      "   its questions; it builds filesbbs.dat, .adx and .ndx anew\n";
  const struct {
    std::vector<std::string> args;
    int status;
    const char *err;
  } cases[] = {{{"--help"}, 0, ""}, {{"?"}, 0, ""}, {{"-h"}, 0, ""},
               {{"--yes"}, 2, "unknown argument `--yes'\n"}, {{"y", "n"}, 2, "unknown argument `y'\n"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args[0]);
    ToolResult r = run("mirvane", c.args, "\n\n\n\n\n\n\n\n");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, usage);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(system_files() == before);
  }
}

// A board that cannot be read is said before MIRVANE asks anything.
TEST_F(Misuse, MirvaneChecksTheBoardBeforeItsFirstQuestion) {
  ToolResult r = run("mirvane", {}, testsupport::kLiveBoardAnswers, {{"QAVO", "C:\\NOWHERE\\BOARD"}});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out.find("Do you wish to continue?"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Couldn't find `"), std::string::npos) << r.out;
}

// A SYSFILE.DAT that holds no area, or is cut inside an area record, would
// make DASKO drop every area: it is refused, and nothing is written.
TEST_F(Misuse, DaskoRefusesASysfileWithoutAreas) {
  const std::string sysfile = boardgen::read_file(bbs("SYSFILE.DAT"));
  ASSERT_GT(sysfile.size(), 126u * 2);
  const struct {
    const char *what;
    std::string bytes;
    std::string out;
  } cases[] = {
      {"empty", "", "SYSFILE.DAT holds no areas - nothing changed\n"},
      {"a piece of a record", sysfile.substr(0, 100), "SYSFILE.DAT: the area record at 0 runs past the end of the file\n"
                                                     "SYSFILE.DAT holds no areas - nothing changed\n"},
      {"cut in its last record", sysfile.substr(0, sysfile.size() - 3),
       "SYSFILE.DAT: the area record at " + testsupport::hex(static_cast<int32_t>(sysfile.size() / 2)) +
           " runs past the end of the file\nSYSFILE.DAT holds no areas - nothing changed\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(boardgen::write_file(bbs("SYSFILE.DAT"), c.bytes));
    const auto before = system_files();
    ToolResult r = run("dasko", {});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "DASKO v1.7   QAVO 1.70 File Area REindexer \n" + c.out);
    EXPECT_EQ(r.err, "abnormal program termination\n");
    EXPECT_TRUE(system_files() == before);
    EXPECT_FALSE(fs::exists(bbs("filesbbs.da$")));
  }
}

}  // namespace
