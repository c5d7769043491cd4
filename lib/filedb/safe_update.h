// Changing the file database beside other runs: one lock per board, the
// journal that undoes an interrupted in-place update, and the swap of
// generations that can always be finished.
//
// Files, all in system_path (names built by database_name, so capitalised
// like the database's own):
//
//   | File         | Kept by        | Present                                    |
//   |--------------|----------------|--------------------------------------------|
//   | filesbbs.lck | every tool     | once a tool has run; never removed         |
//   | filesbbs.jnl | NIDREL, GORVA  | while an in-place update runs (journal.cpp)|
//   | filesbbs.jnx | the rollback   | a journal set aside, never applied         |
//   | filesbbs.swp | DASKO, MIRVANE | while a generation swap runs (swap.cpp)    |
//   | filesbbs.mov | GORVA          | from before its commit until its files are |
//   |              |                | moved (moves.cpp)                          |
//
// The lock: an advisory lock held by the kernel on the whole of
// filesbbs.lck (dos_lock, an open-file lock): exclusive for a tool that
// writes, shared for one that only reads. It goes when its holder closes the
// file or dies, however it dies; nothing stale is ever left behind. It is
// had only while the name filesbbs.lck still leads to the file locked, and
// with it a lock of the same type on the system directory (where the file
// system has directory locks), which outlives a lock file deleted or
// replaced under its holder. The file's content only names the holder, as
// text:
//
//   "<PROGRAM> <pid>\n"     e.g. "GORVA 12345\n"; program: 1 to 15 characters
//                           without blanks, pid: decimal
//
// A holder writes its name right after it has the lock (replacing what was
// there); an exclusive holder empties the file again before it lets go, so
// an idle board has an empty lock file. Shared holders do not empty it
// (another may still hold it), nor does a run that lets the lock go for a
// question (release_lock_for_question), so a name found while nobody holds
// the lock means nothing; a name is only ever shown, never acted on. A
// holder that cannot write its name empties the file, so that it never
// names the run before it as the holder.
//
// Order at a tool's start: find_system_path, the switches (MIRVANE: its
// dialogue), lock_database, then the database files are opened. No tool
// holds the lock while it waits for a person: NIDREL takes it for each
// cycle's catalogue step and lets it go before hatch.exe starts; DASKO lets
// it go while it asks its re-create question (release_lock_for_question).
// Before each change (a file catalogued, a swap begun) a holder checks that
// filesbbs.lck is still its file (check_database_lock).
//
// Invariants the three keep:
// - Every change of filesbbs.dat, filesbbs.adx or filesbbs.ndx, and every
//   recovery, happens under the exclusive lock.
// - filesbbs.jnl exists on the storage device, with a complete header,
//   before the first byte of an in-place update reaches filesbbs.dat or
//   filesbbs.ndx, and holds the old bytes of every place the update changes
//   below the files' lengths at its start; each such change reaches the
//   file only once its entry is on the device. The journal goes only after
//   both files are on the device.
// - filesbbs.swp exists only while the three work files are complete on the
//   storage device, their names too; while it exists, every pair whose work
//   file is still there is not yet swapped, and each current name leads to
//   a whole generation of its file at every moment where the file system
//   has hard links (on FAT a current name is missing between its rename to
//   the backup and the work file's rename to it; swap.cpp).
// - filesbbs.mov exists, complete and on the device, before the commit of
//   an update whose run moves files afterwards, and goes only once every
//   move is made and on the device; a marker beside a journal that is left
//   belongs to a run that never committed and moves nothing.
// - A tool that takes the exclusive lock first rolls back a journal,
//   finishes (or, for a run that never committed, drops) the moves and
//   finishes a swap that a dead run left, and only then opens anything.
#pragma once

#include <cstdint>

// ---- The lock: the core that any tool (also a read-only one) can call --------

constexpr int DB_LOCK_HELD = 1;     // acquired
constexpr int DB_LOCK_BUSY = 0;     // another run still held it when the wait ran out
constexpr int DB_LOCK_FAILED = -1;  // filesbbs.lck could not be opened or locked (errno set)

constexpr int DB_PROGRAM_MAX = 15;

// The run named in filesbbs.lck. An empty program (and pid 0) when the file
// names nobody: empty, or not of the form above.
struct DbLockHolder {
  char program[DB_PROGRAM_MAX + 1];
  int pid;
};

// Called once, when the first try finds the lock held by another run and
// the wait allows another try, with that run as filesbbs.lck names it.
using DbLockWaitNotice = void (*)(const DbLockHolder *holder);

