// Checks shared by the crash sweeps of the four tools on the live board
// (testsupport.h): what a dead run left, and the runs that come after it;
// the sweep of failed writes through a tool's run; and the power-loss
// sweep.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <climits>
#include <cstdio>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "boardgen.h"
#include "testsupport.h"

namespace sweep {

inline std::string bbs(const std::string &root, const std::string &name) {
  return root + "/bbs/" + name;
}

// The run of `tool` that no crash stops, on a copy of the live board at
// `board` (drive C: in a fresh sync-free directory): it ends with status 0,
// and `inspect` sees the copy's root afterwards. Call it inside
// ASSERT_NO_FATAL_FAILURE.
inline void clean_run(const std::string &board, const std::string &tool,
                      const std::vector<std::string> &args, const std::string &input,
                      const std::function<void(const std::string &root)> &inspect) {
  boardgen::TempBoard clean(testsupport::sync_free_temp_dir());
  const std::string root = clean.file("c");
  ASSERT_TRUE(testsupport::copy_tree(board, root));
  const testsupport::ToolResult r = testsupport::run_live_tool(tool, root, args, input);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  inspect(root);
}

// testsupport::crash_sweep of `run` over the live board at `board`: a run
// that completes ends with `complete_status`, and `crashed` sees the copy
// of each run that the crash stopped, under a trace of the crash point.
inline testsupport::CrashCounts sweep_live_board(
    const std::string &board, const std::string &stdin_text, const std::function<int()> &run,
    int complete_status, const std::function<void(const std::string &root)> &crashed) {
  return testsupport::crash_sweep(
      board, testsupport::live_board_env(board), stdin_text, run,
      [&](const std::string &root, testsupport::CrashAt at, int n, int status) {
        SCOPED_TRACE(testsupport::crash_point(at, n));
        if (status != testsupport::kCrashedStatus) {
          EXPECT_EQ(status, complete_status);
          return;
        }
        crashed(root);
      });
}

// Every failed write of `run` (a tool's main, see
// testsupport::status_with_write_fault) from the first on ends the run
// through the fatal path, more than `min_fatal` of them, until the run whose
// fault comes too late to stop it: that run reached no fault, or its fault
// was the last write (the lock file's emptying once the database is
// closed) and the run after it reaches none.
inline void expect_failed_writes_fatal(const std::function<void()> &run, int min_fatal) {
  int nth = 1, status;
  while ((status = testsupport::status_with_write_fault(nth, run)) == 3) ++nth;
  EXPECT_TRUE(status == 43 || (status == 42 && testsupport::status_with_write_fault(nth + 1, run) == 43))
      << "write " << nth << ": status " << status;
  EXPECT_GT(nth, min_fatal);
}

// A run of `tool` ends with `status`, the database passes the structure
// check, holds `entries`, and no journal or swap marker is left.
inline void expect_run_ends_sound(const std::string &root, const std::string &tool,
                                  const std::vector<std::string> &args, const std::string &input,
                                  int status, const std::multiset<std::string> &entries) {
  SCOPED_TRACE(tool);
  const testsupport::ToolResult r = testsupport::run_live_tool(tool, root, args, input);
  ASSERT_EQ(r.status, status) << r.out << r.err;
  std::string why;
  EXPECT_TRUE(testsupport::check_database(root + "/bbs", &why)) << why;
  EXPECT_EQ(testsupport::live_entries(bbs(root, "filesbbs.dat")), entries);
  EXPECT_FALSE(std::filesystem::exists(bbs(root, "filesbbs.jnl")));
  EXPECT_FALSE(std::filesystem::exists(bbs(root, "filesbbs.swp")));
}

// After a NIDREL or GORVA run of `program` died: a GORVA run that imports
// nothing recovers the board, saying so exactly when a journal was left;
// the database is then as it was before (`dat`, `ndx`) to the byte, which
// it must be after a rollback, or, when the dead run had committed, holds
// `complete`; and it is sound.
inline void expect_rolled_back(const std::string &root, const std::string &program,
                               const std::string &dat, const std::string &ndx,
                               const std::multiset<std::string> &complete) {
  const std::string journal = bbs(root, "filesbbs.jnl");
  // A journal with its whole header (320 bytes) is rolled back.
  const bool journaled =
      std::filesystem::exists(journal) && std::filesystem::file_size(journal) >= 320;
  const testsupport::ToolResult r =
      testsupport::run_live_tool("gorva", root, {"/q"}, "", {{"TIC", "C:\\BBS\\EMPTY.CFG"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("rolled back an interrupted run of " + program + "\n") != std::string::npos,
            journaled)
      << r.out;
  const bool as_before = boardgen::read_file(bbs(root, "filesbbs.dat")) == dat &&
                         boardgen::read_file(bbs(root, "filesbbs.ndx")) == ndx;
  EXPECT_TRUE(as_before ||
              (!journaled && testsupport::live_entries(bbs(root, "filesbbs.dat")) == complete));
  std::string why;
  EXPECT_TRUE(testsupport::check_database(root + "/bbs", &why)) << why;
}

// After a DASKO or MIRVANE run died, on a board whose backups were
// `older`: one generation stands, or a marked swap to finish
// (swap_state_sound); a GORVA run that imports nothing finishes it, saying
// so exactly when the marker was there; then the database is still
// `before` with its backups `older`, or it is `built` with `before` as its
// backups, so the generation just read is never lost, wherever the run
// died. The next run of `tool` then installs `built`.
inline void expect_swap_finished(const std::string &root, const std::string &tool,
                                 const std::string &input, const testsupport::Generation &before,
                                 const testsupport::Generation &built,
                                 const testsupport::Generation &older) {
  std::string why;
  EXPECT_TRUE(testsupport::swap_state_sound(root + "/bbs", before, built, &why)) << why;
  const bool swapping = std::filesystem::exists(bbs(root, "filesbbs.swp"));
  testsupport::ToolResult r =
      testsupport::run_live_tool("gorva", root, {"/q"}, "", {{"TIC", "C:\\BBS\\EMPTY.CFG"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("finished replacing the database files for an interrupted run of ") !=
                std::string::npos,
            swapping)
      << r.out;
  const testsupport::Generation now = testsupport::read_generation(root + "/bbs");
  const testsupport::Generation backups = testsupport::read_backups(root + "/bbs");
  EXPECT_TRUE((now == before && backups == older) || (now == built && backups == before));
  r = testsupport::run_live_tool(tool, root, {}, input);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(testsupport::check_database(root + "/bbs", &why)) << why;
  EXPECT_TRUE(testsupport::read_generation(root + "/bbs") == built);
}

// ---- Power loss ------------------------------------------------------------------

struct PowerLossFigures {
  size_t calls = 0;   // calls of the recorded run
  int states = 0;     // distinct states taken by the next tool
  int prefix_states = 0;  // of them, those of every prefix (killed, durable only)
  int unsound = 0;    // states after which the database was not sound
  int lost = 0;       // states after which a record of before the run was gone
  int most_lost = 0;  // the most records one state lost
};

// The states that a power loss may leave after the calls of `log` (a run
// recorded on the board at `board`, testsupport::power_loss_state): after
// every prefix of the calls the kill's state and the durable one, then
// `target` distinct others drawn at random points with random variants
// (writes and names kept at random, whole or by sector), seeded by `seed`
// (or 50 draws for each wanted). `visit` sees each distinct state written
// at a fresh copy (its root), with where the power went ("power loss after
// call 12 (rename bbs/filesbbs.mo$), variant 5"). Counts what it visited
// into figures->states and figures->prefix_states.
inline void each_power_loss_state(
    const std::string &board, const testsupport::FsLog &log, int target, uint32_t seed,
    PowerLossFigures *figures,
    const std::function<void(const std::string &root, const std::string &where)> &visit) {
  std::set<size_t> seen;
  // Takes the state after `point` calls in `variant`; false when an equal
  // state was taken before.
  const auto take = [&](size_t point, int variant) {
    const testsupport::FsTree state = testsupport::power_loss_state(log, point, variant, seed);
    std::string key;
    for (const auto &[path, file] : state)
      key += path + '\0' + std::to_string(file.inode) + '\0' + file.bytes + '\0';
    if (!seen.insert(std::hash<std::string>{}(key)).second) return false;
    ++figures->states;

    boardgen::TempBoard copy(testsupport::sync_free_temp_dir());
    const std::string at = copy.file("c");
    EXPECT_TRUE(testsupport::write_power_loss_state(board, log, state, at));
    static const char *const kKinds[] = {"create", "write",  "truncate", "sync",
                                         "directory sync", "rename", "unlink", "link"};
    const std::string call =
        point == 0 ? "the start"
                   : "call " + std::to_string(point - 1) + " (" + kKinds[log.ops[point - 1].kind] +
                         " " +
                         (log.ops[point - 1].path.empty()
                              ? "of inode " + std::to_string(log.ops[point - 1].inode)
                              : log.ops[point - 1].path) +
                         ")";
    visit(at, "power loss after " + call + ", variant " + std::to_string(variant));
    return true;
  };
  for (size_t point = 0; point <= log.ops.size(); ++point)
    for (int variant : {0, 1}) take(point, variant);
  figures->prefix_states = figures->states;
  std::mt19937 draw(seed);
  for (int draws = 0; figures->states - figures->prefix_states < target && draws < 50 * target;
       ++draws) {
    const size_t point = draw() % (log.ops.size() + 1);
    take(point, 2 + static_cast<int>(draw() % 100000));
  }
}

// The power-loss sweep of `run` (a tool's main, ending with `status`) on
// the live board at `board`: the run is recorded (testsupport::run_recorded),
// then the states that a power loss may leave are visited
// (each_power_loss_state: every prefix's, and `target` drawn). Each is
// taken by a GORVA that imports nothing, which recovers the board; then
// the database must pass the structure check, hold no journal, no journal
// set aside (a crash never makes a run's own journal look foreign) and no
// swap marker, and keep every entry it held before the run, or (`after`,
// for a run that replaces the database) every entry of the database that
// the run builds. The figures are printed and recorded as test properties,
// and the sweep expects every prefix's states and `target` drawn ones,
// none unsound and none with a record lost.
inline void power_loss_sweep(const std::string &name, const std::string &board,
                                         const std::string &stdin_text,
                                         const std::function<int()> &run, int status,
                                         int target, uint32_t seed,
                                         const std::multiset<std::string> *after = nullptr) {
  PowerLossFigures figures;
  boardgen::TempBoard recorded(testsupport::sync_free_temp_dir());
  const std::string root = recorded.file("c");
  EXPECT_TRUE(testsupport::copy_tree(board, root));
  testsupport::FsLog log;
  std::vector<std::pair<std::string, std::string>> env = testsupport::live_board_env(root);
  EXPECT_EQ(testsupport::run_recorded(root, env, stdin_text, recorded.file("out"), run, &log),
            status)
      << boardgen::read_file(recorded.file("out"));
  figures.calls = log.ops.size();
  std::vector<std::multiset<std::string>> kept = {
      testsupport::live_entries(bbs(board, "filesbbs.dat"))};
  if (after != nullptr) kept.push_back(*after);

  each_power_loss_state(board, log, target, seed, &figures, [&](const std::string &at,
                                                               const std::string &where) {
    const testsupport::ToolResult next =
        testsupport::run_live_tool("gorva", at, {"/q"}, "", {{"TIC", "C:\\BBS\\EMPTY.CFG"}});
    std::string why;
    bool sound = next.status == 0 || (why = "the next GORVA ended with status " +
                                            std::to_string(next.status) + ": " + next.out, false);
    sound = sound && testsupport::check_database(at + "/bbs", &why);
    for (const char *left : {"filesbbs.jnl", "filesbbs.swp", "filesbbs.jnx"})
      if (sound && std::filesystem::exists(bbs(at, left))) sound = (why = std::string(left) + " is left", false);
    const std::multiset<std::string> found = testsupport::live_entries(bbs(at, "filesbbs.dat"));
    int lost = INT32_MAX;
    for (const std::multiset<std::string> &entries : kept) {
      std::multiset<std::string> left = found;
      int missing = 0;
      for (const std::string &entry : entries) {
        auto it = left.find(entry);
        if (it == left.end()) {
          ++missing;
        } else {
          left.erase(it);
        }
      }
      lost = std::min(lost, missing);
    }
    if (!sound) ++figures.unsound;
    if (lost > 0) ++figures.lost;
    figures.most_lost = std::max(figures.most_lost, lost);
    if ((!sound || lost > 0) && figures.unsound + figures.lost <= 6)
      ADD_FAILURE() << name << ": " << where << ": " << (sound ? "" : "unsound: " + why + "; ")
                    << lost << " records lost";
  });
  std::printf("power loss %s: seed %u, %zu calls recorded, %d states (%d of every prefix, %d "
              "drawn), %d unsound, %d with records lost (at most %d)\n",
              name.c_str(), seed, figures.calls, figures.states, figures.prefix_states,
              figures.states - figures.prefix_states, figures.unsound, figures.lost,
              figures.most_lost);
  testing::Test::RecordProperty("seed", std::to_string(seed));
  testing::Test::RecordProperty("states", figures.states);
  testing::Test::RecordProperty("prefix_states", figures.prefix_states);
  testing::Test::RecordProperty("unsound", figures.unsound);
  testing::Test::RecordProperty("lost", figures.lost);
  EXPECT_EQ(figures.states - figures.prefix_states, target);
  EXPECT_EQ(figures.unsound, 0);
  EXPECT_EQ(figures.lost, 0);
}

}  // namespace sweep
