// The moves a run makes after its commit: the marker written before, the
// moves made after (renames, or copies across file systems), and the moves
// finished from every state a dead run can leave.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "boardgen.h"
#include "dos.h"
#include "dos_env.h"
#include "filedb.h"
#include "safe_update.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;
using boardgen::read_file;
using boardgen::write_file;

// Renames between two directories fail as between two file systems.
class TwoFileSystems : public LoggingEnv {
 public:
  int rename(const char *from, const char *to) override {
    if (fs::path(from).parent_path() != fs::path(to).parent_path()) {
      log.push_back("rename " + fs::path(from).filename().string() + " (EXDEV)");
      errno = EXDEV;
      return -1;
    }
    return LoggingEnv::rename(from, to);
  }
};

class MovesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *dir : {"bbs", "in", "files", "done", "bad"}) {
      fs::remove_all(board.file(dir));
      fs::create_directories(board.file(dir));
    }
    std::snprintf(system_path, sizeof system_path, "%s/", board.file("bbs").c_str());
    put("in/new.zip", "the new file");
    put("in/a.tic", "File NEW.ZIP");
    put("in/b.tic", "Area NONE");
  }
  void put(const std::string &name, const std::string &bytes) {
    ASSERT_TRUE(write_file(board.file(name), bytes));
  }
  std::string host(const std::string &name) { return board.file(name); }
  bool exists(const std::string &name) { return fs::exists(board.file(name)); }
  std::string marker() { return board.file("bbs/filesbbs.mov"); }
  // The three moves of a run: a file placed, a control file done, one bad.
  void plan_three() {
    plan_move(MoveKind::placed, host("in/new.zip").c_str(), host("files/new.zip").c_str());
    plan_move(MoveKind::done, host("in/a.tic").c_str(), host("done/a.tic").c_str());
    plan_move(MoveKind::bad, host("in/b.tic").c_str(), host("bad/b.tic").c_str(),
              host("bad/b.why").c_str(), "`NONE'\tunknown area");
  }
  std::string marker_text() {
    return "GORVA\n"
           "placed\t" + host("in/new.zip") + "\t" + host("files/new.zip") + "\n" +
           "done\t" + host("in/a.tic") + "\t" + host("done/a.tic") + "\n" +
           "bad\t" + host("in/b.tic") + "\t" + host("bad/b.tic") + "\t" + host("bad/b.why") +
           "\t`NONE' unknown area\n" + "end\n";
  }
  void expect_moved() {
    EXPECT_EQ(read_file(host("files/new.zip")), "the new file");
    EXPECT_EQ(read_file(host("done/a.tic")), "File NEW.ZIP");
    EXPECT_EQ(read_file(host("bad/b.tic")), "Area NONE");
    EXPECT_EQ(read_file(host("bad/b.why")), "`NONE' unknown area\r\n");
    for (const char *gone : {"in/new.zip", "in/a.tic", "in/b.tic", "bbs/filesbbs.mov"})
      EXPECT_FALSE(exists(gone)) << gone;
  }
  boardgen::TempBoard board;
};

TEST_F(MovesTest, RecordedBeforeTheCommitAndMadeAfter) {
  LoggingEnv env;
  DosEnvGuard guard(&env);
  plan_three();
  EXPECT_TRUE(move_planned_from(host("in/a.tic").c_str()));
  EXPECT_TRUE(move_planned_to(host("bad/b.why").c_str()));
  EXPECT_FALSE(move_planned_to(host("in/a.tic").c_str()));
  write_moves_marker("GORVA");
  EXPECT_EQ(read_file(marker()), marker_text());
  EXPECT_TRUE(exists("in/new.zip") && exists("in/a.tic") && exists("in/b.tic"));
  const size_t written = env.log.size();
  EXPECT_EQ(std::vector<std::string>(env.log.begin(), env.log.end()),
            (std::vector<std::string>{"fsync filesbbs.mo$", "close filesbbs.mo$",
                                      "rename filesbbs.mo$ filesbbs.mov", "fsync bbs", "close bbs"}));
  carry_out_moves();
  expect_moved();
  // The .why and its name are on the device before its control file moves;
  // every directory is forced, once, before the marker goes.
  EXPECT_EQ(std::vector<std::string>(env.log.begin() + written, env.log.end()),
            (std::vector<std::string>{"rename new.zip new.zip", "rename a.tic a.tic", "fsync b.why",
                                      "close b.why", "fsync bad", "close bad", "rename b.tic b.tic",
                                      "fsync bad", "close bad", "fsync done", "close done",
                                      "fsync files", "close files", "fsync in", "close in",
                                      "unlink filesbbs.mov", "fsync bbs", "close bbs"}));
  EXPECT_FALSE(move_planned_from(host("in/a.tic").c_str()));  // the plan is done
}

