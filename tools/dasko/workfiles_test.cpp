// Work files and the swap of the generations, through the DOS seam.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "test_board.h"

namespace {

using boardgen::read_file;
using boardgen::write_file;

class SwapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    snprintf(system_path, sizeof system_path, "%s/", board.path.c_str());
    for (const char *ext : {"dat", "adx", "ndx"}) put(std::string("filesbbs.") + ext, std::string("current ") + ext);
    for (const char *ext : {"da$", "ad$", "nd$"}) put(std::string("filesbbs.") + ext, std::string("work ") + ext);
  }
  void put(const std::string &name, const std::string &bytes) {
    ASSERT_TRUE(write_file(board.file(name), bytes));
  }
  std::string get(const std::string &name) {
    bool ok = true;
    std::string bytes = read_file(board.file(name), &ok);
    return ok ? bytes : "(missing)";
  }
  // Runs the swap in a child that must end fatally; returns its stdout.
  std::string swap_fails(FaultInjectingEnv *env, const std::string &stderr_pattern) {
    const std::string out = board.file("stdout.txt");
    EXPECT_EXIT(
        {
          DosEnvGuard guard(env);
          freopen(out.c_str(), "w", stdout);
          replace_database_files();
        },
        ::testing::ExitedWithCode(3), stderr_pattern);
    return read_file(out);
  }
  // The path of a database file as the swap names it.
  std::string dos_name(const char *ext) {
    char path[DASKO_PATH_MAX];
    database_path(path, "filesbbs.", ext);
    return path;
  }
  void expect_untouched() {
    EXPECT_EQ(get("filesbbs.dat"), "current dat");
    EXPECT_EQ(get("filesbbs.adx"), "current adx");
    EXPECT_EQ(get("filesbbs.ndx"), "current ndx");
    EXPECT_EQ(get("filesbbs.da$"), "work da$");
    EXPECT_EQ(get("filesbbs.ad$"), "work ad$");
    EXPECT_EQ(get("filesbbs.nd$"), "work nd$");
  }
  boardgen::TempBoard board;
};

TEST_F(SwapTest, FirstRunKeepsTheCurrentFilesAsBackups) {
  replace_database_files();
  EXPECT_EQ(get("filesbbs.dat"), "work da$");
  EXPECT_EQ(get("filesbbs.adx"), "work ad$");
  EXPECT_EQ(get("filesbbs.ndx"), "work nd$");
  EXPECT_EQ(get("filesbbs.old"), "current dat");
  EXPECT_EQ(get("filesbbs.oax"), "current adx");
  EXPECT_EQ(get("filesbbs.onx"), "current ndx");
  for (const char *work : {"filesbbs.da$", "filesbbs.ad$", "filesbbs.nd$"})
    EXPECT_FALSE(std::filesystem::exists(board.file(work))) << work;
}

TEST_F(SwapTest, LaterRunReplacesTheOlderBackups) {
  for (const char *ext : {"old", "oax", "onx"}) put(std::string("filesbbs.") + ext, "older");
  replace_database_files();
  EXPECT_EQ(get("filesbbs.old"), "current dat");
  EXPECT_EQ(get("filesbbs.oax"), "current adx");
  EXPECT_EQ(get("filesbbs.onx"), "current ndx");
  EXPECT_EQ(get("filesbbs.ndx"), "work nd$");
}

TEST_F(SwapTest, WithoutCurrentNameIndexTheNewOneIsStillInstalled) {
  std::filesystem::remove(board.file("filesbbs.ndx"));
  put("filesbbs.onx", "older");
  replace_database_files();
  EXPECT_EQ(get("filesbbs.ndx"), "work nd$");
  EXPECT_EQ(get("filesbbs.onx"), "(missing)");
  EXPECT_EQ(get("filesbbs.old"), "current dat");
}

TEST_F(SwapTest, WorkFilesReachTheDeviceBeforeAnythingIsDeletedOrRenamed) {
  put("filesbbs.old", "older");
  LoggingEnv env;
  {
    DosEnvGuard guard(&env);
    replace_database_files();
  }
  const std::vector<std::string> expected{
      "fsync filesbbs.da$", "close filesbbs.da$", "fsync filesbbs.ad$", "close filesbbs.ad$",
      "fsync filesbbs.nd$", "close filesbbs.nd$", "unlink filesbbs.old",
      "rename filesbbs.dat filesbbs.old", "rename filesbbs.da$ filesbbs.dat",
      "rename filesbbs.adx filesbbs.oax", "rename filesbbs.ad$ filesbbs.adx",
      "rename filesbbs.ndx filesbbs.onx", "rename filesbbs.nd$ filesbbs.ndx"};
  EXPECT_EQ(env.log, expected);
}

