// The installation as `make install DESTDIR=...` does it: every program of
// tools/ and its manual page land under DESTDIR/PREFIX, and man renders
// every page without a warning.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "boardgen.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

// Installs the already built tree into a temporary directory before each test, then checks the
// result from outside. One test derives the expected file list from the source tree and compares
// it with what was installed; the other feeds each installed manual page to man. Both find the
// files through prefix(), which has to match the prefix given to the install command.
class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::ToolResult r = testsupport::run_tool(QAVO_CMAKE_COMMAND, {"--install", QAVO_BINARY_DIR, "--prefix", "/usr/local"},
                                                      "", "", {{"DESTDIR", dest.path}});
    // A fatal failure here keeps the test body from running on a tree that was not installed.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  std::string prefix() const { return dest.path + "/usr/local"; }

  boardgen::TempBoard dest;
};

TEST_F(Install, EveryProgramAndItsManualPage) {
  std::set<std::string> expected, installed;
  for (const fs::directory_entry &tool : fs::directory_iterator(QAVO_SOURCE_DIR "/tools")) {
    if (!fs::exists(tool.path() / "main.cpp")) continue;
    std::string name = tool.path().filename().string();
    expected.insert("bin/" + name);
    expected.insert("share/man/man1/" + name + ".1");
  }
  // These fixed names keep the scan honest: if it found no tools, they would fail here.
  for (const char *name : {"nidrel", "gorva", "mirvane", "dasko", "mkboard"})
    EXPECT_EQ(expected.count(std::string("bin/") + name), 1u) << name;
  for (const fs::directory_entry &file : fs::recursive_directory_iterator(prefix())) {
    if (file.is_regular_file()) installed.insert(fs::relative(file.path(), prefix()).string());
  }
  // Comparing whole sets catches a stray installed file as well as a missing one.
  EXPECT_EQ(installed, expected);
  for (const std::string &file : expected) {
    if (file.compare(0, 4, "bin/") != 0) continue;
    EXPECT_NE(fs::status(prefix() + "/" + file).permissions() & fs::perms::others_exec, fs::perms::none) << file;
  }
}

TEST_F(Install, ManRendersEveryPageWithoutWarnings) {
  if (testsupport::run_tool("man", {"--version"}).status != 0) GTEST_SKIP() << "man is not installed";
  int pages = 0;
  // A locale the machine lacks would make man complain on stderr too.
  for (const fs::directory_entry &page : fs::directory_iterator(prefix() + "/share/man/man1")) {
    testsupport::ToolResult r = testsupport::run_tool("man", {"--warnings", "-l", page.path().string()}, "", "",
                                                      {{"MANWIDTH", "80"}, {"LC_ALL", "C.UTF-8"}});
    EXPECT_EQ(r.status, 0) << page.path();
    EXPECT_EQ(r.err, "") << page.path();
    EXPECT_NE(r.out.find("NAME"), std::string::npos) << page.path();
    ++pages;
  }
  // Without this count, an empty man1 directory would pass, since the loop would check nothing.
  EXPECT_GE(pages, 5);
}

}  // namespace
