// NIDREL under write faults: every failed write of the database, up to and
// including the write-back of the name index in the closing sequence, ends
// the run through the fatal path (status 3) instead of the usual status 1.
// The runs share one board: each rolls back what the one before it left.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "boardgen.h"
#include "dos_env.h"
#include "nidrel.h"
#include "testsupport.h"

namespace {

// Runs NIDREL for one file from the command line (no hatch.exe on PATH,
// no answers on standard input) with the nth write and every later one
// failing. A run that comes back exits 42 when a fault was delivered, 43
// when none was reached.
void run_with_write_fault(int nth) {
  if (std::freopen("/dev/null", "r", stdin) == nullptr) std::exit(44);
  setenv("PATH", "/nonexistent", 1);
  FaultInjectingEnv env;
  env.fail(DOS_FAULT_WRITE, nth, EIO, true);
  DosEnvGuard guard(&env);
  char name[] = "nidrel", release[] = "/R0", area[] = "/aUPLOADS", file[] = "/fA.ZIP",
       descr[] = "/dText";
  char *argv[] = {name, release, area, file, descr, nullptr};
  nidrel_main(5, argv);
  std::exit(env.injected(DOS_FAULT_WRITE) > 0 ? 42 : 43);
}

class NidrelFaults : public testing::Test {
 protected:
  void SetUp() override {
    std::vector<boardgen::Area> areas(1);
    areas[0].number = 1;
    areas[0].name = "Uploads";
    areas[0].downpath = "C:\\FILES\\";
    ASSERT_TRUE(boardgen::write_board(board_.path, areas));
    ASSERT_TRUE(boardgen::write_prm(board_.file("board.prm"), boardgen::Prm{}));
    ASSERT_TRUE(boardgen::write_database(board_.path,
                                         {boardgen::make_record(1, "", AF_COMMENT, "Uploads")}));
    ASSERT_TRUE(boardgen::write_file(board_.file("tic.cfg"), "AREA C:\\FILES UPLOADS\r\n"));
    ASSERT_TRUE(boardgen::make_files(board_.file("files"), {{"A.ZIP", 10, 0}}));
    setenv("QAVO_DRIVES", ("C=" + board_.path).c_str(), 1);
    setenv("QAVO", "C:\\BOARD", 1);
    setenv("TIC", "C:\\TIC.CFG", 1);
  }

  boardgen::TempBoard board_;
};

// The exit status of a run with the nth write and every later one failing
// (3: the fatal path), its output thrown away.
int status_with_write_fault(int nth) {
  return testsupport::status_in_child([nth] { run_with_write_fault(nth); }, true);
}

// Every write from the first (the lock file's) through the write-back of
// the name index in the closing sequence is fatal when it fails. Only the
// lock file's emptying, once the database is closed, may fail without a
// stop; the sweep ends at the first run that does not stop.
TEST_F(NidrelFaults, EveryFailedWriteIsFatal) {
  int nth = 1, status;
  while ((status = status_with_write_fault(nth)) == 3) ++nth;
  EXPECT_TRUE(status == 43 || (status == 42 && status_with_write_fault(nth + 1) == 43))
      << "write " << nth << ": status " << status;
  EXPECT_GT(nth, 9);
}

}  // namespace