// Across file systems a file is copied under a work name, with its time,
// forced, renamed to its name, and only then is the source deleted.
TEST_F(MovesTest, AcrossFileSystemsACopyKeepsItsTime) {
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
  fs::last_write_time(host("in/new.zip"), when);
  TwoFileSystems env;
  DosEnvGuard guard(&env);
  plan_move(MoveKind::placed, host("in/new.zip").c_str(), host("files/new.zip").c_str());
  write_moves_marker("GORVA");
  env.log.clear();
  carry_out_moves();
  EXPECT_EQ(read_file(host("files/new.zip")), "the new file");
  EXPECT_EQ(fs::last_write_time(host("files/new.zip")), when);
  EXPECT_FALSE(exists("in/new.zip"));
  EXPECT_FALSE(exists("files/new.mv$"));
  EXPECT_EQ(env.log, (std::vector<std::string>{"rename new.zip (EXDEV)", "fsync new.mv$", "close new.mv$",
                                               "close new.zip", "rename new.mv$ new.zip",
                                               "fsync files", "close files", "unlink new.zip",
                                               "fsync files", "close files", "fsync in", "close in",
                                               "unlink filesbbs.mov", "fsync bbs", "close bbs"}));
}

// Whatever a dead run left, the next tool's finishing ends with every file
// in its place once.
TEST_F(MovesTest, FinishedFromEveryStateADeadRunLeaves) {
  struct Case {
    const char *what;
    std::vector<std::pair<std::string, std::string>> moved;  // from, to: made already
    bool copied;  // new.zip copied (a copy's source not yet deleted)
    bool across;  // renames fail as across file systems
    bool why;     // b.why written, cut short, b.tic not yet moved
  };
  const Case cases[] = {
      {"nothing made", {}, false, false, false},
      {"one made", {{"in/a.tic", "done/a.tic"}}, false, false, false},
      {"all made", {{"in/new.zip", "files/new.zip"}, {"in/a.tic", "done/a.tic"}, {"in/b.tic", "bad/b.tic"}},
       false, false, false},
      {"a copy's source left", {}, true, false, false},
      {"across file systems, a work file half written", {}, false, true, false},
      {"a .why half written", {{"in/new.zip", "files/new.zip"}, {"in/a.tic", "done/a.tic"}}, false, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    put("bbs/filesbbs.mov", marker_text());
    for (const auto &[from, to] : c.moved) fs::rename(host(from), host(to));
    if (c.moved.size() == 3) put("bad/b.why", "`NONE' unknown area\r\n");
    if (c.copied) fs::copy_file(host("in/new.zip"), host("files/new.zip"));
    if (c.across) put("files/new.mv$", "the n");
    if (c.why) put("bad/b.why", "`NO");
    TwoFileSystems across;
    DosEnvGuard guard(c.across ? static_cast<DosEnv *>(&across) : dos_default_env());
    testing::internal::CaptureStdout();
    EXPECT_EQ(finish_moves(false), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "finished the file moves of an interrupted run of GORVA\n");
    expect_moved();
    EXPECT_FALSE(exists("files/new.mv$"));
  }
}

// A file placed under the name of the one it replaces: whichever of the
// two moves a dead run made, or half made, the old file ends aside and the
// new one in its place, also where both hold the same bytes.
TEST_F(MovesTest, APlacedFileTakesTheNameOfTheOneItReplaces) {
  struct Case {
    const char *what;
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes, as the dead run left them
    bool across;
  };
  const std::string in = "in/x.zip", there = "files/x.zip", aside = "done/x.zip";
  for (const std::string &old_bytes : {std::string("old file"), std::string("new file")}) {
    const Case cases[] = {
        {"nothing made", {{in, "new file"}, {there, old_bytes}}, false},
        {"the old one copied aside", {{in, "new file"}, {there, old_bytes}, {aside, old_bytes}}, true},
        {"the old one aside", {{in, "new file"}, {aside, old_bytes}}, false},
        {"the new one copied in", {{in, "new file"}, {there, "new file"}, {aside, old_bytes}}, true},
        {"both made", {{there, "new file"}, {aside, old_bytes}}, false},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", old file " + old_bytes);
      SetUp();
      std::filesystem::remove(host("in/new.zip"));
      for (const auto &[name, bytes] : c.files) put(name, bytes);
      put("bbs/filesbbs.mov", "GORVA\nreplaced\t" + host(there) + "\t" + host(aside) + "\nplaced\t" +
                                  host(in) + "\t" + host(there) + "\nend\n");
      TwoFileSystems across;
      DosEnvGuard guard(c.across ? static_cast<DosEnv *>(&across) : dos_default_env());
      testing::internal::CaptureStdout();
      EXPECT_EQ(finish_moves(false), 1);
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(read_file(host(there)), "new file");
      EXPECT_EQ(read_file(host(aside)), old_bytes);
      EXPECT_FALSE(exists(in));
      EXPECT_FALSE(exists("bbs/filesbbs.mov"));
    }
  }
}

