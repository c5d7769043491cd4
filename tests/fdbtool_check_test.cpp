// `fdbtool check` as a whole program: nothing to report on databases that
// the four tools wrote, and on copies of a sound database damaged in each
// way it looks for, that fault, named, with exit status 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "boardgen.h"
#include "coding.h"
#include "fdbtool_test_util.h"
#include "pipeline_board.h"

namespace fs = std::filesystem;
using boardgen::ToolResult;
using namespace fdbtool_board;

namespace {

constexpr const char *kSound = "no faults found in C:\\BBS\\\n";

class FdbtoolOnToolBoards : public PipelineBoard {
 protected:
  void expect_sound(const char *after) {
    ToolResult r = run("fdbtool", {"check"});
    EXPECT_EQ(r.status, 0) << after << "\n" << r.out << r.err;
    EXPECT_EQ(r.out, kSound) << after;
    EXPECT_EQ(r.err, "") << after;
  }
};

TEST_F(FdbtoolOnToolBoards, CheckFindsNothingInWhatEachToolWrote) {
  ToolResult r = run("mirvane", {}, "y\nn\nn\n\ny\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_sound("mirvane");
  r = run("nidrel", {"/aUTILS", "/fHATCHED.ZIP", "/R0", "/dHatched here"});
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  r = run("nidrel", {"/aUTILS", "/fLHARC.ZIP", "/R0", "/dArchiver, new version"});
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  expect_sound("nidrel");
  r = run("gorva", {});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_sound("gorva");
  r = run("dasko", {});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_sound("dasko");

  // On disk: the listing's GONE.ZIP never was there, and GORVA leaves what
  // it imports in the inbound directory.
  r = run("fdbtool", {"check", "--disk"});
  EXPECT_EQ(r.status, 1);
  for (const char *name : {"UTIL\\GONE.ZIP", "UTIL\\TOOL.ZIP", "GAMES\\GAME2.ZIP"})
    EXPECT_NE(r.out.find(std::string(name) + " is missing\n"), std::string::npos) << name << "\n" << r.out;
  EXPECT_NE(r.out.find("\n3 faults found in C:\\BBS\\\n"), std::string::npos) << r.out;
}

}  // namespace

namespace {

// Every real-world listing as the listing of an area: converted by MIRVANE
// (orphans, counters at the start in brackets, uploader names) and
// re-indexed by DASKO, the database is sound after each, and dump and list
// take it whole.
TEST_F(FdbtoolOnToolBoards, RealWorldListingsConvertAndReindexSound) {
  const fs::path dir = fs::path(QAVO_REALWORLD_DIR) / "listings";
  if (!fs::is_directory(dir)) GTEST_SKIP() << "no real-world listings at " << dir;
  std::vector<fs::path> listings;
  for (const auto &e : fs::directory_iterator(dir)) listings.push_back(e.path());
  std::sort(listings.begin(), listings.end());
  std::vector<boardgen::Area> areas;
  for (size_t i = 0; i < listings.size(); ++i) {
    const std::string sub = "FILES/A" + std::to_string(i);
    areas.push_back(area(static_cast<uint16_t>(100 + i), listings[i].filename().string(),
                         "C:\\FILES\\A" + std::to_string(i) + "\\", 10, 0));
    ASSERT_TRUE(boardgen::make_files(host(sub), {{"2ALL.ZIP", 11}, {"TEMP", 14}, {"EXTRA.TXT", 15}}));
    ASSERT_TRUE(boardgen::write_file(host(sub + "/FILES.BBS"), boardgen::read_file(listings[i].string())));
  }
  ASSERT_TRUE(boardgen::write_board(host("BBS"), areas));
  ToolResult r = run("mirvane", {}, "y\ny\ny\ns\n[\n]\nUploaded by\ny\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_sound("mirvane");
  r = run("dasko", {});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_sound("dasko");
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"dump", "--json"}, {"dump", "--utf8"}, {"list"}, {"list", "--format", "html"}}) {
    r = run("fdbtool", args);
    EXPECT_EQ(r.status, 0) << args[0] << " " << args[1 % args.size()] << "\n" << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_GT(r.out.size(), 100000u) << args[0];
  }
}

}  // namespace
