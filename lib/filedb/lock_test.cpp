// The board's lock: the core that any tool calls and the tools' wrapper
// that prints and stops. Another run's hold is made with a second open of
// filesbbs.lck, which the kernel treats like another process's.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "boardgen.h"
#include "dos.h"
#include "dos_env.h"
#include "filedb.h"
#include "safe_update.h"
#include "test_util.h"
#include "testsupport.h"

namespace {

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    snprintf(system_path, sizeof system_path, "%s/", board.path.c_str());
    unsetenv("QAVO_LOCK_WAIT");
  }
  void TearDown() override {
    db_lock_release(false);
    if (other_ != -1) dos_close(other_);
  }
  std::string lock_file() { return board.file("filesbbs.lck"); }
  // Another run's hold of the lock, naming it with `text`.
  void other_holds(int type, const std::string &text) {
    other_ = dos_open_or_create(lock_file().c_str());
    ASSERT_GE(other_, 0);
    ASSERT_EQ(dos_lock(other_, type), 0);
    ASSERT_EQ(dos_truncate(other_, 0), 0);
    ASSERT_EQ(dos_pwrite(other_, text.data(), static_cast<uint32_t>(text.size()), 0),
              static_cast<int32_t>(text.size()));
  }
  void other_lets_go() {
    dos_close(other_);
    other_ = -1;
  }
  std::string me(const char *program) {
    return std::string(program) + " " + std::to_string(dos_process_id()) + "\n";
  }
  boardgen::TempBoard board;
  int other_ = -1;
};

int notices = 0;
DbLockHolder noticed;
void count_notice(const DbLockHolder *holder) {
  ++notices;
  noticed = *holder;
}

TEST_F(LockTest, HolderNamesItselfAndEmptiesTheFileWhenItLetsGo) {
  DbLockHolder found{"x", 7};
  ASSERT_EQ(db_lock_acquire("GORVA", DOS_LOCK_EXCLUSIVE, 0, nullptr, &found), DB_LOCK_HELD);
  EXPECT_TRUE(db_lock_held());
  EXPECT_STREQ(found.program, "");  // a new lock file names nobody
  EXPECT_EQ(boardgen::read_file(lock_file()), me("GORVA"));
  db_lock_release(false);
  EXPECT_FALSE(db_lock_held());
  EXPECT_EQ(boardgen::read_file(lock_file()), "");
}

TEST_F(LockTest, HeldLockIsBusyWithItsHolderAndIsHadOnceItGoes) {
  other_holds(DOS_LOCK_EXCLUSIVE, "DASKO 4242\n");
  DbLockHolder holder{};
  notices = 0;
  EXPECT_EQ(db_lock_acquire("GORVA", DOS_LOCK_EXCLUSIVE, 0, count_notice, &holder), DB_LOCK_BUSY);
  EXPECT_EQ(notices, 0);  // no wait, so no waiting either
  EXPECT_STREQ(holder.program, "DASKO");
  EXPECT_EQ(holder.pid, 4242);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(db_lock_acquire("GORVA", DOS_LOCK_EXCLUSIVE, 1, count_notice, &holder), DB_LOCK_BUSY);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(1000));
  EXPECT_EQ(notices, 1);
  EXPECT_STREQ(noticed.program, "DASKO");
  EXPECT_EQ(boardgen::read_file(lock_file()), "DASKO 4242\n");  // a waiter writes nothing
  EXPECT_FALSE(db_lock_held());

  other_lets_go();
  ASSERT_EQ(db_lock_acquire("GORVA", DOS_LOCK_EXCLUSIVE, 0, count_notice, &holder), DB_LOCK_HELD);
  EXPECT_STREQ(holder.program, "DASKO");  // what the file named when the lock was had
  EXPECT_EQ(boardgen::read_file(lock_file()), me("GORVA"));
}

TEST_F(LockTest, SharedHoldersMeetButExcludeAWriter) {
  other_holds(DOS_LOCK_SHARED, "FDBTOOL 99\n");
  ASSERT_EQ(db_lock_acquire("CHECK", DOS_LOCK_SHARED, 0, nullptr, nullptr), DB_LOCK_HELD);
  db_lock_release(false);
  EXPECT_EQ(boardgen::read_file(lock_file()), me("CHECK"));  // a reader does not empty it
  DbLockHolder holder{};
  EXPECT_EQ(db_lock_acquire("GORVA", DOS_LOCK_EXCLUSIVE, 0, nullptr, &holder), DB_LOCK_BUSY);
}

