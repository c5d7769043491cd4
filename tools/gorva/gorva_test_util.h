// Fixtures of GORVA's sweeps with the import options: the live board
// (testsupport.h) made ready for moves, GORVA's run with the options, where
// every file lies, and the check that a run after a dead one ends where the
// run that nothing stopped ends.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "boardgen.h"
#include "dos_env.h"
#include "gorva.h"
#include "sweep_test_util.h"
#include "testsupport.h"

namespace gorva_test {

using sweep::bbs;

// Every import option that moves files, with the live board's directories.
inline const std::vector<std::pair<std::string, std::string>> kMoveOptions = {
    {"TIC_PLACE", "yes"},    {"TIC_DONE", "C:\\DONE"},    {"TIC_BAD", "C:\\BAD"},
    {"TIC_REPLACES", "yes"}, {"TIC_REPLACED", "C:\\OLD"}};

// The live board's environment and the options.
inline std::vector<std::pair<std::string, std::string>> moving_env(const std::string &board) {
  std::vector<std::pair<std::string, std::string>> env = testsupport::live_board_env(board);
  env.insert(env.end(), kMoveOptions.begin(), kMoveOptions.end());
  return env;
}

// GORVA's main, quiet (the options come from the environment).
inline int gorva_moving() {
  char name[] = "gorva", quiet[] = "/q";
  char *argv[] = {name, quiet, nullptr};
  return gorva_main(2, argv);
}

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

inline int gorva_moving_across() {
  TwoFileSystems across(dos_env());
  DosEnvGuard guard(&across);
  return gorva_moving();
}

// Where every file of the board's directories lies: "dir NAME size".
inline std::set<std::string> file_places(const std::string &root) {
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
inline void write_moving_board(const std::string &root) {
  ASSERT_TRUE(testsupport::write_live_board(root));
  for (const char *dir : {"done", "bad", "old"}) ASSERT_TRUE(boardgen::make_dir(root + "/" + dir));
  const std::string again = root + "/in/again.tic";
  ASSERT_TRUE(boardgen::write_file(again, boardgen::read_file(again) + "Replaces A3.ZIP\r\n"));
  ASSERT_TRUE(boardgen::write_file(root + "/in/bogus.tic", "Area BOGUS\r\nFile NEW1.ZIP\r\n"));
}

// What GORVA with the options leaves when nothing stops it.
struct MovedBoard {
  int status = -1;
  std::multiset<std::string> entries;
  std::set<std::string> places;
};

// The run that nothing stops, on a copy of the board at `board`. Call it
// inside ASSERT_NO_FATAL_FAILURE.
inline void clean_moving_run(const std::string &board, MovedBoard *out) {
  boardgen::TempBoard clean(testsupport::sync_free_temp_dir());
  const std::string root = clean.file("c");
  ASSERT_TRUE(testsupport::copy_tree(board, root));
  out->status = testsupport::run_live_tool("gorva", root, {"/q"}, "", kMoveOptions).status;
  out->entries = testsupport::live_entries(bbs(root, "filesbbs.dat"));
  out->places = file_places(root);
  ASSERT_EQ(out->entries.size(), 14u + 4u) << "two comments and twelve files, four new, A3.ZIP replaced";
  std::string all;
  for (const std::string &p : out->places) all += p + "\n";
  ASSERT_TRUE(out->places.count("old A3.ZIP 300") && out->places.count("files/one A3.ZIP 333") &&
              out->places.count("bad BOGUS.TIC 27") && out->places.count("bad BOGUS.WHY 30") &&
              out->places.count("done AGAIN.TIC 72") && out->places.count("files/two NEW4.ZIP 4"))
      << all;
}

// The sweeps of GORVA's moves: the board ready for moves, and what the run
// that nothing stops leaves on it.
class GorvaMovesSweep : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(write_moving_board(templ.path));
    ASSERT_NO_FATAL_FAILURE(clean_moving_run(templ.path, &clean));
  }
  boardgen::TempBoard templ{testsupport::sync_free_temp_dir()};
  MovedBoard clean;
};

// The status of the next GORVA on a board where a run died: that of the
// clean run when the dead one had not committed (its control files are
// imported again), else 0 (its moves are finished, nothing is left to
// import). Asked before the next run.
inline int status_after_dead_run(const std::string &root, const MovedBoard &clean) {
  const bool committed = !std::filesystem::exists(bbs(root, "filesbbs.jnl")) &&
                         testsupport::live_entries(bbs(root, "filesbbs.dat")) == clean.entries;
  return committed ? 0 : clean.status;
}

// The database in `root` is sound, holds each file once, every file lies
// where the clean run puts it, once, and no journal or moves marker is
// left; `why` (may be null) gets what was wrong, else the checks fail the
// test.
inline bool moves_finished(const std::string &root, const MovedBoard &clean, std::string *why) {
  std::string fault;
  if (!testsupport::check_database(root + "/bbs", &fault)) {
  } else if (testsupport::live_entries(bbs(root, "filesbbs.dat")) != clean.entries) {
    fault = "the entries differ from the clean run's";
  } else if (const std::set<std::string> places = file_places(root); places != clean.places) {
    fault = "the files lie elsewhere than after the clean run:";
    for (const std::string &p : places)
      if (!clean.places.count(p)) fault += " [" + p + "] too";
    for (const std::string &p : clean.places)
      if (!places.count(p)) fault += " [" + p + "] missing";
  } else {
    for (const char *left : {"filesbbs.jnl", "filesbbs.mov"})
      if (std::filesystem::exists(bbs(root, left))) fault = std::string(left) + " is left";
  }
  if (why != nullptr) *why = fault;
  return fault.empty();
}

}  // namespace gorva_test