// A marker beside a journal that was rolled back is that of a run that
// never committed: nothing moves.
TEST_F(MovesTest, NothingMovesForARunRolledBack) {
  put("bbs/filesbbs.mov", marker_text());
  testing::internal::CaptureStdout();
  EXPECT_EQ(finish_moves(true), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(exists("bbs/filesbbs.mov"));
  EXPECT_TRUE(exists("in/new.zip") && exists("in/a.tic") && exists("in/b.tic"));
  EXPECT_EQ(finish_moves(false), 0);  // and no marker: nothing to finish
}

// A damaged marker: the moves before the first line that is none are made,
// nothing behind it.
TEST_F(MovesTest, ADamagedMarkerMakesTheMovesBeforeTheDamage) {
  std::string text = marker_text();
  text.replace(text.find("done\t"), 5, "dome\t");
  put("bbs/filesbbs.mov", text.substr(0, text.size() - 4));
  testing::internal::CaptureStdout();
  EXPECT_EQ(finish_moves(false), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(exists("files/new.zip"));
  EXPECT_TRUE(exists("in/a.tic") && exists("in/b.tic"));
  EXPECT_FALSE(exists("bbs/filesbbs.mov"));
}

// A target that another file took meanwhile is never overwritten: the run
// stops and the marker stays for the next one.
TEST_F(MovesTest, ATargetTakenByAnotherFileStops) {
  put("bbs/filesbbs.mov", marker_text());
  put("files/new.zip", "another file");
  EXPECT_FATAL(finish_moves(false),
               "cannot move `" + host("in/new.zip") + "' to `" + host("files/new.zip") + "'\n",
               "^File exists\nabnormal program termination\n$");
  EXPECT_EQ(read_file(host("files/new.zip")), "another file");
  EXPECT_TRUE(exists("in/new.zip"));
  EXPECT_TRUE(exists("bbs/filesbbs.mov"));
}

// A marker's DOS path that names nowhere when the moves are finished (its
// directory gone, its drive not mapped in the next tool's settings) stops
// the run with the marker kept: no move is taken as made, and nothing goes
// elsewhere (such as the current directory, under the DOS path as a name).
TEST_F(MovesTest, APathThatNamesNowhereStops) {
  struct Case {
    const char *what;
    std::string drives;
    const char *gone;  // a directory removed
  };
  const Case cases[] = {{"the target's directory gone", "C=" + board.path, "done"},
                        {"drive C: not mapped", "D=" + board.path, nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    const std::string cwd = board.file("cwd");
    fs::remove_all(cwd);
    fs::create_directories(cwd);
    testsupport::ScopedCwd in_cwd(cwd);
    put("bbs/filesbbs.mov", "GORVA\ndone\tC:\\IN\\A.TIC\tC:\\DONE\\A.TIC\nend\n");
    if (c.gone != nullptr) fs::remove_all(host(c.gone));
    testsupport::ScopedEnv drives{"QAVO_DRIVES", c.drives.c_str()};
    EXPECT_FATAL(finish_moves(false), "cannot move `C:\\IN\\A.TIC' to `C:\\DONE\\A.TIC'\n",
                 "No such file or directory\nabnormal program termination\n$");
    EXPECT_EQ(read_file(host("in/a.tic")), "File NEW.ZIP");
    EXPECT_TRUE(exists("bbs/filesbbs.mov"));
    EXPECT_TRUE(fs::is_empty(cwd));
  }
}

}  // namespace
