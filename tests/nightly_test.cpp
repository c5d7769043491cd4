// The sysop's guide's nightly recipe on the sample board, as cron runs it
// two nights in a row: examples/nightly.sh with the settings in qavo.conf
// and nothing else in the environment. The first night catalogues what
// arrived and moves the handled control files out of the inbound
// directory; the second imports nothing again; no file is ever listed
// twice, and the log tells each night's outcome.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "boardgen.h"
#include "testsupport.h"
#include "tool_test_util.h"

namespace fs = std::filesystem;
using testsupport::ToolResult;

namespace {

class Nightly : public ::testing::Test {
 protected:
  void SetUp() override {
    ToolResult made = testsupport::run_tool(testsupport::tool_path("mkboard"),
                                            {QAVO_SOURCE_DIR "/examples/board/board.txt", root()});
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_TRUE(boardgen::write_file(conf(), "# the sample board\nQAVO_DRIVES=C=" + root() +
                                                 "\nQAVO=C:\\BBS\\BOARD\nTIC=C:\\BBS\\TIC.CFG\n"));
    // The conversion, once, as the guide's first time does it.
    ToolResult converted = run({testsupport::tool_path("mirvane")}, "y\nn\nn\n\ny\n");
    ASSERT_EQ(converted.status, 0) << converted.out << converted.err;
  }
  std::string root() const { return dir.path + "/c"; }
  std::string conf() const { return dir.path + "/qavo.conf"; }
  std::string log() const { return dir.path + "/qavo.log"; }
  std::string inbound(const std::string &name = "") const { return root() + "/inbound" + (name.empty() ? "" : "/" + name); }

  // Runs a command in the board's root as cron would: only QAVO_CONF and a
  // PATH that holds the built tools (and the board's hatch.exe).
  ToolResult run(const std::vector<std::string> &command, const std::string &input = "") const {
    std::string path;
    for (const char *tool : {"nidrel", "gorva", "mirvane", "dasko", "fdbtool"})
      path += fs::path(testsupport::tool_path(tool)).parent_path().string() + ":";
    std::vector<std::string> args(command.begin() + 1, command.end());
    return testsupport::run_tool(command[0], args, input, root(),
                                 {{"-QAVO", ""}, {"-QAVO_DRIVES", ""}, {"-TIC", ""}, {"-QAVO_LOG", ""},
                                  {"QAVO_CONF", conf()}, {"PATH", path + root() + "/bin:/usr/bin:/bin"}});
  }
  ToolResult night() const { return run({"/bin/sh", QAVO_SOURCE_DIR "/examples/nightly.sh", inbound(), log()}); }

  // Every live entry of the database as "area name", from fdbtool dump --json.
  std::multiset<std::string> live_files() const {
    ToolResult dump = run({testsupport::tool_path("fdbtool"), "dump", "--json"});
    EXPECT_EQ(dump.status, 0) << dump.err;
    std::multiset<std::string> files;
    std::istringstream in(dump.out);
    for (std::string line; std::getline(in, line);) {
      JsonValue v;
      EXPECT_TRUE(parse_json(line, &v)) << line;
      if (v.members.count("type") == 0 || v.members.at("type").text != "record") continue;
      const auto &flags = v.members.at("flags").items;
      bool file = false;
      for (const JsonValue &f : flags) file = file || f.text == "file";
      if (file) files.insert(std::to_string(v.members.at("area").number) + " " + v.members.at("name").text);
    }
    return files;
  }
  // The GORVA summary lines of the log, in order.
  std::vector<std::string> gorva_ends() const {
    std::vector<std::string> ends;
    std::istringstream in(boardgen::read_file(log()));
    for (std::string line; std::getline(in, line);)
      if (line.find(" GORVA ") != std::string::npos && line.find(" end ") != std::string::npos)
        ends.push_back(line.substr(line.find(" end ") + 1, line.find(" seconds=") - line.find(" end ") - 1));
    return ends;
  }

  boardgen::TempBoard dir;
};

TEST_F(Nightly, TheRecipeRunsTwiceWithoutListingAFileTwice) {
  // Night one: two files arrive for carried echoes, one for an echo the
  // board does not carry (refused: status 1).
  ToolResult first = night();
  EXPECT_EQ(first.status, 1) << first.out << first.err;
  EXPECT_NE(first.out.find("moved 00010001.tic\nmoved 00010002.tic\n"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("no faults found in C:\\BBS\\\n"), std::string::npos) << first.out;
  EXPECT_TRUE(fs::exists(inbound("done/00010001.tic")));
  EXPECT_TRUE(fs::exists(inbound("done/00010002.tic")));
  EXPECT_TRUE(fs::exists(inbound("00010003.tic")));  // refused: stays, and is tried again
  EXPECT_FALSE(fs::exists(inbound("00010001.tic")));
  const std::multiset<std::string> after_one = live_files();
  EXPECT_EQ(after_one.count("1 UUCODE.ZIP"), 1u);
  EXPECT_EQ(after_one.count("3 NODEDIFF.A52"), 1u);

  // Night two: nothing new has arrived; nothing is imported again.
  ToolResult second = night();
  EXPECT_EQ(second.status, 1) << second.out << second.err;
  EXPECT_EQ(second.out.find("moved "), std::string::npos) << second.out;
  const std::multiset<std::string> after_two = live_files();
  EXPECT_EQ(std::set<std::string>(after_two.begin(), after_two.end()),
            std::set<std::string>(after_one.begin(), after_one.end()));
  for (const std::string &file : after_two) EXPECT_EQ(after_two.count(file), 1u) << file << " is listed twice";
  EXPECT_EQ(gorva_ends(), (std::vector<std::string>{"end status=1 catalogued=2 refused=1 skipped=0",
                                                    "end status=1 catalogued=0 refused=1 skipped=0"}));

  // A control file sent again (the same file once more) is imported, and
  // with /d replaces the older entry instead of adding a second.
  fs::copy_file(inbound("done/00010002.tic"), inbound("00010004.tic"));
  ToolResult third = night();
  EXPECT_EQ(third.status, 1) << third.out << third.err;
  EXPECT_NE(third.out.find("moved 00010004.tic\n"), std::string::npos) << third.out;
  EXPECT_EQ(live_files().count("1 UUCODE.ZIP"), 1u);
}

}  // namespace
