// Work files and the closing order, through the DOS seam.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "test_board.h"

namespace {

// Exercises the creation and the closing of the work files with a substituted DOS environment that
// either fails a chosen open or logs the calls. The first fixture only points system_path at an
// empty temporary board; the closing test needs a whole board, opened and surveyed.
class WorkFileTest : public ::testing::Test {
 protected:
  void SetUp() override { snprintf(system_path, sizeof system_path, "%s/", board.path.c_str()); }
  // The path of a database file as DASKO names it.
  std::string dos_name(const char *ext) {
    char path[DASKO_PATH_MAX];
    database_path(path, "filesbbs.", ext);
    return path;
  }
  boardgen::TempBoard board;
};

TEST_F(WorkFileTest, WorkFileThatCannotBeCreatedIsFatal) {
  struct Case {
    int nth;
    const char *ext;
  };
  // create_work_files creates da$ first and ad$ second, so failing open number 1 or 2 selects the
  // file named in the message.
  for (const Case c : {Case{1, "da$"}, Case{2, "ad$"}}) {
    FaultInjectingEnv env;
    env.fail(DOS_FAULT_OPEN, c.nth, EACCES);
    EXPECT_FATAL(
        {
          DosEnvGuard guard(&env);
          create_work_files();
        },
        "Unable to create `" + dos_name(c.ext) + "'\n", "^Permission denied\nabnormal program termination\n$");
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
    // The library is shut down again because open() calls cbinit itself.
    ASSERT_EQ(cbexit(), 1);
  }
  LoggingEnv env;
  DosEnvGuard guard(&env);
  open();
  ASSERT_NE(filesbbs_ndx, nullptr);
  // Drops the calls logged while opening, so only the closing order is compared.
  env.log.clear();
  finish_work_files();
  // Keeps TearDown from running finish_work_files a second time on closed files; cbexit is
  // therefore called here.
  opened = false;
  cbexit();
  std::vector<std::string> closes;
  for (const std::string &entry : env.log)
    if (entry.rfind("close ", 0) == 0) closes.push_back(entry.substr(6));
  EXPECT_EQ(closes, (std::vector<std::string>{"SYSFILE.DAT", "number.fdx", "filesbbs.ndx", "filesbbs.da$",
                                              "filesbbs.dat", "filesbbs.ad$", "filesbbs.nd$"}));
  const std::string dat = boardgen::read_file(board.file("filesbbs.da$"));
  // A.ZIP was surveyed but never copied, so the end record stands alone.
  EXPECT_EQ(dat, boardgen::record_bytes(boardgen::end_record()));
  EXPECT_EQ(static_cast<uint8_t>(dat[15]), 0xE0);
  // Area FFFEh is stored low byte first.
  EXPECT_EQ(dat.substr(0, 2), "\xFE\xFF");
  EXPECT_EQ(static_cast<uint8_t>(dat[24]), 0x80);
}

}  // namespace
