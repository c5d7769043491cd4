/*
 * Pins down the console text and the exit status 3 of the fatal routines. Those routines never
 * return, so gtest runs each call in a child process and matches its standard error against a
 * pattern anchored at both ends, which rejects extra output. error_report does return, so it is
 * captured in-process.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "filedb.h"
#include "test_util.h"

using testing::ExitedWithCode;

TEST(FatalPath, AbnormalEndPrintsOnStderrAndExits3) {
  EXPECT_EXIT(abnormal_end(), ExitedWithCode(3), "^abnormal program termination\n$");
}

// Standard output (here a fully buffered file) keeps what was printed.
TEST(FatalPath, FatalMessageOnStdoutThenTheTerminationLine) {
  EXPECT_FATAL(fatal("area %d not found\n", 7), "area 7 not found\n",
               "^abnormal program termination\n$");
}

TEST(FatalPath, FatalErrnoGivesTheErrorReport) {
  // errno is set inside the statement, directly before the call, so that starting the child cannot
  // change it.
  EXPECT_EXIT(
      {
        errno = ENOENT;
        fatal_errno("write afile");
      },
      ExitedWithCode(3), "^write afile: No such file or directory\nabnormal program termination\n$");
}

TEST(FatalPath, OpenErrorNamesTheFileThenGivesTheReportOfTheOpen) {
  // The report has no "name: " prefix because fatal_file_error passes a null name on, having
  // already printed the name on standard output.
  EXPECT_FATAL(
      {
        errno = ENOENT;
        fatal_open_error("C:\\BBS\\TIC.CFG");
      },
      "couldn't open `C:\\BBS\\TIC.CFG'\n", "^No such file or directory\nabnormal program termination\n$");
}

TEST(FatalPath, AssertionReport) {
  EXPECT_EXIT(assert_failed("aaf != NULL", "sub2", 123), ExitedWithCode(3),
              "^Assertion failed: aaf != NULL, file sub2, line 123\nabnormal program termination\n$");
}

TEST(ErrorReport, NameThenSystemTextOrTextAlone) {
  testing::internal::CaptureStderr();
  errno = ENOENT;
  error_report("seek failed");
  errno = ENOENT;
  error_report(nullptr);
  errno = ENOENT;
  error_report("");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "seek failed: No such file or directory\n"
            "No such file or directory\n"
            "No such file or directory\n");
  EXPECT_EQ(errno, ENOENT);  // left for a later report
}
