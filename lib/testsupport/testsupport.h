// Test support: what only the tests (and the fuzz targets, which are test
// programs too) need beside the board builder of lib/boardgen. Temporary
// directories and scoped environment changes, runs of a built tool as a
// whole program, runs that die at a chosen write or sync (fork and _exit),
// runs recorded below the DOS seam and the states a power loss may leave,
// the structure checks of a whole database, a small live board for runs of
// every tool, archives to read, and the pieces of test boards that several
// test folders share.
//
// Conventions as in boardgen.h: every path is a HOST path; writers and
// checks return true on success. Linked by tests only, never by a tool,
// mkboard or a benchmark, so that process control stays out of those.
// GoogleTest checks built on these are in sweep_test_util.h.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "boardgen.h"
#include "dos_env.h"

namespace testsupport {

// ---- Temporary directories ----------------------------------------------------

// A directory for temporary boards in which a sync costs nothing: /dev/shm
// (memory) where the system has it, else the temporary directory. For
// tests that sync thousands of times without testing the device, such as
// crash sweeps (a process that dies leaves its writes to the system all the
// same).
std::string sync_free_temp_dir();

// ---- Sweeps ---------------------------------------------------------------------

// How many trials a seeded sweep runs: `fast` in make test, `long` when
// QAVO_LONG_SWEEPS is set (make sweep runs every test whose name holds
// "Sweep" so).
int sweep_trials(int fast, int long_run);

// ---- Environment ------------------------------------------------------------

// Sets (value not null) or removes (null) an environment variable of this
// process for the guard's lifetime, then restores what was there.
struct ScopedEnv {
  ScopedEnv(const char *name, const char *value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

  std::string name;
  bool had_value = false;
  std::string old_value;
};

// Changes the current directory for the guard's lifetime.
struct ScopedCwd {
  explicit ScopedCwd(const std::string &dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd &) = delete;
  ScopedCwd &operator=(const ScopedCwd &) = delete;

  std::string old_dir;
};

// ---- Running a built tool ---------------------------------------------------

struct ToolResult {
  std::string out;   // standard output, as written
  std::string err;   // standard error
  int status = -1;   // exit status (128 + signal when killed by one)
};
// Path of a built tool: $QAVO_BINARY_DIR/tools/<name>/<name>.
std::string tool_path(const std::string &name);
// Runs the program through the shell with the arguments (each quoted),
// `stdin_text` on standard input, in `cwd` (host; empty = the current
// directory), with the extra environment variables set for the child only;
// an entry whose name begins with '-' ({"-QAVO", ""}) removes that variable
// from the child's environment instead. QAVO_CONF is set to nothing unless
// `env` sets it, so that no run reads the machine's /etc/qavo/qavo.conf.
ToolResult run_tool(const std::string &path, const std::vector<std::string> &args,
                    const std::string &stdin_text = "", const std::string &cwd = "",
                    const std::vector<std::pair<std::string, std::string>> &env = {});

// ---- Checking a database ----------------------------------------------------

// The structure check of the database in `dir` (host): every record of
// filesbbs.dat lies whole in the file; filesbbs.ndx passes cbcheck and its
// leaf walk; its (key, item) pairs are exactly the names and positions of
// the live file records; every link leads to a record; every filesbbs.adx
// entry starts at a record of its area and an insertion record is a
// record; and the board's record walk (each area's block from its first
// record, and the chains that hang off the block's records, none coming
// back) reaches only records of the area, none twice, and every live
// record. False with the first fault in *why.
bool check_database(const std::string &dir, std::string *why);
// The live entries of a filesbbs.dat, one text each: "area name" for a file
// record, "area :description" for any other record (the end record and
// deleted records left out), so that a replaced description still counts as
// the same file.
std::multiset<std::string> live_entries(const std::string &dat_path);

// The bytes of the three files of one database generation.
struct Generation {
  std::string dat, adx, ndx;
  bool operator==(const Generation &o) const {
    return dat == o.dat && adx == o.adx && ndx == o.ndx;
  }
};
// The current generation in `dir` (host): filesbbs.dat, .adx and .ndx.
Generation read_generation(const std::string &dir);
// The backups in `dir`: filesbbs.old, .oax and .onx (a missing one empty).
Generation read_backups(const std::string &dir);
// Writes `g` as the backups in `dir`; false when a file cannot be written.
bool write_backups(const std::string &dir, const Generation &g);
// What a run that died during a generation swap may leave in `dir`:
// without the marker filesbbs.swp, one whole generation, `old_gen` or
// `new_gen`, under the current names; with it, every pair either not
// swapped yet (its work file is `new_gen`'s, the current file or already
// the backup `old_gen`'s) or swapped (the current file is `new_gen`'s).
// False with the first fault in *why.
bool swap_state_sound(const std::string &dir, const Generation &old_gen, const Generation &new_gen,
                      std::string *why);

// The first way in which the database in `dir` (host) is not one that the
// converter or the re-indexer builds, or "" when it is one: every record of
// filesbbs.dat whole, live, with link 0 and every field the format fixes
// valid (record_valid: reserved bytes zero, a name that fits the kind,
// texts without a zero byte, ...), the end record last; the areas
// of filesbbs.adx ascending, each block starting where the one before ends
// and holding only its area's records, the blocks together holding every
// record; filesbbs.ndx a sound tree (cbcheck) holding exactly one key per
// file record. Sets up and ends the B-tree library itself unless it is
// already initialised.
std::string rebuilt_database_problem(const std::string &dir);

// ---- Runs that die -------------------------------------------------------------

// A run that is ended (_exit, no clean-up of any kind) at its n-th write
// (write, positional write or truncation), its n-th sync, or its n-th
// rename, delete or hard link.
enum class CrashAt { write, sync, rename };
constexpr int kCrashedStatus = 86;
// "write 12", "sync 3", "rename 2": a crash point for a test's trace.
std::string crash_point(CrashAt at, int n);
class CrashingEnv : public DosEnvWrapper {
 public:
  CrashingEnv(CrashAt at, int n) : at_(at), n_(n) {}
  ssize_t write(int fd, const void *b, size_t n) override;
  ssize_t pwrite(int fd, const void *b, size_t n, int64_t o) override;
  int ftruncate(int fd, int64_t n) override;
  int fsync(int fd) override;
  int rename(const char *from, const char *to) override;
  int unlink(const char *path) override;
  int link(const char *from, const char *to) override;

