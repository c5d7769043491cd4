// The board's lock on filesbbs.lck, and the four tools' use of it. The
// file's content and the lock's rules are described in safe_update.h.
//
// Taking the lock: open (creating) the file, try the kernel lock, and on
// EWOULDBLOCK read the holder's name, say so once and wait in the kernel
// until the holder lets go or the wait runs out. The lock is on the open
// file, not on its name: so once it is had, the name must still lead to
// that file (device and inode), else the file was deleted or replaced
// while this run waited and it starts over on the file the name holds now.
// Then the guard: a lock of the same type on the system directory itself,
// which no deletion or restore of a file there can take away, so that a
// run that got in through a new filesbbs.lck while the holder of a deleted
// one still runs waits for that holder instead of working beside it. (A
// file system without directory locks has the lock file alone.) The holder
// checks its file before each change (check_database_lock) and stops when
// the name leads elsewhere.
//
// The file is never truncated before the lock is had (a waiter must not
// wipe the holder's name), and the tools never delete it.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "dos.h"
#include "exit_status.h"
#include "filedb.h"
#include "run_log.h"
#include "safe_update.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kLockTextMax = 64;

int lock_fh = -1;     // filesbbs.lck while the lock is held
int guard_fh = -1;    // the system directory's lock, where it has one
int lock_type = DOS_UNLOCK;
DosNamedFile lock_name;  // filesbbs.lck and the file locked, while held
std::string lock_holder_program;  // as lock_database was called

void no_holder(DbLockHolder *holder) {
  holder->program[0] = '\0';
  holder->pid = 0;
}

// The run that the open lock file names.
void read_holder(int fh, DbLockHolder *holder) {
  char text[kLockTextMax + 1] = {};
  int32_t got = dos_pread(fh, text, kLockTextMax, 0);
  if (got < 0 || !parse_lock_holder(text, holder)) no_holder(holder);
}

// "PROGRAM pid\n" in place of what the file held: written over the old
// text, then the file cut behind it, so that a waiter reading meanwhile
// finds one name or the other, never an empty file. A name that cannot be
// written is replaced by an empty file, which names nobody (never the run
// before, which holds nothing); the lock is held all the same.
void write_holder(int fh, const char *program) {
  char text[kLockTextMax];
  int length =
      std::snprintf(text, sizeof text, "%.*s %d\n", DB_PROGRAM_MAX, program, dos_process_id());
  int saved = errno;
  if (dos_pwrite(fh, text, static_cast<uint32_t>(length), 0) == length)
    dos_truncate(fh, length);
  else
    dos_truncate(fh, 0);
  errno = saved;
}

}  // namespace

bool parse_lock_holder(const char *text, DbLockHolder *holder) {
  size_t name_len = std::strcspn(text, " \t\r\n");
  if (name_len == 0 || name_len > DB_PROGRAM_MAX || text[name_len] != ' ') return false;
  const char *digits = text + name_len + 1;
  size_t digit_len = std::strspn(digits, "0123456789");
  if (digit_len == 0 || digit_len > 9 || (digits[digit_len] != '\n' && digits[digit_len] != '\0'))
    return false;
  std::memcpy(holder->program, text, name_len);
  holder->program[name_len] = '\0';
  holder->pid = std::atoi(digits);
  return true;
}

namespace {

std::string lock_file_name() { return database_name("filesbbs.lck"); }

// Whole milliseconds left, rounded up, so that a wait never ends early.
int32_t ms_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int32_t>(std::clamp<int64_t>(left.count(), 0, INT32_MAX));
}

// Everything a waiter needs while it waits: the deadline (none when the
// wait is 0) and the notice, given once.
struct Wait {
  bool allowed;
  Clock::time_point deadline;
  DbLockWaitNotice notice;
  bool noticed;
  void tell(const DbLockHolder *holder) {
    if (!noticed && notice != nullptr) notice(holder);
    noticed = true;
  }
};

// The kernel lock on the open lock file: one try, then, when the wait
// allows, the notice with the holder and a wait in the kernel.
int take_file_lock(int fh, int type, Wait *wait, DbLockHolder *holder) {
  if (dos_lock(fh, type) == 0) return DB_LOCK_HELD;
  if (errno != EWOULDBLOCK) return DB_LOCK_FAILED;
  read_holder(fh, holder);
  if (!wait->allowed || Clock::now() >= wait->deadline) return DB_LOCK_BUSY;
  wait->tell(holder);
  if (dos_lock_wait(fh, type, ms_until(wait->deadline)) == 0) return DB_LOCK_HELD;
  if (errno != EWOULDBLOCK) return DB_LOCK_FAILED;
  read_holder(fh, holder);
  return DB_LOCK_BUSY;
}

