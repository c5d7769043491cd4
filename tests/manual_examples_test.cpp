// The EXAMPLES of every manual page run as typed in a POSIX shell, on the
// sample board with its settings in qavo.conf: each example (a block
// between .EX and .EE) is taken from the page as man shows it, run with
// /bin/sh, and must end as a run that did its work (status 0 or 1), with no
// complaint of bad usage, no command the shell cannot find and no file that
// is not where the example names it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "boardgen.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using testsupport::ToolResult;

namespace {

// The page's text between .EX and .EE in its EXAMPLES section, with the
// roff escapes the pages use undone: what a sysop copies from man.
std::vector<std::string> examples_of(const std::string &page) {
  std::vector<std::string> blocks;
  const size_t from = page.find("\n.SH EXAMPLES\n");
  if (from == std::string::npos) return blocks;
  const size_t to = page.find("\n.SH ", from + 1);
  const std::string section = page.substr(from, to - from);
  size_t at = 0;
  while ((at = section.find("\n.EX\n", at)) != std::string::npos) {
    const size_t end = section.find("\n.EE\n", at);
    std::string block = section.substr(at + 5, end - at - 4);
    for (const auto &[roff, text] : std::vector<std::pair<std::string, std::string>>{
             {"\\(aq", "'"}, {"\\-", "-"}, {"\\e", "\\"}}) {
      for (size_t p = 0; (p = block.find(roff, p)) != std::string::npos; p += text.size()) block.replace(p, roff.size(), text);
    }
    blocks.push_back(block);
    at = end;
  }
  return blocks;
}

TEST(ManualExamples, EveryExampleRunsAsTyped) {
  int examples = 0;
  for (const char *tool : {"nidrel", "gorva", "mirvane", "dasko", "fdbtool", "mkboard"}) {
    const std::string page = boardgen::read_file(std::string(QAVO_BINARY_DIR) + "/man/" + tool + ".1");
    ASSERT_FALSE(page.empty()) << tool;
    const std::vector<std::string> blocks = examples_of(page);
    EXPECT_GE(blocks.size(), 1u) << tool << " has no example";
    for (const std::string &block : blocks) {
      SCOPED_TRACE(std::string(tool) + ": " + block);
      // A fresh sample board for each example, converted once, with the
      // project's examples/ beside it (mkboard's examples name them).
      boardgen::TempBoard dir;
      const std::string root = dir.path + "/c";
      ToolResult r = testsupport::run_tool(testsupport::tool_path("mkboard"),
                                           {QAVO_SOURCE_DIR "/examples/board/board.txt", root});
      ASSERT_EQ(r.status, 0) << r.err;
      ASSERT_TRUE(testsupport::copy_tree(QAVO_SOURCE_DIR "/examples", root + "/examples"));
      const std::string conf = dir.path + "/qavo.conf";
      ASSERT_TRUE(boardgen::write_file(conf, "QAVO_DRIVES=C=" + root + "\nQAVO=C:\\BBS\\BOARD\nTIC=C:\\BBS\\TIC.CFG\n"));
      std::string path;
      for (const char *t : {"nidrel", "gorva", "mirvane", "dasko", "fdbtool", "mkboard"})
        path += fs::path(testsupport::tool_path(t)).parent_path().string() + ":";
      const std::vector<std::pair<std::string, std::string>> env = {
          {"-QAVO", ""}, {"-QAVO_DRIVES", ""}, {"-TIC", ""}, {"-QAVO_LOG", ""}, {"QAVO_CONF", conf},
          {"HOME", dir.path}, {"PATH", path + root + "/bin:/usr/bin:/bin"}};
      r = testsupport::run_tool(testsupport::tool_path("mirvane"), {}, "y\nn\nn\n\ny\n", root, env);
      ASSERT_EQ(r.status, 0) << r.out << r.err;

      r = testsupport::run_tool("/bin/sh", {"-c", block}, "", root, env);
      ++examples;
      EXPECT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status << "\n" << r.out << r.err;
      for (const char *complaint : {"unknown switch", "unknown argument", "not found", "usage:"})
        EXPECT_EQ(r.err.find(complaint), std::string::npos) << complaint << "\n" << r.err;
      // A path whose backslashes the shell took shows as a file that is
      // not there.
      for (const char *complaint : {"' not found", "is too long", "unable to locate", "couldn't open",
                                    "Couldn't find", "Unable to open"})
        EXPECT_EQ(r.out.find(complaint), std::string::npos) << complaint << "\n" << r.out;
    }
  }
  std::printf("%d examples run\n", examples);
}

}  // namespace
