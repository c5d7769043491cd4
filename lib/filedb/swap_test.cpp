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

// The work files reach the device before anything is deleted, the backups
// go, then the marker reaches the device with its directory entry before
// anything is renamed; the renames reach the directory before the marker
// goes.
TEST_F(SwapTest, WorkFilesAndMarkerReachTheDeviceBeforeAnythingIsDeletedOrRenamed) {
  put("filesbbs.old", "older");
  const std::string dir = std::filesystem::path(board.path).filename().string();
  LoggingEnv env;
  {
    DosEnvGuard guard(&env);
    replace_database_files("DASKO");
  }
  const std::vector<std::string> expected{"fsync filesbbs.da$",
                                          "close filesbbs.da$",
                                          "fsync filesbbs.ad$",
                                          "close filesbbs.ad$",
                                          "fsync filesbbs.nd$",
                                          "close filesbbs.nd$",
                                          "unlink filesbbs.old",
                                          "fsync filesbbs.swp",
                                          "close filesbbs.swp",
                                          "fsync " + dir,
                                          "close " + dir,
                                          "rename filesbbs.dat filesbbs.old",
                                          "rename filesbbs.da$ filesbbs.dat",
                                          "rename filesbbs.adx filesbbs.oax",
                                          "rename filesbbs.ad$ filesbbs.adx",
                                          "rename filesbbs.ndx filesbbs.onx",
                                          "rename filesbbs.nd$ filesbbs.ndx",
                                          "fsync " + dir,
                                          "close " + dir,
                                          "unlink filesbbs.swp",
                                          "fsync " + dir,
                                          "close " + dir};
  EXPECT_EQ(env.log, expected);
}

// A backup that cannot be deleted (read-only on a DOS box) stops the run
// before any file has changed its name, whichever backup it is, and before
// the marker: the other tools go on with the database as it is.
TEST_F(SwapTest, UndeletableBackupStopsBeforeAnyRename) {
  struct Case {
    int nth;
    const char *backup;
  };
  for (const Case c : {Case{1, "old"}, Case{2, "oax"}, Case{3, "onx"}}) {
    for (const char *ext : {"old", "oax", "onx"}) put(std::string("filesbbs.") + ext, "older");
    FaultInjectingEnv env;
    env.fail(DOS_FAULT_UNLINK, c.nth, EACCES);
    const std::string out = swap_fails(&env, "^Permission denied\nabnormal program termination\n$");
    EXPECT_EQ(out, "cannot delete `" + dos_name(c.backup) + "'\n");
    expect_untouched();
    EXPECT_FALSE(exists("filesbbs.swp"));
  }
  EXPECT_EQ(get("filesbbs.onx"), "older");
}

TEST_F(SwapTest, FailedRenameIsFatalWithBothNames) {
  FaultInjectingEnv env;
  env.fail(DOS_FAULT_RENAME, 1, EXDEV);
  const std::string out =
      swap_fails(&env, "^Invalid cross-device link\nabnormal program termination\n$");
  EXPECT_EQ(out, "cannot rename `" + dos_name("dat") + "' to `" + dos_name("old") + "'\n");
  expect_untouched();

  FaultInjectingEnv second;
  second.fail(DOS_FAULT_RENAME, 2, EXDEV);
  EXPECT_EQ(swap_fails(&second, "abnormal program termination"),
            "cannot rename `" + dos_name("da$") + "' to `" + dos_name("dat") + "'\n");
  EXPECT_EQ(get("filesbbs.old"), "current dat");
  EXPECT_EQ(get("filesbbs.da$"), "work da$");
}

// A work file or the marker that cannot be forced to the device stops the
// run before anything else changed; without the marker no tool treats the
// work files as the database.
TEST_F(SwapTest, FailedCommitStopsBeforeTheSwap) {
  struct Case {
    int nth;
    const char *file;
  };
  for (const Case c : {Case{3, "nd$"}, Case{4, "swp"}}) {
    FaultInjectingEnv env;
    env.fail(DOS_FAULT_FSYNC, c.nth, EIO);
    const std::string out =
        swap_fails(&env, "^Input/output error\nabnormal program termination\n$");
    EXPECT_EQ(out, "cannot flush `" + dos_name(c.file) + "'\n");
    expect_untouched();
    std::filesystem::remove(board.file("filesbbs.swp"));
  }
}

// A swap that died after its marker was written is finished from what is
// left, from every point at which the run could have died: after each of
// its renames. A backup that should have gone before the marker is deleted
// on the way.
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

// The swap of a run that had no current name index: the backup that the
// swap found is the older generation's only while the work file is there.
TEST_F(SwapTest, FinishingKeepsTheBackupOfAPairWithoutCurrentFile) {
  std::filesystem::remove(board.file("filesbbs.ndx"));
  put("filesbbs.onx", "older");
  put("filesbbs.swp", "MIRVANE\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(finish_swap(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "finished replacing the database files for an interrupted run of MIRVANE\n");
  expect_swapped();
  EXPECT_EQ(get("filesbbs.onx"), "older");
  EXPECT_EQ(get("filesbbs.old"), "current dat");
}

}  // namespace
