// GORVA under write faults: every failed write of the database, up to and
// including the write-back of the name index in the closing sequence, ends
// the run through the fatal path (status 3), never as a complete run. The
// runs share one board: each rolls back what the one before it left.
#include <gtest/gtest.h>

#include <cstdlib>

#include "boardgen.h"
#include "gorva.h"
#include "sweep_test_util.h"
#include "testsupport.h"

namespace {

// Runs GORVA quietly.
void gorva_quiet() {
  char name[] = "gorva", quiet[] = "/q";
  char *argv[] = {name, quiet, nullptr};
  gorva_main(2, argv);
}

class GorvaFaults : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::write_uploads_board(board_.path));
    ASSERT_TRUE(boardgen::write_file(board_.file("tic.cfg"),
                                     "in C:\\IN\r\nAREA C:\\FILES UPLOADS\r\n"));
    ASSERT_TRUE(boardgen::make_files(board_.file("in"), {{"A.ZIP", 10, 0}}));
    ASSERT_TRUE(boardgen::write_file(board_.file("in/a.tic"),
                                     "Area UPLOADS\r\nFile A.ZIP\r\nDesc Text\r\nOrigin 1:1/1\r\n"));
    setenv("QAVO_DRIVES", ("C=" + board_.path).c_str(), 1);
    setenv("QAVO", "C:\\BOARD", 1);
    setenv("TIC", "C:\\TIC.CFG", 1);
  }

  boardgen::TempBoard board_;
};

// Every write from the first (the lock file's) through the write-back of
// the name index in the closing sequence is fatal when it fails. Only the
// lock file's emptying, once the database is closed, may fail without a
// stop; the sweep ends at the first run that does not stop.
TEST_F(GorvaFaults, EveryFailedWriteIsFatal) { sweep::expect_failed_writes_fatal(gorva_quiet, 9); }

}  // namespace
