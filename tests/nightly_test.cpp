// The sysop's guide's nightly recipe on the sample board, as cron runs it
// night after night: examples/nightly.sh with the settings and GORVA's
// import options in qavo.conf and nothing else in the environment. The
// first night catalogues what arrived, places the files into their areas
// (the new nodelist difference replacing last week's) and moves the
// control files out of the inbound directory; the second imports nothing
// again; a file sent again that replaces the one in its area takes its
// place; no file is ever listed twice, and the log tells each night's
// outcome.
#include <gtest/gtest.h>

#include <algorithm>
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
    // The guide's qavo.conf, and the directories it names, made once.
    ASSERT_TRUE(boardgen::write_file(conf(), "# the sample board\nQAVO_DRIVES=C=" + root() +
                                                 "\nQAVO=C:\\BBS\\BOARD\nTIC=C:\\BBS\\TIC.CFG\n"
                                                 "TIC_PLACE=yes\nTIC_DONE=C:\\TIC\\DONE\n"
                                                 "TIC_BAD=C:\\TIC\\BAD\nTIC_REPLACES=yes\n"
                                                 "TIC_REPLACED=C:\\TIC\\OLD\nTIC_DIZ=yes\n"));
    for (const char *dir : {"/tic/done", "/tic/bad", "/tic/old"}) ASSERT_TRUE(fs::create_directories(root() + dir));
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
  // `path_first` is put in front of PATH.
  ToolResult run(const std::vector<std::string> &command, const std::string &input = "",
                 const std::string &path_first = "") const {
    std::string path = path_first.empty() ? "" : path_first + ":";
    for (const char *tool : {"nidrel", "gorva", "mirvane", "dasko", "fdbtool"})
      path += fs::path(testsupport::tool_path(tool)).parent_path().string() + ":";
    std::vector<std::string> args(command.begin() + 1, command.end());
    return testsupport::run_tool(command[0], args, input, root(),
                                 {{"-QAVO", ""}, {"-QAVO_DRIVES", ""}, {"-TIC", ""}, {"-QAVO_LOG", ""},
                                  {"QAVO_CONF", conf()}, {"PATH", path + root() + "/bin:/usr/bin:/bin"}});
  }
  ToolResult night(const std::string &path_first = "") const {
    return run({"/bin/sh", QAVO_SOURCE_DIR "/examples/nightly.sh", log()}, "", path_first);
  }
  // The names in a directory below the board's root, sorted.
  std::vector<std::string> names(const std::string &dir) const {
    std::vector<std::string> found;
    for (const auto &entry : fs::directory_iterator(root() + dir)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }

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

TEST_F(Nightly, TheRecipeRunsNightAfterNightWithoutListingAFileTwice) {
  // Night one: two files arrive for carried echoes, one for an echo the
  // board does not carry (refused: status 1).
  ToolResult first = night();
  EXPECT_EQ(first.status, 1) << first.out << first.err;
  EXPECT_NE(first.out.find("no faults found in C:\\BBS\\\n"), std::string::npos) << first.out;
  EXPECT_EQ(names("/inbound"), (std::vector<std::string>{"win95fix.zip"}));
  EXPECT_EQ(names("/tic/done"), (std::vector<std::string>{"00010001.tic", "00010002.tic"}));
  EXPECT_EQ(names("/tic/bad"), (std::vector<std::string>{"00010003.tic", "00010003.why"}));
  EXPECT_EQ(boardgen::read_file(root() + "/tic/bad/00010003.why"), "WIN95FIX.ZIP: unknown area WIN95\r\n");
  EXPECT_EQ(names("/tic/old"), (std::vector<std::string>{"nodediff.a45"}));
  EXPECT_EQ(names("/files/nodes"), (std::vector<std::string>{"files.bbs", "nodediff.a52", "nodelist.z45"}));
  const std::multiset<std::string> after_one = live_files();
  EXPECT_EQ(after_one.count("1 UUCODE.ZIP"), 1u);
  EXPECT_EQ(after_one.count("3 NODEDIFF.A52"), 1u);
  EXPECT_EQ(after_one.count("3 NODEDIFF.A45"), 0u);
  const std::string listing = run({testsupport::tool_path("fdbtool"), "list", "--all"}).out;

  // Night two: nothing new has arrived; nothing is imported again.
  ToolResult second = night();
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_NE(second.out.find("no TIC files found\n"), std::string::npos) << second.out;
  const std::multiset<std::string> after_two = live_files();
  EXPECT_EQ(after_two, after_one);
  for (const std::string &file : after_two) EXPECT_EQ(after_two.count(file), 1u) << file << " is listed twice";
  EXPECT_EQ(run({testsupport::tool_path("fdbtool"), "list", "--all"}).out, listing);

  // Night three: a file sent again, whose control file names the one in
  // its area as replaced, takes its place; the old one goes aside.
  ASSERT_TRUE(boardgen::write_file(inbound("00010004.tic"),
                                   boardgen::read_file(root() + "/tic/done/00010002.tic") +
                                       "Replaces UUCODE.ZIP\r\n"));
  fs::copy_file(root() + "/files/util/uucode.zip", inbound("UUCODE.ZIP"));
  ToolResult third = night();
  EXPECT_EQ(third.status, 0) << third.out << third.err;
  EXPECT_EQ(names("/inbound"), (std::vector<std::string>{"win95fix.zip"}));
  EXPECT_EQ(names("/tic/old"), (std::vector<std::string>{"nodediff.a45", "uucode.zip"}));
  EXPECT_EQ(live_files().count("1 UUCODE.ZIP"), 1u);
  EXPECT_EQ(gorva_ends(), (std::vector<std::string>{"end status=1 catalogued=2 refused=1 skipped=0",
                                                    "end status=0 catalogued=0 refused=0 skipped=0",
                                                    "end status=0 catalogued=1 refused=0 skipped=0"}));
}

// The log is shared: another board's GORVA (or one run by hand) writes its
// lines into it while the night's GORVA runs. Nothing of the night is taken
// from another run's lines: a control file that the night's GORVA refused
// goes where its own refusal sends it, even when another run's line says a
// control file of that name was catalogued.
TEST_F(Nightly, AnotherRunsLinesInTheLogMoveNoControlFile) {
  const std::string wrappers = dir.path + "/wrappers";
  fs::create_directory(wrappers);
  ASSERT_TRUE(boardgen::write_file(wrappers + "/gorva",
                                   "#!/bin/sh\n"
                                   "printf '%s\\n' '2024-05-01T03:30:02+02:00 GORVA 1 C:\\OTHER\\ catalogued "
                                   "file=WIN95FIX.ZIP area=1 tic=00010003.TIC' >>\"$QAVO_LOG\"\n"
                                   "exec " + testsupport::tool_path("gorva") + " \"$@\"\n"));
  fs::permissions(wrappers + "/gorva", fs::perms::owner_all);
  ToolResult r = night(wrappers);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(names("/tic/done"), (std::vector<std::string>{"00010001.tic", "00010002.tic"}));
  EXPECT_EQ(names("/tic/bad"), (std::vector<std::string>{"00010003.tic", "00010003.why"}));
}

}  // namespace
