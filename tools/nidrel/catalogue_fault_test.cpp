// NIDREL under write faults: every failed write of the database, up to and
// including the write-back of the name index in the closing sequence, ends
// the run through the fatal path (status 3) instead of the usual status 1.
// The runs share one board: each rolls back what the one before it left.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "boardgen.h"
#include "nidrel.h"
#include "sweep_test_util.h"
#include "testsupport.h"

namespace {

// Runs NIDREL for one file from the command line (no hatch.exe on PATH,
// no answers on standard input).
void nidrel_one_file() {
  if (std::freopen("/dev/null", "r", stdin) == nullptr) std::exit(44);
  setenv("PATH", "/nonexistent", 1);
  char name[] = "nidrel", release[] = "/R0", area[] = "/aUPLOADS", file[] = "/fA.ZIP",
       descr[] = "/dText";
  char *argv[] = {name, release, area, file, descr, nullptr};
  nidrel_main(5, argv);
}

class NidrelFaults : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::write_uploads_board(board_.path));
    ASSERT_TRUE(boardgen::write_file(board_.file("tic.cfg"), "AREA C:\\FILES UPLOADS\r\n"));
    ASSERT_TRUE(boardgen::make_files(board_.file("files"), {{"A.ZIP", 10, 0}}));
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
TEST_F(NidrelFaults, EveryFailedWriteIsFatal) { sweep::expect_failed_writes_fatal(nidrel_one_file, 9); }

}  // namespace
