/*
 * Checks the run log from outside: events and summaries are logged into a temporary file, which is
 * read back and matched line by line against the documented format. The log's state is global to
 * the process, so the fixture sets the board path and calls log_start before each test, which
 * clears the counters, the reason and the mark of a finished run. The failure tests read standard
 * error instead, where a broken log is named once. The last test forks several writers onto one
 * file to show that the lock keeps their lines whole.
 */
#include "run_log.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dos.h"
#include "filedb.h"
#include "test_util.h"

namespace {

using testsupport::ScopedEnv;

// getline drops the line end, and text that ends in one gives no empty last element, so the size
// is the number of lines logged.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A log file of its own for each test, named by QAVO_LOG, with the board's
// system directory set.
class RunLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::strcpy(system_path, "C:\\Bbs\\");
    // Without this reset, a log_finish in an earlier test would leave the run marked as finished,
    // and the next summary would not be written.
    log_start("GORVA");
  }
  void TearDown() override { system_path[0] = '\0'; }
  std::vector<std::string> lines() const { return lines_of(boardgen::read_file(path)); }

  // The order of these three members matters: path is built from dir, and log takes its setting
  // from path.
  boardgen::TempBoard dir;
  std::string path = dir.file("qavo.log");
  ScopedEnv log{"QAVO_LOG", path.c_str()};
};

// TIME PROGRAM PID BOARD EVENT, then the fields.
const std::string kHead = "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d GORVA " +
                          std::to_string(getpid()) + " C:\\\\Bbs\\\\ ";

TEST_F(RunLogTest, OneLinePerEventInTheDocumentedFormat) {
  log_event("catalogued", {{"file", "UUCODE.ZIP"}, {"area", log_number(1)}, {"tic", "00010002.TIC"}});
  log_event("lock-wait");
  const std::vector<std::string> got = lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(std::regex_search(got[0], std::regex(kHead + "catalogued file=UUCODE\\.ZIP area=1 tic=00010002\\.TIC$")))
      << got[0];
  // The end anchor right after the event shows that an event without fields leaves no trailing
  // blank.
  EXPECT_TRUE(std::regex_search(got[1], std::regex(kHead + "lock-wait$"))) << got[1];
  // The offset is the local one: the same as strftime's %z, with a colon.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char zone[8];
  std::strftime(zone, sizeof zone, "%z", &local);
  // The date and time take 19 characters, so the offset is the six from index 19: a zone of
  // "+0200" is expected as "+02:00".
  EXPECT_EQ(got[0].substr(19, 6), std::string(zone, 3) + ":" + (zone + 3)) << got[0];
}

TEST_F(RunLogTest, ValuesAreQuotedOnlyWhereALineCouldBreakOrSplit) {
  const struct {
    std::string value, written;
  } cases[] = {
      {"C:\\Inbound\\00010002.Tic", "C:\\Inbound\\00010002.Tic"},  // backslashes as they are
      {"a=b", "a=b"},
      {"", "\"\""},
      {"does not match", "\"does not match\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"tab\there", "\"tab\\there\""},
      {"two\nlines\r", "\"two\\nlines\\r\""},
      {"back\\slash and blank", "\"back\\\\slash and blank\""},
      {std::string("bell\x07") + "\x7F", "\"bell\\x07\\x7F\""},
      {"\x81\xC4 cp437", "\"\x81\xC4 cp437\""},  // high bytes kept as stored
  };
  // A backslash alone does not call for quotes, but is doubled once something else does, such as
  // the blank in the last but one case.
  for (const auto &c : cases) EXPECT_EQ(log_value(c.value), c.written) << c.value;
  log_event("refused", {{"reason", "file `X.ZIP' not found"}});
  const std::vector<std::string> got = lines();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(std::regex_search(got[0], std::regex(kHead + "refused reason=\"file `X\\.ZIP' not found\"$"))) << got[0];
}

TEST_F(RunLogTest, TheBoardIsOneWordWhateverItsPath) {
  const struct {
    const char *path, *written;
  } cases[] = {
      {"/srv/My BBS/", "/srv/My\\x20BBS/"},
      {"C:\\Bbs\\\"x\"\t", "C:\\Bbs\\\\x22x\\x22\\x09"},
  };
  for (const auto &c : cases) {
    std::strcpy(system_path, c.path);
    log_event("refused", {{"reason", "file not found"}});
  }
  // An empty system path must give "-", or the event would move up into the board's place.
  system_path[0] = '\0';
  log_event("refused");
  const std::vector<std::string> got = lines();
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < got.size(); ++i) {
    // Reading by blanks splits the line as awk does: a raw blank in the path would push the event
    // out of fifth place.
    std::istringstream fields(got[i]);
    std::string time, program, pid, board, event;
    fields >> time >> program >> pid >> board >> event;
    EXPECT_EQ(board, i < 2 ? std::string(cases[i].written) : "-") << got[i];
    EXPECT_EQ(event, "refused") << got[i];
  }
}

TEST_F(RunLogTest, TheFileIsAppendedToAndNeverTruncated) {
  ASSERT_TRUE(boardgen::write_file(path, "earlier line\n"));
  log_event("catalogued");
  // A new program name does not reopen the log: the next line goes to the same handle, behind the
  // two already there.
  log_start("DASKO");
  log_event("area-dropped", {{"area", "5"}});
  const std::vector<std::string> got = lines();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "earlier line");
  EXPECT_NE(got[2].find(" DASKO "), std::string::npos) << got[2];
}

