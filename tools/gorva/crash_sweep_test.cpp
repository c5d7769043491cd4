// GORVA ended at every write, every sync and every rename or delete of a
// run (no clean-up at all): the next tool rolls the run back to the
// database as it was, the next GORVA imports everything again, DASKO
// re-indexes the result, and no record that was there before is ever lost.
// With the import options, the moves after the commit are finished or,
// for a run rolled back, never made.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "boardgen.h"
#include "dos_env.h"
#include "gorva.h"
#include "sweep_test_util.h"
#include "testsupport.h"

namespace {

using sweep::bbs;

int gorva_run() {
  char name[] = "gorva", dups[] = "/d", quiet[] = "/q";
  char *argv[] = {name, dups, quiet, nullptr};
  return gorva_main(3, argv);
}

TEST(GorvaCrashSweep, EveryCrashPointIsRolledBackOrComplete) {
  boardgen::TempBoard templ(testsupport::sync_free_temp_dir());
  ASSERT_TRUE(testsupport::write_live_board(templ.path));
  const std::string dat = boardgen::read_file(bbs(templ.path, "filesbbs.dat"));
  const std::string ndx = boardgen::read_file(bbs(templ.path, "filesbbs.ndx"));
  const std::multiset<std::string> before = testsupport::live_entries(bbs(templ.path, "filesbbs.dat"));
  std::multiset<std::string> complete;
  ASSERT_NO_FATAL_FAILURE(sweep::clean_run(templ.path, "gorva", {"/d", "/q"}, "", [&](const std::string &root) {
    complete = testsupport::live_entries(bbs(root, "filesbbs.dat"));
    ASSERT_EQ(complete.size(), before.size() + 4);
  }));

  const auto crashed = sweep::sweep_live_board(templ.path, "", gorva_run, 0, [&](const std::string &root) {
    sweep::expect_rolled_back(root, "GORVA", dat, ndx, complete);
    sweep::expect_run_ends_sound(root, "gorva", {"/d", "/q"}, "", 0, complete);
    sweep::expect_run_ends_sound(root, "dasko", {}, "", 0, complete);
  });
  EXPECT_GT(crashed.writes, 20);
  EXPECT_GT(crashed.syncs, 4);
  EXPECT_GT(crashed.renames, 0);
}

// ---- With the import options: the moves after the commit ------------------------

// Renames between two directories fail as between two file systems, so
// that every move is a copy.
class TwoFileSystems : public DosEnvWrapper {
 public:
  using DosEnvWrapper::DosEnvWrapper;
  int rename(const char *from, const char *to) override {
    if (std::filesystem::path(from).parent_path() != std::filesystem::path(to).parent_path()) {
      errno = EXDEV;
      return -1;
    }
    return DosEnvWrapper::rename(from, to);
  }
};

const std::vector<std::pair<std::string, std::string>> kMoveOptions = {
    {"TIC_PLACE", "yes"},    {"TIC_DONE", "C:\\DONE"},    {"TIC_BAD", "C:\\BAD"},
    {"TIC_REPLACES", "yes"}, {"TIC_REPLACED", "C:\\OLD"}};

int gorva_moving() {
  char name[] = "gorva", quiet[] = "/q";
  char *argv[] = {name, quiet, nullptr};
  return gorva_main(2, argv);
}

int gorva_moving_across() {
  TwoFileSystems across(dos_env());
  DosEnvGuard guard(&across);
  return gorva_moving();
}

// Where every file of the board's directories lies: "dir NAME size".
std::set<std::string> file_places(const std::string &root) {
  std::set<std::string> places;
  for (const char *dir : {"in", "files/one", "files/two", "done", "bad", "old"})
    for (const auto &entry : std::filesystem::directory_iterator(root + "/" + dir)) {
      std::string name = entry.path().filename().string();
      for (char &c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      places.insert(std::string(dir) + " " + name + " " + std::to_string(entry.file_size()));
    }
  return places;
}

// The live board, its A3.ZIP replacing the one in area 1, and a control
// file of an unknown area for BAD.
void write_moving_board(const std::string &root) {
  ASSERT_TRUE(testsupport::write_live_board(root));
  for (const char *dir : {"done", "bad", "old"}) ASSERT_TRUE(boardgen::make_dir(root + "/" + dir));
  const std::string again = root + "/in/again.tic";
  ASSERT_TRUE(boardgen::write_file(again, boardgen::read_file(again) + "Replaces A3.ZIP\r\n"));
  ASSERT_TRUE(boardgen::write_file(root + "/in/bogus.tic", "Area BOGUS\r\nFile NEW1.ZIP\r\n"));
}

// A run that died before its commit, beside files that are no longer
// those its journal was written for (a restore): the journal is set aside,
// never applied, and the moves of that run are never made.
void expect_no_moves_beside_a_foreign_journal(const std::string &root) {
  boardgen::TempBoard copy(testsupport::sync_free_temp_dir());
  const std::string other = copy.file("c");
  ASSERT_TRUE(testsupport::copy_tree(root, other));
  std::filesystem::resize_file(bbs(other, "filesbbs.dat"), 64);
  const std::set<std::string> before = file_places(other);
  const auto r = testsupport::run_live_tool("gorva", other, {"/q"}, "",
                                            {{"TIC", "C:\\BBS\\EMPTY.CFG"}});
  EXPECT_NE(r.out.find("set aside as"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("finished the file moves"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(bbs(other, "filesbbs.mov")));
  EXPECT_EQ(file_places(other), before);
}

// GORVA, placing files and moving control files, ended at every write,
// sync, rename and delete (on one file system, and across two, where every
// move is a copy): after the next GORVA run each file is catalogued once and
// lies where the run that no crash stopped puts it, once.
TEST(GorvaCrashSweep, MovesEndWithEveryFileCataloguedOnceInOnePlace) {
  boardgen::TempBoard templ(testsupport::sync_free_temp_dir());
  ASSERT_NO_FATAL_FAILURE(write_moving_board(templ.path));
  auto env = testsupport::live_board_env(templ.path);
  env.insert(env.end(), kMoveOptions.begin(), kMoveOptions.end());
  std::multiset<std::string> complete;
  std::set<std::string> places;
  int clean_status = -1;
  {
    boardgen::TempBoard clean(testsupport::sync_free_temp_dir());
    const std::string root = clean.file("c");
    ASSERT_TRUE(testsupport::copy_tree(templ.path, root));
    const auto r = testsupport::run_live_tool("gorva", root, {"/q"}, "", kMoveOptions);
    clean_status = r.status;
    complete = testsupport::live_entries(bbs(root, "filesbbs.dat"));
    places = file_places(root);
  }
  ASSERT_EQ(complete.size(), 14u + 4u) << "two comments and twelve files, four new, A3.ZIP replaced";
  std::string all;
  for (const std::string &p : places) all += p + "\n";
  ASSERT_TRUE(places.count("old A3.ZIP 300") && places.count("files/one A3.ZIP 333") &&
              places.count("bad BOGUS.TIC 27") && places.count("bad BOGUS.WHY 22") &&
              places.count("done AGAIN.TIC 72") && places.count("files/two NEW4.ZIP 4"))
      << all;

  for (bool across : {false, true}) {
    SCOPED_TRACE(across ? "across two file systems" : "on one file system");
    int uncommitted = 0;
    const auto crashed = testsupport::crash_sweep(
        templ.path, env, "", across ? gorva_moving_across : gorva_moving,
        [&](const std::string &root, testsupport::CrashAt at, int n, int status) {
          SCOPED_TRACE(testsupport::crash_point(at, n));
          if (status != testsupport::kCrashedStatus) {
            EXPECT_EQ(status, clean_status);
          } else {
            if (std::filesystem::exists(bbs(root, "filesbbs.mov")) &&
                std::filesystem::exists(bbs(root, "filesbbs.jnl"))) {
              ++uncommitted;
              expect_no_moves_beside_a_foreign_journal(root);
            }
            const auto r = testsupport::run_live_tool("gorva", root, {"/q"}, "", kMoveOptions);
            EXPECT_EQ(r.status, clean_status) << r.out << r.err;
          }
          std::string why;
          EXPECT_TRUE(testsupport::check_database(root + "/bbs", &why)) << why;
          EXPECT_EQ(testsupport::live_entries(bbs(root, "filesbbs.dat")), complete);
          EXPECT_EQ(file_places(root), places);
          for (const char *left : {"filesbbs.jnl", "filesbbs.mov"})
            EXPECT_FALSE(std::filesystem::exists(bbs(root, left))) << left;
        });
    std::printf("moves sweep %s: %d writes, %d syncs, %d renames and deletes crashed; %d left a "
                "marker beside the journal\n",
                across ? "across file systems" : "on one file system", crashed.writes, crashed.syncs,
                crashed.renames, uncommitted);
    EXPECT_GT(crashed.renames, 8);
    EXPECT_GT(uncommitted, 2);
  }
}

}  // namespace