TEST_F(LockTest, LockFileThatCannotBeLockedFails) {
  FaultInjectingEnv env;
  env.fail(DOS_FAULT_LOCK, 1, ENOLCK);
  {
    DosEnvGuard guard(&env);
    errno = 0;
    EXPECT_EQ(db_lock_acquire("GORVA", DOS_LOCK_EXCLUSIVE, 5, nullptr, nullptr), DB_LOCK_FAILED);
    EXPECT_EQ(errno, ENOLCK);
  }
  EXPECT_EQ(env.injected(DOS_FAULT_LOCK), 1);
  EXPECT_FALSE(db_lock_held());
}

// Where the system directory cannot be locked (a network share), the lock
// file alone is the lock: it is had, named and let go as anywhere else.
TEST_F(LockTest, DirectoryWithoutLocksLeavesTheLockFileAlone) {
  FaultInjectingEnv env;
  env.fail(DOS_FAULT_LOCK, 2, ENOLCK);  // the first locks the file, the second the directory
  {
    DosEnvGuard guard(&env);
    ASSERT_EQ(db_lock_acquire("GORVA", DOS_LOCK_EXCLUSIVE, 0, nullptr, nullptr), DB_LOCK_HELD);
    EXPECT_TRUE(db_lock_file_kept());
    EXPECT_EQ(boardgen::read_file(lock_file()), me("GORVA"));
    const int other = dos_open(lock_file().c_str(), DOS_READWRITE);  // another run
    EXPECT_EQ(dos_lock(other, DOS_LOCK_SHARED), -1);
    dos_close(other);
    db_lock_release(false);
  }
  EXPECT_EQ(env.injected(DOS_FAULT_LOCK), 1);
  EXPECT_EQ(boardgen::read_file(lock_file()), "");
  EXPECT_FALSE(db_lock_held());
}

TEST(LockHolderText, OnlyNameBlankPidNamesARun) {
  struct Case {
    const char *text;
    bool names;
    const char *program;
    int pid;
  } cases[] = {
      {"GORVA 12345\n", true, "GORVA", 12345},
      {"X 7", true, "X", 7},
      {"MIRVANE 1\ntrailing", true, "MIRVANE", 1},
      {"", false, "", 0},
      {"GORVA\n", false, "", 0},
      {"GORVA x\n", false, "", 0},
      {"GORVA  12\n", false, "", 0},
      {" GORVA 12\n", false, "", 0},
      {"ABCDEFGHIJKLMNOP 1\n", false, "", 0},
      {"GORVA 1234567890\n", false, "", 0},
      {"GORVA 12 \n", false, "", 0},
  };
  for (const Case &c : cases) {
    DbLockHolder holder{"unset", -1};
    EXPECT_EQ(parse_lock_holder(c.text, &holder), c.names) << c.text;
    if (c.names) {
      EXPECT_STREQ(holder.program, c.program) << c.text;
      EXPECT_EQ(holder.pid, c.pid) << c.text;
    }
  }
}

TEST_F(LockTest, WaitComesFromTheEnvironment) {
  EXPECT_EQ(lock_wait_seconds(), LOCK_WAIT_DEFAULT);
  struct Case {
    const char *value;
    int seconds;
  } cases[] = {{"0", 0}, {"5", 5}, {"000042", 42}, {"86400", 86400}};
  for (const Case &c : cases) {
    testsupport::ScopedEnv wait("QAVO_LOCK_WAIT", c.value);
    testing::internal::CaptureStdout();
    EXPECT_EQ(lock_wait_seconds(), c.seconds) << c.value;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.value;
  }
}

TEST_F(LockTest, MalformedWaitIsReportedOnceAndTheDefaultUsed) {
  EXPECT_EXIT(
      {
        const std::string out = board.file("out.txt");
        stdout_to_file(out);
        int seconds = 0;
        for (const char *value : {"5s", "", "-3", " 5", "1234567890"}) {
          setenv("QAVO_LOCK_WAIT", value, 1);
          seconds += lock_wait_seconds();
        }
        std::fflush(stdout);
        const std::string text = boardgen::read_file(out);
        std::_Exit(seconds == 5 * LOCK_WAIT_DEFAULT &&
                           text ==
                               "QAVO_LOCK_WAIT=5s is not a number of seconds: waiting up to 300\n"
                       ? 0
                       : 1);
      },
      testing::ExitedWithCode(0), "");
}

