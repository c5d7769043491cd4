// The swap of the generations and the finishing of a swap that a dead run
// left, through the DOS seam.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "boardgen.h"
#include "dos_env.h"
#include "filedb.h"
#include "safe_update.h"
#include "test_util.h"
#include "testsupport.h"

namespace {

using boardgen::read_file;
using boardgen::write_file;

class SwapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    snprintf(system_path, sizeof system_path, "%s/", board.path.c_str());
    for (const char *ext : {"dat", "adx", "ndx"})
      put(std::string("filesbbs.") + ext, std::string("current ") + ext);
    for (const char *ext : {"da$", "ad$", "nd$"})
      put(std::string("filesbbs.") + ext, std::string("work ") + ext);
  }
  void put(const std::string &name, const std::string &bytes) {
    ASSERT_TRUE(write_file(board.file(name), bytes));
  }
  std::string get(const std::string &name) {
    bool ok = true;
    std::string bytes = read_file(board.file(name), &ok);
    return ok ? bytes : "(missing)";
  }
  bool exists(const std::string &name) { return std::filesystem::exists(board.file(name)); }
  // Runs the swap in a child that must end fatally; returns its stdout.
  std::string swap_fails(FaultInjectingEnv *env, const std::string &stderr_pattern) {
    const std::string out = board.file("stdout.txt");
    EXPECT_EXIT(
        {
          DosEnvGuard guard(env);
          stdout_to_file(out);
          replace_database_files("DASKO");
        },
        ::testing::ExitedWithCode(3), stderr_pattern);
    return read_file(out);
  }
  std::string dos_name(const char *ext) {
    return database_name((std::string("filesbbs.") + ext).c_str());
  }
  void expect_untouched() {
    EXPECT_EQ(get("filesbbs.dat"), "current dat");
    EXPECT_EQ(get("filesbbs.adx"), "current adx");
    EXPECT_EQ(get("filesbbs.ndx"), "current ndx");
    EXPECT_EQ(get("filesbbs.da$"), "work da$");
    EXPECT_EQ(get("filesbbs.ad$"), "work ad$");
    EXPECT_EQ(get("filesbbs.nd$"), "work nd$");
  }
  void expect_swapped() {
    EXPECT_EQ(get("filesbbs.dat"), "work da$");
    EXPECT_EQ(get("filesbbs.adx"), "work ad$");
    EXPECT_EQ(get("filesbbs.ndx"), "work nd$");
    for (const char *work : {"filesbbs.da$", "filesbbs.ad$", "filesbbs.nd$", "filesbbs.swp"})
      EXPECT_FALSE(exists(work)) << work;
  }
  boardgen::TempBoard board;
};

TEST_F(SwapTest, FirstRunKeepsTheCurrentFilesAsBackups) {
  replace_database_files("DASKO");
  expect_swapped();
  EXPECT_EQ(get("filesbbs.old"), "current dat");
  EXPECT_EQ(get("filesbbs.oax"), "current adx");
  EXPECT_EQ(get("filesbbs.onx"), "current ndx");
}

TEST_F(SwapTest, LaterRunReplacesTheOlderBackups) {
  for (const char *ext : {"old", "oax", "onx"}) put(std::string("filesbbs.") + ext, "older");
  replace_database_files("DASKO");
  EXPECT_EQ(get("filesbbs.old"), "current dat");
  EXPECT_EQ(get("filesbbs.oax"), "current adx");
  EXPECT_EQ(get("filesbbs.onx"), "current ndx");
  EXPECT_EQ(get("filesbbs.ndx"), "work nd$");
}

TEST_F(SwapTest, WithoutCurrentNameIndexTheNewOneIsStillInstalled) {
  std::filesystem::remove(board.file("filesbbs.ndx"));
  put("filesbbs.onx", "older");
  replace_database_files("DASKO");
  EXPECT_EQ(get("filesbbs.ndx"), "work nd$");
  EXPECT_EQ(get("filesbbs.onx"), "(missing)");
  EXPECT_EQ(get("filesbbs.old"), "current dat");
}

