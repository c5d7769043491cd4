// The tools on a live board: one waits for another's lock and gives up when
// the wait runs out, having changed nothing; two run at the same time and
// lose no record, and report no import that is not in the database; NIDREL
// sees between its cycles what other tools changed meanwhile.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "boardgen.h"
#include "dos.h"
#include "dos_env.h"
#include "filedb.h"
#include "safe_update.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using testsupport::ToolResult;

namespace {

// Every file below `dir` with its bytes.
std::map<std::string, std::string> tree(const std::string &dir) {
  std::map<std::string, std::string> files;
  for (const auto &entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), dir).string()] = boardgen::read_file(entry.path().string());
  return files;
}

// The (area, name) of every import a GORVA or NIDREL run reported.
std::set<std::string> reported(const std::string &out) {
  static const std::regex line("area ([0-9]+) - (?:adding (\\S+)|changing `([^']+)' file info)");
  std::set<std::string> imports;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
       ++it)
    imports.insert((*it)[1].str() + " " + ((*it)[2].matched ? (*it)[2] : (*it)[3]).str());
  return imports;
}

// A shell command that runs the built `tool` in `root` on the live board,
// with the environment variables `extra` too, its output going to the file
// `out`: for a run that a test talks to or watches while it goes on.
std::string shell_command(const std::string &tool, const std::string &root,
                          const std::vector<std::string> &args, const std::string &out,
                          const std::vector<std::pair<std::string, std::string>> &extra = {}) {
  std::string command = "cd '" + root + "' && exec env";
  std::vector<std::pair<std::string, std::string>> env = testsupport::live_board_env(root);
  env.insert(env.end(), extra.begin(), extra.end());
  for (const auto &[name, value] : env) command += " '" + name + "=" + value + "'";
  command += " '" + testsupport::tool_path(tool) + "'";
  for (const std::string &a : args) command += " '" + a + "'";
  return command + " > '" + out + "' 2>&1";
}