// The tools' wrapper: the waiting line once, then the stop, with nothing
// written (no journal, no swap, the holder's name kept).
// "Try later": status 75 (EX_TEMPFAIL), and no word of an abnormal end.
TEST_F(LockTest, ToolStopsWhenTheWaitRunsOut) {
  other_holds(DOS_LOCK_EXCLUSIVE, "NIDREL 777\n");
  setenv("QAVO_LOCK_WAIT", "1", 1);
  EXPECT_RUN_END(lock_database("GORVA"), 75,
                 "waiting for NIDREL (pid 777) to finish with the file database\n"
                 "the file database is still in use by NIDREL (pid 777)\n",
                 "^$");
  EXPECT_EQ(boardgen::read_file(lock_file()), "NIDREL 777\n");

  ASSERT_EQ(dos_truncate(other_, 0), 0);  // a holder that names nobody
  setenv("QAVO_LOCK_WAIT", "0", 1);
  EXPECT_RUN_END(lock_database("GORVA"), 75, "the file database is still in use by another program\n",
                 "^$");
}

TEST_F(LockTest, ToolThatCannotLockStops) {
  FaultInjectingEnv env;
  env.fail(DOS_FAULT_LOCK, 1, ENOLCK);
  EXPECT_FATAL(
      {
        DosEnvGuard guard(&env);
        lock_database("GORVA");
      },
      "cannot lock `" + database_name("filesbbs.lck") + "'\n",
      std::string("^No locks available\n") + kTermination);
}