// The work files and their names reach the device, then the marker with
// its directory entry, before anything is deleted; each current file gets
// its backup name beside its own, those reach the directory, and only then
// does each work file take a current name, in one step. Where the file
// system has no hard links, the current file is renamed to the backup
// instead. The directory is forced before the marker goes.
TEST_F(SwapTest, WorkFilesAndMarkerReachTheDeviceBeforeAnythingIsDeletedOrRenamed) {
  const std::string dir = std::filesystem::path(board.path).filename().string();
  for (const bool links : {true, false}) {
    SCOPED_TRACE(links ? "hard links" : "no hard links");
    SetUp();
    for (const char *ext : {"old", "oax", "onx"})
      std::filesystem::remove(board.file(std::string("filesbbs.") + ext));
    put("filesbbs.old", "older");
    FaultInjectingEnv faulty;
    if (!links) faulty.fail(DOS_FAULT_LINK, 1, EPERM, true);
    LoggingEnv env(&faulty);
    {
      DosEnvGuard guard(&env);
      replace_database_files("DASKO");
    }
    std::vector<std::string> expected{"fsync filesbbs.da$", "close filesbbs.da$",
                                      "fsync filesbbs.ad$", "close filesbbs.ad$",
                                      "fsync filesbbs.nd$", "close filesbbs.nd$",
                                      "fsync " + dir,       "close " + dir,
                                      "fsync filesbbs.sw$", "close filesbbs.sw$",
                                      "rename filesbbs.sw$ filesbbs.swp",
                                      "fsync " + dir,       "close " + dir,
                                      "unlink filesbbs.old"};
    for (const char *pair : {"dat old", "adx oax", "ndx onx"}) {
      const std::string current = std::string("filesbbs.") + std::string(pair, 3);
      const std::string backup = std::string("filesbbs.") + std::string(pair + 4);
      if (links) {
        expected.push_back("link " + current + " " + backup);
      } else {
        expected.push_back("link " + current + " " + backup + " (failed)");
        expected.push_back("rename " + current + " " + backup);
      }
    }
    for (const std::string &step :
         {"fsync " + dir, "close " + dir, std::string("rename filesbbs.da$ filesbbs.dat"),
          std::string("rename filesbbs.ad$ filesbbs.adx"),
          std::string("rename filesbbs.nd$ filesbbs.ndx"), "fsync " + dir, "close " + dir,
          std::string("unlink filesbbs.swp"), "fsync " + dir, "close " + dir})
      expected.push_back(step);
    EXPECT_EQ(env.log, expected);
    expect_swapped();
    EXPECT_EQ(get("filesbbs.old"), "current dat");
    EXPECT_EQ(get("filesbbs.onx"), "current ndx");
  }
}

