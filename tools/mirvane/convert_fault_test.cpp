// MIRVANE over an existing database under write faults (the nth write and
// every later one failing): a run that stops leaves the database exactly as
// it was (and a swap marker only beside complete work files), and a run
// that gets as far as its swap installs the whole new one; never a
// half-written database under the current names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "boardgen.h"
#include "converter.h"
#include "dos_env.h"

namespace {

TEST(MirvaneFaults, FailedWritesNeverLeaveAHalfDatabase) {
  boardgen::TempBoard board(boardgen::sync_free_temp_dir());
  ASSERT_TRUE(boardgen::write_live_board(board.path));
  const std::string bbs = board.path + "/bbs";
  const boardgen::Generation before = boardgen::read_generation(bbs);
  boardgen::Generation built;
  {
    boardgen::TempBoard clean(boardgen::sync_free_temp_dir());
    ASSERT_TRUE(boardgen::copy_tree(board.path, clean.file("c")));
    ASSERT_EQ(
        boardgen::run_live_tool("mirvane", clean.file("c"), {}, boardgen::kLiveBoardAnswers).status,
        0);
    built = boardgen::read_generation(clean.file("c") + "/bbs");
  }
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    boardgen::TempBoard copy(boardgen::sync_free_temp_dir());
    const std::string root = copy.file("c");
    ASSERT_TRUE(boardgen::copy_tree(board.path, root));
    const auto env = boardgen::live_board_env(root);
    const int status = boardgen::status_in_child(
        [&] {
          for (const auto &[name, value] : env) setenv(name.c_str(), value.c_str(), 1);
          if (chdir(root.c_str()) != 0 ||
              !boardgen::write_file(copy.file("answers"), boardgen::kLiveBoardAnswers) ||
              std::freopen(copy.file("answers").c_str(), "r", stdin) == nullptr)
            std::_Exit(99);
          FaultInjectingEnv faults;
          faults.fail(DOS_FAULT_WRITE, nth, ENOSPC, true);
          dos_set_env(&faults);
          const int result = mirvane_main();
          std::fflush(nullptr);
          std::_Exit(faults.injected(DOS_FAULT_WRITE) > 0 ? 40 + result : 50 + result);
        },
        true);
    const boardgen::Generation now = boardgen::read_generation(root + "/bbs");
    std::string why;
    if (status == 3) {
      // Stopped: the database as it was, and a marker only beside complete
      // work files (the next tool would swap them in).
      EXPECT_TRUE(now == before);
      EXPECT_TRUE(boardgen::swap_state_sound(root + "/bbs", before, built, &why)) << why;
      continue;
    }
    // Only what follows the swap may fail without a stop (40): the batch
    // files' and the lock file's last writes. 50: no fault was reached.
    EXPECT_TRUE(status == 40 || status == 50) << status;
    EXPECT_TRUE(now == built);
    EXPECT_TRUE(boardgen::check_database(root + "/bbs", &why)) << why;
    if (status != 40) {
      EXPECT_GT(nth, 20);
      break;
    }
  }
}

}  // namespace
