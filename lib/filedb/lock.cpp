// The board's lock on filesbbs.lck, and the four tools' use of it. The
// file's content and the lock's rules are described in safe_update.h.
//
// Taking the lock: open (creating) the file, try the kernel lock, and on
// EWOULDBLOCK read the holder's name and try again every 100 ms until the
// wait runs out. The file is never truncated before the lock is had (a
// waiter must not wipe the holder's name) and never deleted (a process that
// deleted it could leave two holders of two different files).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "dos.h"
#include "dos_env.h"
#include "exit_status.h"
#include "filedb.h"
#include "run_log.h"
#include "safe_update.h"

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(100);
constexpr int kLockTextMax = 64;

int lock_fh = -1;  // filesbbs.lck while the lock is held
int lock_type = DOS_UNLOCK;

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
// before, which a question's pause would take for itself); the lock is
// held all the same.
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

int db_lock_acquire(const char *program, int type, int wait_seconds, DbLockWaitNotice notice,
                    DbLockHolder *holder) {
  FILEDB_ASSERT(lock_fh == -1);
  DbLockHolder seen;
  if (holder == nullptr) holder = &seen;
  no_holder(holder);
  std::string name = database_name("filesbbs.lck");
  int fh = dos_open_or_create(name.c_str());
  if (fh == -1) return DB_LOCK_FAILED;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
  bool noticed = false;
  while (dos_lock(fh, type) != 0) {
    int err = errno;
    if (err != EWOULDBLOCK && err != EAGAIN) {
      dos_close(fh);
      errno = err;
      return DB_LOCK_FAILED;
    }
    read_holder(fh, holder);
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      dos_close(fh);
      return DB_LOCK_BUSY;
    }
    if (!noticed && notice != nullptr) notice(holder);
    noticed = true;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(kPollInterval, deadline - now));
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
  dos_lock(lock_fh, DOS_UNLOCK);
  dos_close(lock_fh);
  lock_fh = -1;
  lock_type = DOS_UNLOCK;
  errno = saved;
}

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

// Takes the lock or stops; returns the run that the file named when it was
// had.
DbLockHolder take_exclusive(const char *program) {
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
  return holder;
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
  if (roll_back_update() == 1) log_event("rolled-back");
  if (finish_swap() == 1) log_event("swap-finished");
}

void unlock_database() { db_lock_release(false); }

void release_lock_for_question() { db_lock_release(true); }

void retake_lock_after_question(const char *program) {
  DbLockHolder found = take_exclusive(program);
  if (std::strcmp(found.program, program) != 0 || found.pid != dos_process_id())
    fatal("the file database was changed while %s waited for an answer\n", program);
}