// A backup that cannot be deleted (read-only on a DOS box) stops the run
// before any file has changed its name, whichever backup it is, and before
// the marker: the other tools go on with the database as it is.
TEST_F(SwapTest, UndeletableBackupStopsBeforeAnyRename) {
  for (const char *backup : {"old", "oax", "onx"}) {
    for (const char *ext : {"old", "oax", "onx"}) {
      const std::string name = board.file(std::string("filesbbs.") + ext);
      put(std::string("filesbbs.") + ext, "older");
      std::filesystem::permissions(name, std::filesystem::perms::owner_write,
                                   ext == std::string(backup)
                                       ? std::filesystem::perm_options::remove
                                       : std::filesystem::perm_options::add);
    }
    FaultInjectingEnv env;
    const std::string out = swap_fails(&env, "^Permission denied\nabnormal program termination\n$");
    EXPECT_EQ(out, "cannot delete `" + dos_name(backup) + "'\n");
    expect_untouched();
    EXPECT_FALSE(exists("filesbbs.swp"));
    EXPECT_EQ(get(std::string("filesbbs.") + backup), "older");
    std::filesystem::permissions(board.file(std::string("filesbbs.") + backup),
                                 std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
  }
}

// A rename that fails stops the run with both names; the marker, which
// names what the swap deletes and keeps, lets the next tool finish it.
TEST_F(SwapTest, FailedRenameIsFatalWithBothNames) {
  put("filesbbs.oax", "older");
  FaultInjectingEnv env;
  env.fail(DOS_FAULT_RENAME, 2, EXDEV);  // the first gives the marker its name
  const std::string out =
      swap_fails(&env, "^Invalid cross-device link\nabnormal program termination\n$");
  EXPECT_EQ(out, "cannot rename `" + dos_name("da$") + "' to `" + dos_name("dat") + "'\n");
  EXPECT_EQ(get("filesbbs.swp"),
            "DASKO\ndelete filesbbs.oax\n"
            "backup filesbbs.dat\nbackup filesbbs.adx\nbackup filesbbs.ndx\nend\n");
  EXPECT_EQ(get("filesbbs.dat"), "current dat");
  EXPECT_EQ(get("filesbbs.old"), "current dat");
  EXPECT_EQ(get("filesbbs.oax"), "current adx");
  testing::internal::CaptureStdout();
  EXPECT_EQ(finish_swap(), 1);
  testing::internal::GetCapturedStdout();
  expect_swapped();
  EXPECT_EQ(get("filesbbs.onx"), "current ndx");

  SetUp();
  FaultInjectingEnv no_links;
  no_links.fail(DOS_FAULT_LINK, 1, EPERM, true);
  no_links.fail(DOS_FAULT_RENAME, 2, EXDEV);
  EXPECT_EQ(swap_fails(&no_links, "abnormal program termination"),
            "cannot rename `" + dos_name("dat") + "' to `" + dos_name("old") + "'\n");
  EXPECT_EQ(get("filesbbs.dat"), "current dat");
  EXPECT_EQ(get("filesbbs.da$"), "work da$");
}

// A run killed before any step of its swap: without the marker the
// database and its backups are as they were (or the swap was complete);
// with it, the next tool finishes the swap, and the backups are always the
// generation just read, never the one before (nor a mix). Every step that
// changes a file or a name is a kill point, with and without hard links,
// with and without older backups and a current name index.
class KillBeforeStep : public FaultInjectingEnv {
 public:
  KillBeforeStep(int step, bool links) : step_(step) {
    if (!links) fail(DOS_FAULT_LINK, 1, EPERM, true);
  }
  int open(const char *p, int f, int m) override {
    point();
    return FaultInjectingEnv::open(p, f, m);
  }
  ssize_t write(int fd, const void *b, size_t n) override {
    point();
    return FaultInjectingEnv::write(fd, b, n);
  }
  int fsync(int fd) override {
    point();
    return FaultInjectingEnv::fsync(fd);
  }
  int unlink(const char *p) override {
    point();
    return FaultInjectingEnv::unlink(p);
  }
  int link(const char *a, const char *b) override {
    point();
    return FaultInjectingEnv::link(a, b);
  }
  int rename(const char *a, const char *b) override {
    point();
    return FaultInjectingEnv::rename(a, b);
  }

 private:
  void point() {
    if (++seen_ == step_) std::_Exit(0);
  }
  int step_, seen_ = 0;
};

TEST_F(SwapTest, KillAtEveryStepLeavesTheDatabaseOrASwapToFinish) {
  int points = 0, finished = 0;
  for (const bool links : {true, false})
    for (const bool older : {true, false})
      for (const bool name_index : {true, false})
        for (int step = 1;; ++step) {
          SCOPED_TRACE(testing::Message() << "links " << links << " older " << older
                                          << " ndx " << name_index << " step " << step);
          SetUp();
          for (const char *ext : {"old", "oax", "onx"}) {
            const std::string name = std::string("filesbbs.") + ext;
            std::filesystem::remove(board.file(name));
            if (older) put(name, "older");
          }
          if (!name_index) std::filesystem::remove(board.file("filesbbs.ndx"));
          const int status = testsupport::status_in_child([&] {
            KillBeforeStep env(step, links);
            DosEnvGuard guard(&env);
            replace_database_files("DASKO");
            std::_Exit(1);  // the swap ran to its end
          });
          if (status == 1) break;
          ASSERT_EQ(status, 0);
          ++points;
          const bool marker = exists("filesbbs.swp");
          testing::internal::CaptureStdout();
          EXPECT_EQ(finish_swap(), marker ? 1 : 0);
          testing::internal::GetCapturedStdout();
          if (!marker && exists("filesbbs.da$")) {
            EXPECT_EQ(get("filesbbs.dat"), "current dat");
            EXPECT_EQ(get("filesbbs.ndx"), name_index ? "current ndx" : "(missing)");
            EXPECT_EQ(get("filesbbs.old"), older ? "older" : "(missing)");
            EXPECT_EQ(get("filesbbs.da$"), "work da$");
            continue;
          }
          if (marker) ++finished;
          expect_swapped();
          EXPECT_EQ(get("filesbbs.old"), "current dat");
          EXPECT_EQ(get("filesbbs.oax"), "current adx");
          EXPECT_EQ(get("filesbbs.onx"), name_index ? "current ndx" : "(missing)");
        }
  std::printf("swap kill points: %d, swaps finished: %d\n", points, finished);
  EXPECT_GT(finished, 0);
  EXPECT_GT(points, finished);
}

// A work file or the marker that cannot be forced to the device stops the
// run before anything else changed; without the marker no tool treats the
// work files as the database.
TEST_F(SwapTest, FailedCommitStopsBeforeTheSwap) {
  struct Case {
    int nth;
    const char *file;
  };
  // The fourth is the directory's (its failure names the marker, as every
  // directory commit of the swap does), the fifth the marker's.
  for (const Case c : {Case{3, "nd$"}, Case{4, "swp"}, Case{5, "sw$"}}) {
    FaultInjectingEnv env;
    env.fail(DOS_FAULT_FSYNC, c.nth, EIO);
    const std::string out =
        swap_fails(&env, "^Input/output error\nabnormal program termination\n$");
    EXPECT_EQ(out, "cannot flush `" + dos_name(c.file) + "'\n");
    expect_untouched();
    EXPECT_FALSE(exists("filesbbs.swp"));
  }
}

// A marker of the tools before the plan names only the program: they had
// deleted the backups before writing it and renamed each current file to
// its backup. Such a swap is finished from what is left, from every point
// at which the run could have died: after each of its renames. A backup
// that should have gone before the marker is deleted on the way.
TEST_F(SwapTest, InterruptedSwapIsFinishedFromWhateverPointItReached) {
  for (int done = 0; done <= 6; ++done) {
    SCOPED_TRACE(done);
    SetUp();
    for (const char *ext : {"old", "oax", "onx"})
      std::filesystem::remove(board.file(std::string("filesbbs.") + ext));
    if (done == 0) put("filesbbs.onx", "older");
    put("filesbbs.swp", "DASKO\n");
    const char *renames[6][2] = {
        {"filesbbs.dat", "filesbbs.old"}, {"filesbbs.da$", "filesbbs.dat"},
        {"filesbbs.adx", "filesbbs.oax"}, {"filesbbs.ad$", "filesbbs.adx"},
        {"filesbbs.ndx", "filesbbs.onx"}, {"filesbbs.nd$", "filesbbs.ndx"}};
    for (int i = 0; i < done; ++i)
      std::filesystem::rename(board.file(renames[i][0]), board.file(renames[i][1]));
    testing::internal::CaptureStdout();
    EXPECT_EQ(finish_swap(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "finished replacing the database files for an interrupted run of DASKO\n");
    expect_swapped();
    EXPECT_EQ(get("filesbbs.old"), "current dat");
    EXPECT_EQ(get("filesbbs.oax"), "current adx");
    EXPECT_EQ(get("filesbbs.onx"), "current ndx");
  }
}

TEST_F(SwapTest, WithoutMarkerNothingIsSwapped) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(finish_swap(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  expect_untouched();
}

// The swap of a run that had no current name index. With a plan, its
// older backup is deleted as a complete swap does; a marker without a
// complete plan cannot tell it from a backup that the current file became,
// so it is kept.
TEST_F(SwapTest, BackupOfAPairWithoutCurrentFileGoesWhereThePlanSaysSo) {
  struct Case {
    const char *marker;
    const char *onx;
  } cases[] = {
      {"MIRVANE\ndelete filesbbs.onx\nbackup filesbbs.dat\nbackup filesbbs.adx\nend\n", "(missing)"},
      {"MIRVANE\ndelete filesbbs.onx\nbackup filesbbs.dat\n", "older"},
      {"MIRVANE\n", "older"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.marker);
    SetUp();
    std::filesystem::remove(board.file("filesbbs.ndx"));
    put("filesbbs.onx", "older");
    put("filesbbs.swp", c.marker);
    testing::internal::CaptureStdout();
    EXPECT_EQ(finish_swap(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "finished replacing the database files for an interrupted run of MIRVANE\n");
    expect_swapped();
    EXPECT_EQ(get("filesbbs.onx"), c.onx);
    EXPECT_EQ(get("filesbbs.old"), "current dat");
  }
}

}  // namespace