// The guard on the system directory (guard_fh), or none where the file
// system has no directory locks. Busy only while a run that holds it
// through a lock file deleted or replaced since still runs; that run is
// named by nobody.
int take_guard(int type, Wait *wait, DbLockHolder *holder) {
  const std::string name = lock_file_name();
  guard_fh = dos_lock_directory(name.c_str(), type, 0);
  if (guard_fh == -1 && errno == EWOULDBLOCK && wait->allowed) {
    no_holder(holder);
    wait->tell(holder);
    guard_fh = dos_lock_directory(name.c_str(), type, ms_until(wait->deadline));
  }
  if (guard_fh != -1 || errno != EWOULDBLOCK) return DB_LOCK_HELD;
  no_holder(holder);
  return DB_LOCK_BUSY;
}

}  // namespace

int db_lock_acquire(const char *program, int type, int wait_seconds, DbLockWaitNotice notice,
                    DbLockHolder *holder) {
  FILEDB_ASSERT(lock_fh == -1);
  DbLockHolder seen;
  if (holder == nullptr) holder = &seen;
  no_holder(holder);
  const std::string name = lock_file_name();
  Wait wait{wait_seconds > 0, Clock::now() + std::chrono::seconds(wait_seconds), notice, false};
  int fh;
  for (;;) {
    fh = dos_open_or_create(name.c_str());
    if (fh == -1) return DB_LOCK_FAILED;
    const int result = take_file_lock(fh, type, &wait, holder);
    if (result != DB_LOCK_HELD) {
      const int err = errno;
      dos_close(fh);
      errno = err;
      return result;
    }
    if (dos_name_open_file(fh, name.c_str(), &lock_name)) break;
    dos_close(fh);
  }
  if (take_guard(type, &wait, holder) != DB_LOCK_HELD) {
    dos_close(fh);
    return DB_LOCK_BUSY;
  }
  read_holder(fh, holder);
  write_holder(fh, program);
  lock_fh = fh;
  lock_type = type;
  return DB_LOCK_HELD;
}

void db_lock_release(bool keep_name) {
  if (lock_fh == -1) return;
  int saved = errno;
  if (lock_type == DOS_LOCK_EXCLUSIVE && !keep_name) dos_truncate(lock_fh, 0);
  // The guard first: a waiter on the lock file then finds it free.
  if (guard_fh != -1) dos_unlock_directory(guard_fh);
  guard_fh = -1;
  dos_lock(lock_fh, DOS_UNLOCK);
  dos_close(lock_fh);
  lock_fh = -1;
  lock_type = DOS_UNLOCK;
  errno = saved;
}

bool db_lock_file_kept() { return lock_fh != -1 && dos_name_still_leads(&lock_name); }

bool db_lock_held() { return lock_fh != -1; }

void log_lock_wait(const DbLockHolder *holder) {
  log_event("lock-wait", {{"holder", holder->program[0] != '\0' ? holder->program : "-"},
                          {"holder_pid", log_number(holder->pid)}});
}

// ---- The tools' wrapper -----------------------------------------------------------

namespace {

void print_waiting(const DbLockHolder *holder) {
  if (holder->program[0] != '\0')
    std::printf("waiting for %s (pid %d) to finish with the file database\n", holder->program,
                holder->pid);
  else
    std::printf("waiting for another program to finish with the file database\n");
  std::fflush(stdout);
  log_lock_wait(holder);
}

// Takes the lock or stops.
void take_exclusive(const char *program) {
  DbLockHolder holder;
  int result =
      db_lock_acquire(program, DOS_LOCK_EXCLUSIVE, lock_wait_seconds(), print_waiting, &holder);
  if (result == DB_LOCK_FAILED)
    fatal_file_error("cannot lock", database_name("filesbbs.lck").c_str());
  if (result == DB_LOCK_BUSY) {
    char message[96];
    if (holder.program[0] != '\0')
      std::snprintf(message, sizeof message, "the file database is still in use by %s (pid %d)",
                    holder.program, holder.pid);
    else
      std::snprintf(message, sizeof message, "the file database is still in use by another program");
    std::printf("%s\n", message);
    log_reason(message);
    // Nothing is wrong with this run nor with the database: "try later".
    end_run(EXIT_LOCK_BUSY);
  }
}

// Rolls back, moves and finishes what a dead run left, noting each in the
// run log; true when there was anything to recover. The moves of a run
// whose journal was left never happen: it did not commit, whether its
// journal is rolled back or set aside.
bool recover_dead_run() {
  bool recovered = false;
  const bool uncommitted = update_left_uncommitted();
  if (roll_back_update() == 1) {
    log_event("rolled-back");
    recovered = true;
  }
  if (finish_moves(uncommitted) == 1) {
    log_event("moves-finished");
    recovered = true;
  }
  if (finish_swap() == 1) {
    log_event("swap-finished");
    recovered = true;
  }
  return recovered;
}

}  // namespace