// Takes the lock on filesbbs.lck (DOS_LOCK_SHARED or DOS_LOCK_EXCLUSIVE),
// waiting in the kernel for up to `wait_seconds` (0: one try, and no
// notice), starting over on the file that the name leads to when the one
// locked was deleted or replaced meanwhile, then the system directory's
// lock (a holder of a deleted lock file that still runs keeps it: the
// notice then names nobody), and writes "program pid" into the file once it
// has both. *holder (may be null)
// receives, for DB_LOCK_BUSY, the run that holds the lock; for
// DB_LOCK_HELD, the run that the file named when the lock was had (empty
// after an exclusive holder let go in the ordinary way). Never prints.
// Requires: the lock is not held by this process.
int db_lock_acquire(const char *program, int type, int wait_seconds, DbLockWaitNotice notice,
                    DbLockHolder *holder);
// Lets the lock go (an exclusive holder empties the file first, unless
// `keep_name`). Does nothing when the lock is not held.
void db_lock_release(bool keep_name);
// True while this process holds the lock.
bool db_lock_held();
// True while the lock is held and filesbbs.lck still leads to the file
// locked (not deleted, not replaced by another file).
bool db_lock_file_kept();
// The run log's line for a wait that began: "lock-wait holder=GORVA
// holder_pid=12345".
void log_lock_wait(const DbLockHolder *holder);
// Reads "program pid" from a lock file's text; false when it names nobody.
bool parse_lock_holder(const char *text, DbLockHolder *holder);
// The wait that a QAVO_LOCK_WAIT value gives, in seconds: 300 for none (a
// null value); false, with 300 in *seconds, for a value that is not a whole
// number of seconds.
bool parse_lock_wait(const char *value, int *seconds);

// ---- The four tools' wrapper: it prints and stops ------------------------------

constexpr int LOCK_WAIT_DEFAULT = 300;  // seconds, when QAVO_LOCK_WAIT is not set

// The setting QAVO_LOCK_WAIT (dos_setting) in seconds: unset gives 300; a
// value that is not a whole number of seconds is reported once
// ("QAVO_LOCK_WAIT=%s is not a number of seconds: waiting up to 300\n") and
// gives 300.
int lock_wait_seconds();
// Takes the lock exclusively for `program`, waiting as lock_wait_seconds
// allows and saying once "waiting for %s (pid %d) to finish with the file
// database\n"; when the wait runs out, stops with "the file database is
// still in use by %s (pid %d)\n" and status 75 (EXIT_LOCK_BUSY, without
// the termination line of a fatal stop) before anything is changed. Then
// rolls back the journal, finishes the moves and the swap of a dead run
// (each logged, "rolled-back", "moves-finished", "swap-finished"). A lock
// file that cannot be opened or locked is fatal ("cannot lock `%s'\n").
void lock_database(const char *program);
// Lets the lock go (nothing when it is not held).
void unlock_database();
// Called before each change of the database: when the lock is held but
// filesbbs.lck no longer leads to the file locked (deleted, or replaced by
// a restore), stops with "`%s' was deleted or replaced while %s held the
// lock: stopping before the next change\n" (status 3), so that a run never
// goes on with a lock that others can no longer see. Nothing when the lock
// is not held.
void check_database_lock();
// For a question to the person at the console: notes what filesbbs.dat,
// .adx and .ndx are (device, inode, length and time; waiting first, while
// the lock is still held, until a change would show in the time), lets the
// lock go but keeps this run's name in filesbbs.lck, then, once the answer
// is in, takes it again (waiting, or ending with status 75, as lock_database
// does) and recovers a dead run as lock_database does. When a file is no
// longer what it was, or a recovery was needed, the open files may no
// longer be the database's and the run stops with "the file database was
// changed while %s waited for an answer\n" (status 3), having written
// nothing. A run that only read the database meanwhile does not stop it.
void release_lock_for_question();
void retake_lock_after_question(const char *program);

// ---- Recovery (lock_database calls the three, in this order) -------------------

