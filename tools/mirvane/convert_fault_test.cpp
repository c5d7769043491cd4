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
#include "sweep_test_util.h"
#include "testsupport.h"

namespace {

TEST(MirvaneFaults, FailedWritesNeverLeaveAHalfDatabase) {
  boardgen::TempBoard board(testsupport::sync_free_temp_dir());
  ASSERT_TRUE(testsupport::write_live_board(board.path));
  const std::string bbs = board.path + "/bbs";
  const testsupport::Generation before = testsupport::read_generation(bbs);
  testsupport::Generation built;
  ASSERT_NO_FATAL_FAILURE(sweep::clean_run(board.path, "mirvane", {}, testsupport::kLiveBoardAnswers,
                                            [&](const std::string &root) {
                                              built = testsupport::read_generation(root + "/bbs");
                                            }));
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    boardgen::TempBoard copy(testsupport::sync_free_temp_dir());
    const std::string root = copy.file("c");
    ASSERT_TRUE(testsupport::copy_tree(board.path, root));
    const auto env = testsupport::live_board_env(root);
    const int status = testsupport::status_in_child(
        [&] {
          for (const auto &[name, value] : env) setenv(name.c_str(), value.c_str(), 1);
          if (chdir(root.c_str()) != 0 ||
              !boardgen::write_file(copy.file("answers"), testsupport::kLiveBoardAnswers) ||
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
    const testsupport::Generation now = testsupport::read_generation(root + "/bbs");
    std::string why;
    if (status == 3) {
      // Stopped: the database as it was, and a marker only beside complete
      // work files (the next tool would swap them in).
      EXPECT_TRUE(now == before);
      EXPECT_TRUE(testsupport::swap_state_sound(root + "/bbs", before, built, &why)) << why;
      continue;
    }
    // Only what follows the swap may fail without a stop (40): the batch
    // files' and the lock file's last writes. 50: no fault was reached.
    EXPECT_TRUE(status == 40 || status == 50) << status;
    EXPECT_TRUE(now == built);
    EXPECT_TRUE(testsupport::check_database(root + "/bbs", &why)) << why;
    if (status != 40) {
      EXPECT_GT(nth, 20);
      break;
    }
  }
}

}  // namespace