// Waits (up to 10 s) until `path` holds `text`; false when it never does.
bool wait_for_text(const std::string &path, const std::string &text) {
  for (int i = 0; i < 1000; ++i) {
    if (boardgen::read_file(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class LiveBoard : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(testsupport::write_live_board(root()));
    before = entries();
  }
  void TearDown() override { db_lock_release(false); }
  std::string root() const { return board.path; }
  std::string bbs(const std::string &name) const { return root() + "/bbs/" + name; }
  std::multiset<std::string> entries() const { return testsupport::live_entries(bbs("filesbbs.dat")); }
  ToolResult run(const std::string &tool, const std::vector<std::string> &args,
                 const std::string &input = "",
                 std::vector<std::pair<std::string, std::string>> extra = {}) const {
    extra.insert(extra.begin(), {"QAVO_LOCK_WAIT", "60"});
    return testsupport::run_live_tool(tool, root(), args, input, extra);
  }
  // Holds the board's lock as another program would.
  void hold_lock() {
    snprintf(system_path, sizeof system_path, "%s/bbs/", root().c_str());
    ASSERT_EQ(db_lock_acquire("TESTER", DOS_LOCK_EXCLUSIVE, 0, nullptr, nullptr), DB_LOCK_HELD);
  }
  void expect_sound() const {
    std::string why;
    EXPECT_TRUE(testsupport::check_database(root() + "/bbs", &why)) << why;
    EXPECT_FALSE(fs::exists(bbs("filesbbs.jnl")));
    EXPECT_FALSE(fs::exists(bbs("filesbbs.swp")));
  }
  // Starts NIDREL with HATCH.ZIP for area ONE, its input a pipe (*nidrel),
  // its output going to `out`, and waits until the first file is hatched:
  // its catalogue step is over and it waits at the prompt for the next.
  void start_nidrel_at_its_second_prompt(const std::string &out, FILE **nidrel) {
    ASSERT_TRUE(boardgen::write_file(root() + "/bin/hatch.exe",
                                     "#!/bin/sh\necho \"$@\" >> hatched\n"));
    *nidrel = popen(
        shell_command("nidrel", root(), {"/aONE", "/fC:\\UP\\HATCH.ZIP", "/R0", "/dFirst"}, out)
            .c_str(),
        "w");
    ASSERT_NE(*nidrel, nullptr);
    for (int i = 0; i < 1000 && !fs::exists(root() + "/hatched"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(root() + "/hatched"));
  }
  // Every entry that was there before the runs is still there, and every
  // import that a run reported.
  void expect_nothing_lost(const std::vector<std::string> &outs) const {
    const std::multiset<std::string> now = entries();
    EXPECT_TRUE(std::includes(now.begin(), now.end(), before.begin(), before.end()));
    for (const std::string &out : outs)
      for (const std::string &import : reported(out)) EXPECT_GE(now.count(import), 1u) << import;
  }

  boardgen::TempBoard board;
  std::multiset<std::string> before;
};

struct ToolRun {
  const char *tool;
  std::vector<std::string> args;
  const char *input;
};
const ToolRun kRuns[] = {{"gorva", {"/q"}, ""},
                         {"nidrel", {"/aONE", "/fC:\\UP\\HATCH.ZIP", "/R0", "/dHatched"}, ""},
                         {"mirvane", {}, testsupport::kLiveBoardAnswers},
                         {"dasko", {}, ""}};

TEST_F(LiveBoard, HeldLockMakesEachToolWaitAndStopHavingChangedNothing) {
  hold_lock();
  const std::string holder = "TESTER (pid " + std::to_string(dos_process_id()) + ")";
  const auto files = tree(root());
  for (const ToolRun &t : kRuns) {
    SCOPED_TRACE(t.tool);
    const auto start = std::chrono::steady_clock::now();
    const ToolResult r = run(t.tool, t.args, t.input, {{"QAVO_LOCK_WAIT", "1"}});
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(r.status, 75);  // EX_TEMPFAIL: try later
    const std::string wait_and_stop = "waiting for " + holder +
                                      " to finish with the file database\n"
                                      "the file database is still in use by " +
                                      holder + "\n";
    ASSERT_GE(r.out.size(), wait_and_stop.size());
    EXPECT_EQ(r.out.substr(r.out.size() - wait_and_stop.size()), wait_and_stop) << r.out;
    EXPECT_EQ(r.err, "");  // no abnormal end: nothing is wrong
    EXPECT_TRUE(tree(root()) == files);
  }
}

// FDBTOOL reads under the lock shared: beside another reader it goes on;
// against a writer it waits and then gives up with the status of a busy
// lock.
TEST_F(LiveBoard, FdbtoolReadsBesideReadersAndWaitsForAWriter) {
  snprintf(system_path, sizeof system_path, "%s/bbs/", root().c_str());
  ASSERT_EQ(db_lock_acquire("READER", DOS_LOCK_SHARED, 0, nullptr, nullptr), DB_LOCK_HELD);
  ToolResult r = run("fdbtool", {"check"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  db_lock_release(false);

  hold_lock();
  const std::string holder = "TESTER (pid " + std::to_string(dos_process_id()) + ")";
  const auto files = tree(root());
  r = run("fdbtool", {"check"}, "", {{"QAVO_LOCK_WAIT", "1"}});
  EXPECT_EQ(r.status, 75);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "fdbtool: waiting for " + holder + " to finish with the file database\n"
                   "fdbtool: the file database is still in use by " + holder + "\n");
  EXPECT_TRUE(tree(root()) == files);
}

// The holder lets go only once GORVA has said that it waits, so the wait is
// certain however slowly GORVA starts.
TEST_F(LiveBoard, WaitingToolGoesOnOnceTheHolderLetsGo) {
  hold_lock();
  const std::string out_path = root() + "/gorva.out";
  FILE *gorva =
      popen(shell_command("gorva", root(), {}, out_path, {{"QAVO_LOCK_WAIT", "60"}}).c_str(), "r");
  ASSERT_NE(gorva, nullptr);
  const std::string waiting = "waiting for TESTER (pid " + std::to_string(dos_process_id()) +
                              ") to finish with the file database\n";
  const bool waited = wait_for_text(out_path, waiting);
  db_lock_release(false);
  const int status = pclose(gorva);
  ASSERT_TRUE(waited) << boardgen::read_file(out_path);
  const std::string out = boardgen::read_file(out_path);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  const size_t at = out.find(waiting);
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find(waiting, at + 1), std::string::npos);  // said once
  EXPECT_EQ(reported(out).size(), 5u);
  expect_sound();
  expect_nothing_lost({out});
}

// Two tools started together, with the second a little later each round, so
// that either may win the lock.
class TwoAtOnce : public LiveBoard {
 protected:
  std::pair<ToolResult, ToolResult> together(const ToolRun &a, const ToolRun &b, int delay_ms) {
    std::pair<ToolResult, ToolResult> r;
    std::thread first([&] { r.first = run(a.tool, a.args, a.input); });
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    std::thread second([&] { r.second = run(b.tool, b.args, b.input); });
    first.join();
    second.join();
    return r;
  }
};

TEST_F(TwoAtOnce, GorvaAndDasko) {
  for (int delay : {0, 5, 20}) {
    SCOPED_TRACE(delay);
    const auto [gorva, dasko] = together({"gorva", {}, ""}, {"dasko", {}, ""}, delay);
    EXPECT_EQ(gorva.status, 0) << gorva.out << gorva.err;
    EXPECT_EQ(dasko.status, 0) << dasko.out << dasko.err;
    EXPECT_EQ(reported(gorva.out).size(), 5u);
    expect_sound();
    expect_nothing_lost({gorva.out});
  }
}

TEST_F(TwoAtOnce, GorvaAndGorva) {
  // The second importer reads its own inbound directory.
  ASSERT_TRUE(boardgen::make_files(root() + "/in2", {{"MORE1.ZIP", 11}, {"MORE2.ZIP", 12}}));
  ASSERT_TRUE(boardgen::write_file(root() + "/in2/m1.tic", "Area ONE\r\nFile MORE1.ZIP\r\n"));
  ASSERT_TRUE(boardgen::write_file(root() + "/in2/m2.tic", "Area TWO\r\nFile MORE2.ZIP\r\n"));
  ASSERT_TRUE(boardgen::write_file(bbs("TIC2.CFG"),
                                   "in C:\\IN2\r\nAREA C:\\FILES\\ONE ONE\r\n"
                                   "AREA C:\\FILES\\TWO TWO\r\n"));
  for (int delay : {0, 5}) {
    SCOPED_TRACE(delay);
    const auto [one, two] =
        together({"gorva", {"/d"}, ""}, {"gorva", {"/d", "/cC:\\BBS\\TIC2.CFG"}, ""}, delay);
    EXPECT_EQ(one.status, 0) << one.out << one.err;
    EXPECT_EQ(two.status, 0) << two.out << two.err;
    EXPECT_EQ(reported(one.out).size(), 5u);
    EXPECT_EQ(reported(two.out), (std::set<std::string>{"1 MORE1.ZIP", "2 MORE2.ZIP"}));
    expect_sound();
    expect_nothing_lost({one.out, two.out});
  }
}

TEST_F(TwoAtOnce, NidrelAndGorva) {
  for (int delay : {0, 5, 20}) {
    SCOPED_TRACE(delay);
    const auto [nidrel, gorva] = together(kRuns[1], {"gorva", {"/d"}, ""}, delay);
    EXPECT_EQ(nidrel.status, 1) << nidrel.out << nidrel.err;
    EXPECT_EQ(gorva.status, 0) << gorva.out << gorva.err;
    EXPECT_EQ(reported(nidrel.out), std::set<std::string>{"1 HATCH.ZIP"});
    expect_sound();
    expect_nothing_lost({nidrel.out, gorva.out});
  }
}

// NIDREL waits at its prompt after the first file while DASKO rebuilds the
// database (new files, new positions, a new area index: area 2 now starts
// behind the first file) and GORVA adds to it; the second file then goes
// into area 2 of the database as it is now.
TEST_F(LiveBoard, NidrelCatalogueStepSeesWhatOthersChangedBetweenItsCycles) {
  ASSERT_TRUE(boardgen::make_files(root() + "/up", {{"SECOND.ZIP", 88}}));
  const std::string out = root() + "/nidrel.out";
  FILE *nidrel = nullptr;
  ASSERT_NO_FATAL_FAILURE(start_nidrel_at_its_second_prompt(out, &nidrel));

  const ToolResult dasko = run("dasko", {});
  EXPECT_EQ(dasko.status, 0) << dasko.out << dasko.err;
  const ToolResult gorva = run("gorva", {});
  EXPECT_EQ(gorva.status, 0) << gorva.out << gorva.err;
  std::fputs("TWO\nC:\\UP\\SECOND.ZIP\nSecond\n", nidrel);  // area, file, description
  EXPECT_EQ(WEXITSTATUS(pclose(nidrel)), 1) << boardgen::read_file(out);

  expect_sound();
  expect_nothing_lost({boardgen::read_file(out), gorva.out});
  const std::multiset<std::string> now = entries();
  EXPECT_EQ(now.count("1 HATCH.ZIP"), 1u);
  EXPECT_EQ(now.count("2 SECOND.ZIP"), 1u);
  EXPECT_EQ(reported(boardgen::read_file(out)),
            (std::set<std::string>{"1 HATCH.ZIP", "2 SECOND.ZIP"}));
}

// A clean-up of *.lck (or a restore) deletes filesbbs.lck while GORVA is in
// the middle of its update. A second GORVA makes a new lock file but does
// not get in beside the live run: it waits for it and stops, having rolled
// nothing back. The live run stops before its next change, saying why; the
// run after it rolls its update back and imports.
TEST_F(LiveBoard, DeletedLockFileLetsNoSecondRunInBesideTheLiveOne) {
  const std::string ready = root() + "/ready", go = root() + "/go", said = root() + "/live.out";
  const pid_t live = fork();
  ASSERT_GE(live, 0);
  if (live == 0) {
    if (std::freopen(said.c_str(), "w", stdout) == nullptr) std::_Exit(90);
    snprintf(system_path, sizeof system_path, "%s/bbs/", root().c_str());
    lock_database("GORVA");
    open_database();
    begin_update("GORVA");
    if (hseek(filesbbs_fh, 0, DOS_SEEK_END) < 0 || dos_write(filesbbs_fh, "LIVE", 4) != 4 ||
        !boardgen::write_file(ready, ""))
      std::_Exit(91);
    while (!fs::exists(go)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    check_database_lock();  // before the next file
    std::_Exit(92);
  }
  while (!fs::exists(ready)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::string data = boardgen::read_file(bbs("filesbbs.dat"));
  const std::string journal = boardgen::read_file(bbs("filesbbs.jnl"));
  ASSERT_FALSE(journal.empty());
  ASSERT_TRUE(fs::remove(bbs("filesbbs.lck")));

  const ToolResult second = run("gorva", {}, "", {{"QAVO_LOCK_WAIT", "1"}});
  EXPECT_EQ(second.status, 75);  // the lock stayed busy: try later
  EXPECT_EQ(second.out.substr(second.out.find("waiting")),
            "waiting for another program to finish with the file database\n"
            "the file database is still in use by another program\n")
      << second.out;
  EXPECT_EQ(boardgen::read_file(bbs("filesbbs.dat")), data);
  EXPECT_EQ(boardgen::read_file(bbs("filesbbs.jnl")), journal);

  ASSERT_TRUE(boardgen::write_file(go, ""));
  int status = -1;
  ASSERT_EQ(waitpid(live, &status, 0), live);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
  const std::string stopped = boardgen::read_file(said);
  EXPECT_NE(stopped.find("Filesbbs.Lck' was deleted or replaced while GORVA held the lock: "
                         "stopping before the next change\n"),
            std::string::npos)
      << stopped;

  const ToolResult third = run("gorva", {});
  EXPECT_EQ(third.status, 0) << third.out << third.err;
  EXPECT_NE(third.out.find("rolled back an interrupted run of GORVA\n"), std::string::npos)
      << third.out;
  EXPECT_EQ(reported(third.out).size(), 5u);
  expect_sound();
  expect_nothing_lost({third.out});
}

// An area editor writes a new number.fdx while NIDREL waits at its prompt
// for the second file: NIDREL only ever reads the board's index, so the
// editor's file is as the editor wrote it when NIDREL ends.
TEST_F(LiveBoard, NumberIndexWrittenWhileNidrelRunsIsLeftAsWritten) {
  const std::string out = root() + "/nidrel.out";
  FILE *nidrel = nullptr;
  ASSERT_NO_FATAL_FAILURE(start_nidrel_at_its_second_prompt(out, &nidrel));

  // More areas than one block holds: another root, last block and leaves.
  std::vector<boardgen::Area> areas;
  std::vector<int32_t> offsets;
  for (uint16_t n = 1; n <= 200; ++n) {
    areas.push_back(testsupport::make_area(n, "Area", "C:\\FILES\\ONE\\"));
    offsets.push_back(n * 200);
  }
  ASSERT_TRUE(boardgen::write_number_fdx(bbs("number.fdx"), areas, offsets));
  const std::string written = boardgen::read_file(bbs("number.fdx"));
  EXPECT_EQ(WEXITSTATUS(pclose(nidrel)), 1) << boardgen::read_file(out);
  EXPECT_EQ(boardgen::read_file(bbs("number.fdx")), written);
  EXPECT_EQ(entries().count("1 HATCH.ZIP"), 1u);
}

// fdbtool check reads the database while DASKO waits at its question: it
// changes nothing, so DASKO goes on once answered.
// A run that only reads the database while DASKO asks its question, or a
// GORVA from cron that finds nothing to import (it flushes the name
// index's unchanged control record), leaves the files as they were, so
// DASKO goes on.
void expect_dasko_goes_on_beside(LiveBoard *t, const ToolRun &meanwhile_run, int meanwhile_status) {
  ASSERT_TRUE(boardgen::write_file(t->bbs("filesbbs.adx"), ""));  // holds no area
  const std::string out = t->root() + "/dasko.out";
  FILE *dasko = popen(shell_command("dasko", t->root(), {}, out).c_str(), "w");
  ASSERT_NE(dasko, nullptr);
  const bool asked = wait_for_text(out, "Do you want DASKO to re-create it for you? [Y,n] ");
  const ToolResult meanwhile = t->run(meanwhile_run.tool, meanwhile_run.args, meanwhile_run.input,
                                      {{"TIC", "C:\\BBS\\EMPTY.CFG"}});
  std::fputs("y\n", dasko);
  const int status = pclose(dasko);
  ASSERT_TRUE(asked) << boardgen::read_file(out);
  EXPECT_EQ(meanwhile.status, meanwhile_status) << meanwhile.out << meanwhile.err;
  EXPECT_EQ(meanwhile.out.find("waiting for"), std::string::npos);  // the lock was free
  EXPECT_EQ(meanwhile.err.find("waiting for"), std::string::npos);
  const std::string said = boardgen::read_file(out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
  EXPECT_EQ(said.find("changed while"), std::string::npos) << said;
  t->expect_sound();
  t->expect_nothing_lost({});
}

TEST_F(LiveBoard, CheckDuringDaskosQuestionDoesNotStopIt) {
  expect_dasko_goes_on_beside(this, {"fdbtool", {"check"}, ""}, 1);  // it finds the empty area index
}

TEST_F(LiveBoard, GorvaWithNothingToImportDuringDaskosQuestionDoesNotStopIt) {
  expect_dasko_goes_on_beside(this, {"gorva", {"/q"}, ""}, 0);  // EMPTY.CFG's inbound is empty
}

}  // namespace