TEST_F(RunLogTest, TheSummaryComesOnceWithCountersStatusAndReason) {
  // A count of 0 fixes the counter's place in the summary, so catalogued stays ahead of refused
  // although refused is raised first.
  log_count("catalogued", 0);
  log_count("refused", 0);
  log_count("refused");
  log_count("catalogued", 2);
  log_count("skipped", 0);
  // The line end is stripped before the texts are joined by ": "; left in, it would show as \n
  // inside the quoted reason.
  log_reason("couldn't open `X'\n");
  log_reason("No such file or directory");
  EXPECT_EQ(log_finish(1), 1);
  EXPECT_EQ(log_finish(3), 3);  // a second end writes nothing
  const std::vector<std::string> got = lines();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(std::regex_search(got[0], std::regex(kHead + "end status=1 catalogued=2 refused=1 skipped=0 seconds=\\d+ "
                                                           "reason=\"couldn't open `X': No such file or directory\"$")))
      << got[0];
}

// What a run only warned of (fdbtool's wait for the lock, a malformed
// QAVO_LOCK_WAIT) stopped nothing: a run that ended with 0 has no reason.
TEST_F(RunLogTest, ARunThatEndedWith0HasNoReason) {
  log_reason("waiting for GORVA (pid 12) to finish with the file database");
  EXPECT_EQ(log_finish(0), 0);
  const std::vector<std::string> got = lines();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(std::regex_search(got[0], std::regex(kHead + "end status=0 seconds=\\d+$"))) << got[0];
}

TEST_F(RunLogTest, WithoutQavoLogNothingIsWritten) {
  ScopedEnv none("QAVO_LOG", nullptr);
  log_event("catalogued");
  log_finish(0);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(RunLogTest, ALogThatCannotBeOpenedIsNamedOnceAndTheRunGoesOn) {
  ScopedEnv bad("QAVO_LOG", dir.file("no/such/dir/qavo.log").c_str());
  testing::internal::CaptureStderr();
  // Differs on purpose from the ENOENT that the failed open sets, so an errno that leaked out of
  // the log would be seen.
  errno = EACCES;
  log_event("catalogued");
  EXPECT_EQ(errno, EACCES);  // kept for the caller's report
  // The path was given up on at the first event, so neither this call nor log_finish tries to open
  // it again.
  log_event("refused");
  EXPECT_EQ(log_finish(0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "QAVO_LOG: cannot open `" + dir.file("no/such/dir/qavo.log") + "': No such file or directory\n");
}

TEST_F(RunLogTest, AFullDiskIsNamedOnce) {
  FaultInjectingEnv faults;
  faults.fill_device_after(0);
  DosEnvGuard guard(&faults);
  testing::internal::CaptureStderr();
  log_event("catalogued");
  log_event("refused");
  // The text is the same whether the write fails with ENOSPC or only stores too few bytes, as
  // write_line reports a short write as ENOSPC.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "QAVO_LOG: cannot write `" + path + "': No space left on device\n");
  EXPECT_GE(faults.injected(DOS_FAULT_WRITE), 1);
}

// The fatal path writes the summary with status 3 and what its messages said.
TEST_F(RunLogTest, TheFatalPathWritesTheSummary) {
  log_count("catalogued", 0);
  EXPECT_FATAL(
      {
        log_count("catalogued");
        errno = ENOENT;
        fatal_open_error("C:\\Bbs\\Tic.Cfg");
      },
      "couldn't open `C:\\Bbs\\Tic.Cfg'\n", "^No such file or directory\nabnormal program termination\n$");
  const std::vector<std::string> got = lines();
  ASSERT_EQ(got.size(), 1u);
  // Inside the quotes a backslash is written twice.
  EXPECT_TRUE(std::regex_search(got[0], std::regex(R"( GORVA \d+ C:\\Bbs\\ end status=3 catalogued=1 seconds=\d+ )"
                                                   R"(reason="couldn't open `C:\\\\Bbs\\\\Tic\.Cfg': )"
                                                   R"(No such file or directory"$)")))
      << got[0];
}

// Runs writing at the same time never mix their lines.
TEST_F(RunLogTest, LinesOfRunsAtTheSameTimeNeverMix) {
  constexpr int kRuns = 4, kLines = 200;
  const std::string long_value(3000, 'v');
  std::vector<pid_t> children;
  for (int run = 0; run < kRuns; ++run) {
    // Nothing was logged in this test before the fork, so each child opens the log for itself at
    // its first event, as separate runs do.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      log_start("NIDREL");
      for (int i = 0; i < kLines; ++i) log_event("catalogued", {{"n", log_number(i)}, {"pad", long_value}});
      // Leaves at once, so that the child neither goes on with the parent's tests nor runs its
      // exit handlers.
      _exit(0);
    }
    children.push_back(pid);
  }
  // All writers must have ended before the file is read, or lines would still be missing from the
  // count.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::vector<std::string> got = lines();
  EXPECT_EQ(got.size(), static_cast<size_t>(kRuns * kLines));
  const std::regex whole(" NIDREL \\d+ C:\\\\Bbs\\\\ catalogued n=\\d+ pad=v{3000}$");
  int sound = 0;
  // The count of 800 lines alone could hold with two lines mixed into each other; each must also
  // carry its one field n and exactly 3000 pad characters up to its end.
  for (const std::string &line : got) sound += std::regex_search(line, whole) ? 1 : 0;
  EXPECT_EQ(sound, kRuns * kLines);
}

}  // namespace
