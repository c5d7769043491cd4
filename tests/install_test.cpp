// The installation as `make install DESTDIR=...` does it: every program of
// tools/ and its manual page land under DESTDIR/PREFIX, with the guide, the
// licence and the examples under share/doc/qavo-fdb; man renders every page
// without a warning, with the project's version in its footer and every
// section a page of the tools has.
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
  for (const char *name : {"nidrel", "gorva", "mirvane", "dasko", "mkboard"})
    EXPECT_EQ(expected.count(std::string("bin/") + name), 1u) << name;
  for (const char *doc : {"guide.md", "README.md", "LICENSE", "examples/board.txt", "examples/qavo.conf",
                          "examples/crontab", "examples/nightly.sh"})
    expected.insert(std::string("share/doc/qavo-fdb/") + doc);
  for (const fs::directory_entry &file : fs::recursive_directory_iterator(prefix())) {
    if (file.is_regular_file()) installed.insert(fs::relative(file.path(), prefix()).string());
  }
  EXPECT_EQ(installed, expected);
  for (const std::string &file : expected) {
    if (file.compare(0, 4, "bin/") != 0 && file.find("nightly.sh") == std::string::npos) continue;
    EXPECT_NE(fs::status(prefix() + "/" + file).permissions() & fs::perms::others_exec, fs::perms::none) << file;
  }
  // The documents are installed as they stand in the project.
  EXPECT_EQ(boardgen::read_file(prefix() + "/share/doc/qavo-fdb/guide.md"),
            boardgen::read_file(QAVO_SOURCE_DIR "/docs/guide.md"));
}

// Every page has the sections of a manual page in their order, and the
// project's version in its footer.
TEST_F(Install, EveryPageHasTheSectionsAndTheVersion) {
  const std::vector<std::string> required = {"NAME",        "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS",
                                             "ENVIRONMENT", "FILES",    "EXAMPLES",    "SEE ALSO"};
  int pages = 0;
  for (const fs::directory_entry &page : fs::directory_iterator(prefix() + "/share/man/man1")) {
    SCOPED_TRACE(page.path().filename().string());
    const std::string text = boardgen::read_file(page.path().string());
    size_t th = text.find(".TH ");
    ASSERT_NE(th, std::string::npos);
    const std::string title = text.substr(th, text.find('\n', th) - th);
    EXPECT_NE(title.find("\"Qavo file-database tools " QAVO_PROJECT_VERSION "\""), std::string::npos) << title;
    size_t at = 0;
    for (const std::string &section : required) {
      size_t found = text.find("\n.SH " + section + "\n");
      EXPECT_NE(found, std::string::npos) << section;
      if (found == std::string::npos) continue;
      EXPECT_GT(found, at) << section << " stands out of order";
      at = found;
    }
    ++pages;
  }
  EXPECT_GE(pages, 6);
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