 private:
  void count(CrashAt op);
  CrashAt at_;
  int n_, seen_ = 0;
};
// The exit status of `body` run in a forked child that ends with _exit(0)
// when `body` returns (-1 when the child did not exit). With `quiet` its
// standard output and error go to /dev/null.
int status_in_child(const std::function<void()> &body, bool quiet = false);
// The exit status of `run` (a tool's main) in a forked child, its output
// thrown away, with the nth write of the DOS layer and every later one
// failing (EIO): 3 after the fatal path; when `run` comes back, 42 if a
// fault was delivered and 43 if the run never reached the nth write.
int status_with_write_fault(int nth, const std::function<void()> &run);
// Runs `body` in a forked child as a tool runs: in `cwd`, with the
// environment variables set (a name beginning with '-' removes that
// variable), `stdin_text` on standard input, standard output and error
// appended to `log` (host path). Returns the child's exit status: what
// `body` returned, or 3 after a fatal end.
int run_as_tool(const std::string &cwd, const std::vector<std::pair<std::string, std::string>> &env,
                const std::string &stdin_text, const std::string &log,
                const std::function<int()> &body);
// run_as_tool of `run` with a CrashingEnv(at, n) installed: its status, or
// kCrashedStatus when the crash came.
int run_crashing(CrashAt at, int n, const std::string &cwd,
                 const std::vector<std::pair<std::string, std::string>> &env,
                 const std::string &stdin_text, const std::string &log,
                 const std::function<int()> &run);

// A crash sweep: for each kind of call (writes, syncs, then renames and
// deletes) and n = 1, 2, ... until a run completes, copies the board at `board` (host) into a
// fresh temporary directory, runs `run` there with run_crashing (crash at
// the n-th call of the kind) and calls `visit` with the copy's path, the
// kind, n and the child's status; the copy goes afterwards. A run that
// completes is visited too, and ends the sweep of its kind. Returns how
// many runs crashed, for each kind in that order.
struct CrashCounts {
  int writes = 0, syncs = 0, renames = 0;
};
CrashCounts crash_sweep(const std::string &board,
                        const std::vector<std::pair<std::string, std::string>> &env,
                        const std::string &stdin_text, const std::function<int()> &run,
                        const std::function<void(const std::string &root, CrashAt at, int n,
                                                 int status)> &visit);
// Copies the directory tree at `from` to `to` (host paths; `to` is made),
// the files with their modification times.
bool copy_tree(const std::string &from, const std::string &to);

// ---- Archives -------------------------------------------------------------------

// True when write_archive can write (the build found libarchive).
bool archives_writable();
enum class ArchiveFormat { zip, seven_zip };
// Writes an archive at `path` (host) holding the members (name, bytes), in
// the order given, compressed as the format does by default; false when it
// cannot.
bool write_archive(const std::string &path, ArchiveFormat format,
                   const std::vector<std::pair<std::string, std::string>> &members);

// ---- Power loss ------------------------------------------------------------------

// One call of a run that changes what the file system holds, as the
// recording layer below the DOS seam saw it: files are told apart by
// inode, names by their path below the board's root.
struct FsOp {
  enum Kind : uint8_t { create, write, truncate, sync_file, sync_dir, rename, unlink, link };
  Kind kind;
  uint64_t inode = 0;  // create, write, truncate, sync_file, link
  std::string path;    // create, rename (from), unlink, link (the new name);
                       // sync_dir: the directory
  std::string to;      // rename
  int64_t offset = 0;  // write; truncate: the new length
  std::string bytes;   // write
};
// A recorded run: the files below the root before it (path: inode, bytes)
// and its calls in order.
struct FsLog {
  std::map<std::string, std::pair<uint64_t, std::string>> initial;
  std::vector<FsOp> ops;
};
// Runs `run` with run_as_tool (in `root`, with `env` and `stdin_text`, its
// output appended to `output`), with a layer below the
// DOS seam that logs every create, write, truncation, rename, delete, hard
// link and sync below `root` with the bytes written. The child's exit
// status (-1 when the log cannot be read back); *log holds the run.
int run_recorded(const std::string &root,
                 const std::vector<std::pair<std::string, std::string>> &env,
                 const std::string &stdin_text, const std::string &output,
                 const std::function<int()> &run, FsLog *log);
// The files below the root (path: inode, bytes; names of one inode are
// hard links of one file) that a power loss after the first
// `point` calls of the log may leave, under the POSIX model: what a file's
// last sync made durable stays, and so does a name change that a sync of
// its directory followed; of the rest, `variant` 0 keeps everything (what
// a kill leaves), 1 nothing, an odd one each write, truncation and name
// change at random, an even one each 512-byte sector of the writes at
// random (seeded by `seed`, the point and the variant).
struct FsFile {
  uint64_t inode;
  std::string bytes;
};
using FsTree = std::map<std::string, FsFile>;
FsTree power_loss_state(const FsLog &log, size_t point, int variant, uint32_t seed);
// Makes `to` a copy of `templ` (the root as it was before the run, times
// kept) that holds `state`, the names of one inode as hard links.
bool write_power_loss_state(const std::string &templ, const FsLog &log, const FsTree &state,
                            const std::string &to);

// ---- A small live board ---------------------------------------------------------

// A board under `root` (host, drive C:) for runs of every tool on one
// database: C:\BBS with BOARD.PRM, SYSFILE.DAT, number.fdx, TIC.CFG (inbound
// C:\IN) and EMPTY.CFG (the same areas, inbound C:\EMPTY, which holds no
// control file); areas 1 (tag ONE, C:\FILES\ONE\) and 2 (tag TWO,
// C:\FILES\TWO\) with their files and FILES.BBS listings and a database
// of them; C:\IN with the TIC files of `tic_files` new files, spread over
// both areas, and one more for A3.ZIP, which area 1 holds already;
// C:\UP\HATCH.ZIP and C:\BIN\hatch.exe, a stand-in that ends with status
// 0. Answers for MIRVANE's dialogue are kLiveBoardAnswers.
bool write_live_board(const std::string &root, int tic_files = 4);
// The environment the tools need on that board, as run_tool takes it.
std::vector<std::pair<std::string, std::string>> live_board_env(const std::string &root);
// Runs the built `tool` in `root` with live_board_env and then `extra`
// (which may override it).
ToolResult run_live_tool(const std::string &tool, const std::string &root,
                         const std::vector<std::string> &args, const std::string &stdin_text = "",
                         const std::vector<std::pair<std::string, std::string>> &extra = {});
// Continue, no orphans, no counters, no uploader text, options correct.
constexpr const char *kLiveBoardAnswers = "y\nn\nn\n\ny\n";

// ---- Pieces of test boards ------------------------------------------------------

// A position as the tools print it ("%lX").
std::string hex(int32_t position);

// An area of SYSFILE.DAT with the fields most tests set, the others as
// boardgen::Area has them.
boardgen::Area make_area(uint16_t number, const std::string &name, const std::string &downpath,
                         uint8_t privilege = 0, uint32_t keys = 0);

// A board of one area in `dir` (drive C:, host): BOARD.PRM, SYSFILE.DAT
// and number.fdx of area 1 Uploads (C:\FILES\), and a database of its one
// comment record; a test adds tic.cfg and the files.
bool write_uploads_board(const std::string &dir);

// The three areas of the cataloguing tests (echo library, NIDREL, GORVA):
// area 1 Nodelists (C:\FILES\NODES\) and area 2 (`second_name` in
// `second_dir`) are known to number.fdx, area 7 Hidden (C:\FILES\SEVEN\) is
// not, so a record filed there gets the default privilege 16 and keys 0,
// never the 99 and FFFFh of its SYSFILE.DAT record.
std::vector<boardgen::Area> catalogue_areas(const std::string &second_name,
                                            const std::string &second_dir);

}  // namespace testsupport