// Rolls back the in-place update that filesbbs.jnl records (rollback.cpp):
// restores the saved bytes of every whole entry, cuts both files to their
// lengths at the update's start, forces them to the storage device,
// removes the journal and prints "rolled back an interrupted run of %s\n",
// then what it did: "put back %zu saved places; filesbbs.dat cut from %lld
// to %lld bytes, filesbbs.ndx left at %lld bytes\n" (each file "cut from
// ... to ..." or "left at ..."; "place" for one), and "passed over %d
// damaged entries of the journal\n" ("entry" for one) when damaged
// entries lay between whole ones. A journal whose
// header is incomplete was left before anything changed: it is removed
// without a word. A journal that does not belong to these files (a file
// missing or shorter than when the update began, or whose bytes with the
// saved ones laid over them are not those the update began with), or of
// another version, or one whose header names a negative length (made by
// hand), is never applied: it is renamed filesbbs.jnx (replacing
// an older one) with "the journal of %s was not written for these files
// (%s): set aside as `%s'\n". A journal whose writer still holds it stops
// the run: "%s (pid %d) is still writing `%s'\n", status 3, nothing
// touched. Returns 1 after a rollback, 0 otherwise. Failing I/O is fatal
// ("cannot roll back `%s'\n").
int roll_back_update();
// True when filesbbs.jnl is there with a whole header (of any version): the
// update that wrote it never committed, whether roll_back_update then rolls
// it back or sets it aside. A journal emptied at a commit that could not
// delete it, or one whose header was never finished, gives false. Failing
// I/O is fatal ("cannot roll back `%s'\n").
bool update_left_uncommitted();
// Finishes the moves that filesbbs.mov records (moves.cpp), each made
// again from whatever state a dead run left, then forces the directories,
// removes the marker and prints "finished the file moves of an interrupted
// run of %s\n"; returns 1. When `update_uncommitted` (the run's update
// never committed: update_left_uncommitted, before roll_back_update rolled
// it back or set its journal aside) the marker is removed and nothing
// moves; returns 0, as when there is no marker.
// Failures are fatal ("cannot move `%s' to `%s'\n"), the marker staying.
int finish_moves(bool update_uncommitted);
// Finishes the generation swap that filesbbs.swp records, from any state
// that a dead run (or a power cut) left: every pair whose work file is
// still there is swapped as the marker's plan says (swap.cpp), the
// directory is committed, the marker removed, and "finished replacing the
// database files for an interrupted run of %s\n" printed (with "an unknown
// program" for a marker that names none). Returns 1 after that, 0 when
// there was no swap to finish. Failures are fatal with the swap's messages.
int finish_swap();

// ---- In-place updates (NIDREL, GORVA) -----------------------------------------

// Starts the update of `program` over the open filesbbs.dat (filesbbs_fh)
// and filesbbs.ndx (filesbbs_ndx): their lengths now are the start
// lengths; the journal is created with them (forced to the device; a
// journal that cannot be written is fatal, "cannot write `%s'\n", before
// anything has changed), and from here every write to either handle is
// watched: one below a start length is journaled and held in memory (the
// handle's reads see it) until the journal is forced. An entry that cannot
// be written refuses its write, which the writer then reports as fatal, so
// nothing changes unrecorded.
// Requires: both files open, no update running.
void begin_update(const char *program);
// True between begin_update and commit_update.
bool update_running();
// Ends the update after the caller has flushed filesbbs.ndx: forces the
// journal, writes what was held, forces both files to the storage device,
// removes the journal and commits the directory; the writes are no longer
// watched. Failures are fatal ("cannot flush `%s'\n", "cannot write
// `%s'\n", "cannot delete `%s'\n"), leaving the journal for the next run
// to roll back.
void commit_update();
// The held bytes (both files together) beyond which a running update
// forces its journal and writes them: 8 MiB; a negative value restores
// that. For tests of the limit.
void set_journal_hold_limit(int64_t bytes);

// ---- Moves after an update's commit (GORVA) -------------------------------------

// What a move is for; the marker and the run log name it (placed,
// replaced, done, bad).
enum class MoveKind { placed, replaced, done, bad };

// Adds to the plan the move of the file `from` to `to` (DOS or host paths,
// both resolved to host paths now; `to` should not exist). A `bad` move
// first writes `reason` (tabs and line ends made blanks) as the one line
// of the file `why`. A path that cannot be resolved is fatal ("cannot move
// `%s'").
void plan_move(MoveKind kind, const char *from, const char *to, const char *why = nullptr,
               const char *reason = nullptr);
// True when a planned move takes the file `path` away, or puts one there
// (its .why file included).
bool move_planned_from(const char *path);
bool move_planned_to(const char *path);
// Writes the plan to filesbbs.mov (through filesbbs.mo$, forced, with its
// directory), to be called before the update's commit; nothing when no
// move is planned. Failures are fatal ("cannot write `%s'\n").
void write_moves_marker(const char *program);
// After the commit: makes every planned move (a rename; a copy that is on
// the device before the source goes, where the two lie on different file
// systems), each logged as its kind with `from`, `to` (and `reason`),
// forces the directories and removes the marker; the plan is then empty.
// Failures are fatal ("cannot move `%s' to `%s'\n"): the marker stays, and
// the next tool finishes the moves.
void carry_out_moves();

// ---- Generation swap (DASKO, MIRVANE) ------------------------------------------

// After the work files filesbbs.da$, .ad$, .nd$ are complete and closed:
// checks the lock (check_database_lock), forces them and their directory
// to the storage device, records the swap in filesbbs.swp with the backups
// to delete and the current files to keep (forced too), deletes those
// backups, keeps each current file as its backup under a second name (a
// hard link; a rename where the file system has none), commits the
// directory, renames each work file over its current name (a missing
// current file is passed over), commits the directory and removes the
// record. Failures are fatal: "cannot flush `%s'\n", "cannot delete
// `%s'\n", "cannot rename `%s' to `%s'\n"; one before the record is written
// (a read-only backup included) leaves the database whole and nothing to
// finish.
void replace_database_files(const char *program);