bool parse_lock_wait(const char *value, int *seconds) {
  *seconds = LOCK_WAIT_DEFAULT;
  if (value == nullptr) return true;
  size_t digits = std::strspn(value, "0123456789");
  if (digits == 0 || digits > 9 || value[digits] != '\0') return false;
  *seconds = std::atoi(value);
  return true;
}

int lock_wait_seconds() {
  static bool reported = false;
  const char *value = dos_setting("QAVO_LOCK_WAIT");
  int seconds;
  if (parse_lock_wait(value, &seconds)) return seconds;
  if (!reported)
    std::printf("QAVO_LOCK_WAIT=%s is not a number of seconds: waiting up to %d\n", value,
                LOCK_WAIT_DEFAULT);
  reported = true;
  return LOCK_WAIT_DEFAULT;
}

void lock_database(const char *program) {
  take_exclusive(program);
  lock_holder_program = program;
  recover_dead_run();
}

void unlock_database() { db_lock_release(false); }

void check_database_lock() {
  if (!db_lock_held() || db_lock_file_kept()) return;
  fatal("`%s' was deleted or replaced while %s held the lock: stopping before the next change\n",
        lock_file_name().c_str(), lock_holder_program.c_str());
}

// ---- A question's pause -----------------------------------------------------------

namespace {

// What the database's own files were when the lock went for a question:
// each file's version, or none.
constexpr const char *kQuestionFiles[] = {"filesbbs.dat", "filesbbs.adx", "filesbbs.ndx"};
constexpr int kQuestionFileCount = sizeof kQuestionFiles / sizeof kQuestionFiles[0];
constexpr auto kTickWait = std::chrono::milliseconds(10);
constexpr int kTickWaitsMax = 250;  // past the 2 s of FAT times: a file that keeps changing

struct DatabaseFiles {
  bool present[kQuestionFileCount];
  DosFileVersion version[kQuestionFileCount];
};
DatabaseFiles before_question;

// The versions now; false when one of them could still miss a change made
// in the same timestamp tick as its file's last change.
bool take_versions(DatabaseFiles *files) {
  bool final = true;
  for (int i = 0; i < kQuestionFileCount; ++i) {
    const std::string name = database_name(kQuestionFiles[i]);
    files->present[i] = dos_path_version(name.c_str(), &files->version[i]) == 0;
    if (files->present[i] && !dos_version_final(&files->version[i])) final = false;
  }
  return final;
}

bool same_files(const DatabaseFiles &a, const DatabaseFiles &b) {
  for (int i = 0; i < kQuestionFileCount; ++i) {
    if (a.present[i] != b.present[i]) return false;
    if (!a.present[i]) continue;
    const DosFileVersion &x = a.version[i], &y = b.version[i];
    if (x.device != y.device || x.inode != y.inode || x.size != y.size || x.mtime_ns != y.mtime_ns)
      return false;
  }
  return true;
}

}  // namespace

void release_lock_for_question() {
  // No tool can change the files while the lock is held: wait here until
  // their times would show a change made after the lock goes (one
  // timestamp tick after their last change at most). A file that goes on
  // changing without the lock (the board) is changed anyway.
  for (int i = 0; !take_versions(&before_question) && i < kTickWaitsMax; ++i)
    std::this_thread::sleep_for(kTickWait);
  db_lock_release(true);
}

void retake_lock_after_question(const char *program) {
  take_exclusive(program);
  lock_holder_program = program;
  // A run that died meanwhile is recovered as at any start; that changed
  // the files too.
  const bool recovered = recover_dead_run();
  DatabaseFiles now;
  take_versions(&now);
  if (recovered || !same_files(before_question, now))
    fatal("the file database was changed while %s waited for an answer\n", program);
}
