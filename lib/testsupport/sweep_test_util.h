// Checks shared by the crash sweeps of the four tools on the live board
// (testsupport.h): what a dead run left, and the runs that come after it;
// and the sweep of failed writes through a tool's run.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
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
  const bool journaled =
      std::filesystem::exists(journal) && std::filesystem::file_size(journal) >= 48;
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

}  // namespace sweep
