// The tools' settings from qavo.conf, as a sysop's crontab relies on them:
// the file alone points a tool at the board, the environment wins over it,
// and a malformed line is named with its line number without stopping the
// run.
#include <gtest/gtest.h>

#include <string>

#include "boardgen.h"
#include "testsupport.h"
#include "tool_test_util.h"

namespace {

using testsupport::ToolResult;

class Settings : public FdbtoolBoard {
 public:
  // fdbtool check run from /, with nothing in the environment but
  // QAVO_CONF naming `conf`'s file and the extra variables.
  ToolResult check(const std::string &conf, std::vector<std::pair<std::string, std::string>> env = {}) {
    const std::string file = temp.path + "/qavo.conf";
    EXPECT_TRUE(boardgen::write_file(file, conf));
    env.insert(env.begin(), {{"QAVO_CONF", file}, {"-QAVO", ""}, {"-QAVO_DRIVES", ""}});
    return testsupport::run_tool(testsupport::tool_path("fdbtool"), {"check"}, "", "/", env);
  }
};

TEST_F(Settings, TheFileAlonePointsAToolAtTheBoard) {
  ToolResult r = check("# the board\nQAVO_DRIVES=C=" + temp.path + "\nQAVO='C:\\BBS\\BOARD'\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "no faults found in C:\\BBS\\\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(Settings, TheEnvironmentWinsOverTheFile) {
  ToolResult r = check("QAVO_DRIVES=C=" + temp.path + "\nQAVO=C:\\BBS\\BOARD\n", {{"QAVO", "C:\\BBS\\NONE"}});
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_EQ(r.err, "fdbtool: cannot open C:\\BBS\\NONE.prm: No such file or directory\n"
                   "fdbtool: host path tried: " + temp.path + "/bbs/none.prm\n");
}

TEST_F(Settings, AMalformedLineIsNamedWithItsNumberAndTheRunGoesOn) {
  const std::string conf = temp.path + "/qavo.conf";
  ToolResult r = check("QAVO_DRIVES=C=" + temp.path + "\nQAVO C:\\BBS\\BOARD\nQAVO=C:\\BBS\\BOARD\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, conf + ":2: `QAVO C:\\BBS\\BOARD' is not KEY=value\n");
  EXPECT_EQ(r.out, "no faults found in C:\\BBS\\\n");
}

}  // namespace