// A backup that cannot be deleted (read-only on a DOS box) stops the run
// before any file has changed its name, whichever backup it is.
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
  }
  EXPECT_EQ(get("filesbbs.onx"), "older");
}

TEST_F(SwapTest, FailedRenameIsFatalWithBothNames) {
  FaultInjectingEnv env;
  env.fail(DOS_FAULT_RENAME, 1, EXDEV);
  const std::string out = swap_fails(&env, "^Invalid cross-device link\nabnormal program termination\n$");
  EXPECT_EQ(out, "cannot rename `" + dos_name("dat") + "' to `" + dos_name("old") + "'\n");
  expect_untouched();

  FaultInjectingEnv second;
  second.fail(DOS_FAULT_RENAME, 2, EXDEV);
  EXPECT_EQ(swap_fails(&second, "abnormal program termination"),
            "cannot rename `" + dos_name("da$") + "' to `" + dos_name("dat") + "'\n");
  EXPECT_EQ(get("filesbbs.old"), "current dat");
  EXPECT_EQ(get("filesbbs.da$"), "work da$");
}

TEST_F(SwapTest, FailedCommitStopsBeforeTheSwap) {
  FaultInjectingEnv env;
  env.fail(DOS_FAULT_FSYNC, 3, EIO);
  const std::string out = swap_fails(&env, "^Input/output error\nabnormal program termination\n$");
  EXPECT_EQ(out, "cannot flush `" + dos_name("nd$") + "'\n");
  expect_untouched();
}

TEST_F(SwapTest, WorkFileThatCannotBeCreatedIsFatal) {
  struct Case {
    int nth;
    const char *ext;
  };
  for (const Case c : {Case{1, "da$"}, Case{2, "ad$"}}) {
    FaultInjectingEnv env;
    env.fail(DOS_FAULT_OPEN, c.nth, EACCES);
    const std::string out = board.file("stdout.txt");
    EXPECT_EXIT(
        {
          DosEnvGuard guard(&env);
          freopen(out.c_str(), "w", stdout);
          create_work_files();
        },
        ::testing::ExitedWithCode(3), "^Permission denied\nabnormal program termination\n$");
    EXPECT_EQ(read_file(out), "Unable to create `" + dos_name(c.ext) + "'\n");
  }
}

}  // namespace

namespace {

class ClosingTest : public DaskoBoard {};

TEST_F(ClosingTest, EndRecordClosesTheDataFileAndFilesCloseInOrder) {
  build({board_area(1, "X:\\NONE\\")}, {boardgen::make_record(1, "A.ZIP", AF_FILE)});
  {
    // An old name index to close: a fresh tree.
    ASSERT_EQ(cbinit(0, 0), 1);
    CbTree *t = cbcreate(board.file("filesbbs.ndx").c_str(), nullptr, 512);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(cbclose(t), 1);
    ASSERT_EQ(cbexit(), 1);
  }
  LoggingEnv env;
  DosEnvGuard guard(&env);
  open();
  ASSERT_NE(filesbbs_ndx, nullptr);
  env.log.clear();
  finish_work_files();
  opened = false;
  cbexit();
  std::vector<std::string> closes;
  for (const std::string &entry : env.log)
    if (entry.rfind("close ", 0) == 0) closes.push_back(entry.substr(6));
  EXPECT_EQ(closes, (std::vector<std::string>{"SYSFILE.DAT", "number.fdx", "filesbbs.ndx", "filesbbs.da$",
                                              "filesbbs.dat", "filesbbs.ad$", "filesbbs.nd$"}));
  const std::string dat = boardgen::read_file(board.file("filesbbs.da$"));
  EXPECT_EQ(dat, boardgen::record_bytes(boardgen::end_record()));
  EXPECT_EQ(static_cast<uint8_t>(dat[15]), 0xE0);
  EXPECT_EQ(dat.substr(0, 2), "\xFE\xFF");
  EXPECT_EQ(static_cast<uint8_t>(dat[24]), 0x80);
}

}  // namespace