TEST_F(LockTest, ToolWaitsForTheHolderToFinish) {
  const std::string ready = board.file("ready");
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    if (db_lock_acquire("DASKO", DOS_LOCK_EXCLUSIVE, 0, nullptr, nullptr) != DB_LOCK_HELD ||
        !boardgen::write_file(ready, ""))
      std::_Exit(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::_Exit(0);
  }
  while (!std::filesystem::exists(ready)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  setenv("QAVO_LOCK_WAIT", "30", 1);
  testing::internal::CaptureStdout();
  lock_database("GORVA");
  EXPECT_EQ(
      testing::internal::GetCapturedStdout(),
      "waiting for DASKO (pid " + std::to_string(holder) + ") to finish with the file database\n");
  EXPECT_TRUE(db_lock_held());
  int status = -1;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  EXPECT_EQ(status, 0);
}

// DASKO's question: the lock goes while the answer is awaited; taking it
// again is fine when the database's files are what they were, whoever held
// the lock meanwhile (a reader such as fdbtool check writes its name), and
// stops the run when one of them changed or is another file now (the open
// files may no longer be the database's).
TEST_F(LockTest, QuestionStopsTheRunOnlyWhenTheFilesChanged) {
  ASSERT_TRUE(boardgen::write_file(board.file("filesbbs.dat"), "records"));
  ASSERT_TRUE(boardgen::write_file(board.file("filesbbs.ndx"), "index"));
  lock_database("DASKO");
  release_lock_for_question();
  EXPECT_FALSE(db_lock_held());
  EXPECT_EQ(boardgen::read_file(lock_file()), me("DASKO"));
  retake_lock_after_question("DASKO");
  EXPECT_TRUE(db_lock_held());

  release_lock_for_question();
  other_holds(DOS_LOCK_SHARED, "FDBTOOL 31\n");
  other_lets_go();
  retake_lock_after_question("DASKO");
  EXPECT_TRUE(db_lock_held());

  struct Case {
    const char *what;
    void (*change)(const std::string &dir);
  } cases[] = {
      {"appended to", [](const std::string &dir) {
         ASSERT_TRUE(boardgen::write_file(dir + "/filesbbs.dat", "records+"));
       }},
      {"replaced by a copy", [](const std::string &dir) {
         ASSERT_TRUE(boardgen::write_file(dir + "/copy", "index"));
         std::filesystem::rename(dir + "/copy", dir + "/filesbbs.ndx");
       }},
      {"created", [](const std::string &dir) {
         ASSERT_TRUE(boardgen::write_file(dir + "/filesbbs.adx", ""));
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    release_lock_for_question();
    other_holds(DOS_LOCK_EXCLUSIVE, "GORVA 31\n");
    c.change(board.path);
    other_lets_go();
    EXPECT_FATAL(retake_lock_after_question("DASKO"),
                 "the file database was changed while DASKO waited for an answer\n",
                 std::string("^") + kTermination);
    ASSERT_EQ(db_lock_acquire("DASKO", DOS_LOCK_EXCLUSIVE, 0, nullptr, nullptr), DB_LOCK_HELD);
  }
}

// A run that had the lock but could not write its name, and died, must not
// leave the name of the run before it, which would name a run that holds
// nothing. The question's pause goes on: the files are what they were.
TEST_F(LockTest, NameThatCannotBeWrittenLeavesTheFileNamingNobody) {
  lock_database("DASKO");
  release_lock_for_question();
  ASSERT_EQ(boardgen::read_file(lock_file()), me("DASKO"));
  EXPECT_EQ(testsupport::status_in_child([] {
              FaultInjectingEnv env;
              env.fail(DOS_FAULT_WRITE, 1, EIO);  // the name; the file can still be cut
              DosEnvGuard guard(&env);
              if (db_lock_acquire("GORVA", DOS_LOCK_EXCLUSIVE, 0, nullptr, nullptr) !=
                      DB_LOCK_HELD ||
                  env.injected(DOS_FAULT_WRITE) != 1)
                std::_Exit(1);
              std::_Exit(0);  // dies holding the lock
            }),
            0);
  EXPECT_EQ(boardgen::read_file(lock_file()), "");
  retake_lock_after_question("DASKO");
  EXPECT_TRUE(db_lock_held());
}

// The waiter sleeps in the kernel: one try, one wait, and it has the lock
// the moment the holder lets go (no polling), the directory's guard after.
class LockCallCounter : public DosEnvWrapper {
 public:
  int lock(int fd, int type) override {
    ++tries;
    return DosEnvWrapper::lock(fd, type);
  }
  int lock_wait(int fd, int type, int64_t timeout_ms) override {
    ++waits;
    return DosEnvWrapper::lock_wait(fd, type, timeout_ms);
  }
  int lock_dir(int fd, int type, int64_t timeout_ms) override {
    ++guards;
    return DosEnvWrapper::lock_dir(fd, type, timeout_ms);
  }
  int tries = 0, waits = 0, guards = 0;
};

TEST_F(LockTest, WaiterSleepsInTheKernelUntilTheHolderLetsGo) {
  other_holds(DOS_LOCK_EXCLUSIVE, "DASKO 4242\n");
  std::thread holder([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other_lets_go();
  });
  LockCallCounter env;
  int result;
  {
    DosEnvGuard guard(&env);
    notices = 0;
    result = db_lock_acquire("GORVA", DOS_LOCK_EXCLUSIVE, 30, count_notice, nullptr);
  }
  holder.join();
  EXPECT_EQ(result, DB_LOCK_HELD);
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(env.tries, 1);
  EXPECT_EQ(env.waits, 1);
  EXPECT_EQ(env.guards, 1);
  EXPECT_EQ(boardgen::read_file(lock_file()), me("GORVA"));
}

// A restore puts another filesbbs.lck in place while a waiter waits on the
// old one: once the old one is let go, the waiter finds that the name leads
// elsewhere and starts over on the file that it leads to now.
TEST_F(LockTest, WaiterStartsOverWhenTheLockFileWasReplaced) {
  other_holds(DOS_LOCK_EXCLUSIVE, "DASKO 4242\n");
  std::thread restore([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(boardgen::write_file(board.file("restored"), "OLD 1\n"));
    std::filesystem::rename(board.file("restored"), lock_file());
    other_lets_go();
  });
  const int result = db_lock_acquire("GORVA", DOS_LOCK_EXCLUSIVE, 30, nullptr, nullptr);
  restore.join();
  ASSERT_EQ(result, DB_LOCK_HELD);
  EXPECT_TRUE(db_lock_file_kept());
  EXPECT_EQ(boardgen::read_file(lock_file()), me("GORVA"));
}

// A holder checks its lock file before each change: gone or replaced, it
// stops; while the file is its own, the check says nothing.
TEST_F(LockTest, HolderStopsOnceItsLockFileIsGoneOrReplaced) {
  const std::string message = "`" + database_name("filesbbs.lck") +
                              "' was deleted or replaced while GORVA held the lock: stopping "
                              "before the next change\n";
  lock_database("GORVA");
  testing::internal::CaptureStdout();
  check_database_lock();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(std::filesystem::remove(lock_file()));
  EXPECT_FALSE(db_lock_file_kept());
  EXPECT_FATAL(check_database_lock(), message, std::string("^") + kTermination);
  ASSERT_TRUE(boardgen::write_file(lock_file(), ""));
  EXPECT_FATAL(check_database_lock(), message, std::string("^") + kTermination);
}

}  // namespace
