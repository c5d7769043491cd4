// Test-board builder: writes the board's own files (SYSFILE.DAT, the
// parameter file, number.fdx), download directories, FILES.BBS listings and
// raw database files from plain descriptions, reads the database files back
// for checks, and runs a built tool as a whole program. Whole boards from a
// description or a seed are in board_spec.h.
//
// Conventions:
// - Support code for tests, mkboard and benchmarks; it is not linked into
//   the four database tools. Every path given to these functions is a HOST path
//   (what std::filesystem understands); texts stored inside the files
//   (download directories, system path) are written as given.
// - Writers return true on success. Readers return what they could read and
//   set *ok (when given) to false on a malformed or unreadable file.
// - The formats written are those of lib/filedb/filedb.h (SYSFILE.DAT,
//   numb_idx, afile) and lib/cbtree/btree_format.h (index files).
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dos_env.h"
#include "filedb.h"

namespace boardgen {

// ---- Raw files --------------------------------------------------------------

// Whole file as bytes ("" when missing; *ok false then).
std::string read_file(const std::string &path, bool *ok = nullptr);
// Creates or truncates the file and writes the bytes as they are.
bool write_file(const std::string &path, const std::string &bytes);
// Creates the directory and its parents (true when it exists afterwards).
bool make_dir(const std::string &path);

// ---- SYSFILE.DAT ------------------------------------------------------------

// One file area of the board.
struct Area {
  uint16_t number = 0;
  std::string name;        // first string of the variable part
  std::string second;      // second string
  std::string downpath;    // third string: the download directory (DOS text)
  uint8_t privilege = 0;   // offset 38
  uint32_t keys = 0;       // offset 54
  // Record length 126: no variable part at all (the three length bytes
  // still give the strings' lengths, which readers must then ignore).
  bool fixed_only = false;
  bool in_number_fdx = true;  // false: leave the area out of number.fdx
  std::string extra;       // bytes behind the three strings (not used by tools)
  // Record length stored at offset 36; 0 = the true length. Only the stored
  // word changes: the bytes written are still the fixed part and the strings.
  uint16_t record_length = 0;
};

// The bytes of SYSFILE.DAT for the areas, in the given order; *offsets (when
// given) receives each record's position. Unused fixed-part bytes are zero.
std::string sysfile_bytes(const std::vector<Area> &areas, std::vector<int32_t> *offsets = nullptr);
// Writes SYSFILE.DAT at `path`; *offsets as above.
bool write_sysfile(const std::string &path, const std::vector<Area> &areas,
                   std::vector<int32_t> *offsets = nullptr);

// ---- Index files and number.fdx ---------------------------------------------

// One entry of an index file.
struct KeyItem {
  std::string key;
  int32_t item = 0;
  bool operator==(const KeyItem &o) const { return key == o.key && item == o.item; }
};


// Creates number.fdx at `path` with write_index: key "%05d" of each area
// with in_number_fdx, item its SYSFILE.DAT offset (offsets[i] for areas[i],
// as from sysfile_bytes).
bool write_number_fdx(const std::string &path, const std::vector<Area> &areas,
                      const std::vector<int32_t> &offsets);

// ---- Parameter file ---------------------------------------------------------

struct Prm {
  uint8_t version = 18;        // byte 0
  int16_t string_offset = 0;   // word at 548; below 1: the file gives none
  std::string system_path;     // zero-terminated at 796 + max(string_offset, 0)
  // Total file size; 0 = just long enough for the string and its zero.
  // Smaller values cut the file short (for damaged-file tests).
  size_t size = 0;
};
// Offsets: PRM_VERSION_AT, PRM_OFFSET_AT, PRM_STRINGS_AT (filedb.h).

std::string prm_bytes(const Prm &prm);
bool write_prm(const std::string &path, const Prm &prm);

// ---- Download directories and listings --------------------------------------

struct DiskFile {
  std::string name;        // host name as created (8.3 names are visible)
  int32_t size = 0;        // filled with 'x' bytes
  int64_t mtime = 0;       // seconds since the epoch; 0 = leave as created
};
// Host time (seconds since the epoch) of a local date and time.
int64_t local_time(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
// Packed DOS date and time of a local date and time (the afile forms).
uint16_t pack_date(int year, int month, int day);
uint16_t pack_time(int hour, int minute, int second);

// Creates `dir` (and parents) and the files in it.
bool make_files(const std::string &dir, const std::vector<DiskFile> &files);
// Writes a FILES.BBS listing: each line followed by CR LF. With `eof_mark`
// a ^Z (1Ah) ends the file.
bool write_listing(const std::string &path, const std::vector<std::string> &lines,
                   bool eof_mark = false);

// ---- Database files ---------------------------------------------------------

// filesbbs.adx from numb_idx entries (numb_idx_encode), in the given order.
bool write_area_index(const std::string &path, const std::vector<numb_idx> &entries);
// Every whole 18-byte entry of filesbbs.adx, in file order.
std::vector<numb_idx> read_area_index(const std::string &path, bool *ok = nullptr);

// One record of filesbbs.dat in memory.
struct Record {
  int32_t position = 0;    // set by the reader and by write_records
  Afile afile{};
  std::string descr, altpath, upld;
};
// A record with the given fields; everything else zero.
Record make_record(uint16_t area, const char *name, uint16_t flags, const std::string &descr = "",
                   int32_t link = 0);
// The end record that closes a newly built data file (area FFFEh, flags
// 80h, privilege E0h, all else zero).
Record end_record();
// The bytes of one record. Unless `keep_lengths`, the three length fields
// are set from the texts first (altpath and upld lengths take the low byte).
std::string record_bytes(const Record &r, bool keep_lengths = false);
// Writes the records back to back into a new file; *positions (when given)
// receives each record's position.
bool write_records(const std::string &path, const std::vector<Record> &records,
                   std::vector<int32_t> *positions = nullptr, bool keep_lengths = false);
// Every record of a filesbbs.dat from position 0 to the end, in file order
// (the end record included). A record cut short by the end of the file
// stops the walk and sets *ok to false.
std::vector<Record> read_records(const std::string &path, bool *ok = nullptr);
// The record at `position` (decoded as read_records does).
Record read_record_at(const std::string &path, int32_t position, bool *ok = nullptr);

// Creates an index file at `path` through the B-tree library (cbcreate with
// the default comparison and 512-byte blocks) holding the pairs, duplicate
// keys allowed; an empty list gives an empty tree (an empty filesbbs.ndx).
// Sets up and ends the library itself unless it is already initialised.
bool write_index(const std::string &path, const std::vector<KeyItem> &pairs);
// Walks the leaves of a closed (or flushed) index file from its first leaf
// along the right-sibling links and returns every (key, item) in tree order.
// A file that cannot be read, a bad block size or a link outside the file,
// a revisited leaf or an entry outside its block sets *ok to false.
std::vector<KeyItem> read_index(const std::string &path, bool *ok = nullptr);

// A freshly built database in `dir` (host) from records in file order, as
// the converter leaves one: filesbbs.dat with the end record appended,
// filesbbs.adx with each area's first record as its block start (areas in
// order of first appearance, no flags), filesbbs.ndx with the name of every
// file record. *positions (when given) receives each record's position.
bool write_database(const std::string &dir, std::vector<Record> records,
                    std::vector<int32_t> *positions = nullptr);

// The first way in which the database in `dir` (host) is not one that the
// converter or the re-indexer builds, or "" when it is one: every record of
// filesbbs.dat whole, live and with link 0, the end record last; the areas
// of filesbbs.adx ascending, each block starting where the one before ends
// and holding only its area's records, the blocks together holding every
// record; filesbbs.ndx a sound tree (cbcheck) holding exactly one key per
// file record. Sets up and ends the B-tree library itself unless it is
// already initialised.
std::string rebuilt_database_problem(const std::string &dir);

// ---- Temporary board directory ----------------------------------------------

// A fresh, empty directory under the system's temporary directory, removed
// with everything in it when the fixture goes.
struct TempBoard {
  TempBoard();
  // Under `parent` instead of the system's temporary directory.
  explicit TempBoard(const std::string &parent);
  ~TempBoard();
  TempBoard(const TempBoard &) = delete;
  TempBoard &operator=(const TempBoard &) = delete;

  std::string path;  // host path, no trailing separator
  // path + "/" + name (name may contain '/').
  std::string file(const std::string &name) const;
  // The host path followed by '/', usable as system_path.
  std::string system_dir() const { return path + "/"; }
};

// A directory for temporary boards in which a sync costs nothing: /dev/shm
// (memory) where the system has it, else the temporary directory. For
// tests that sync thousands of times without testing the device, such as
// crash sweeps (a process that dies leaves its writes to the system all the
// same).
std::string sync_free_temp_dir();

// A whole board in one call: SYSFILE.DAT and number.fdx in `dir` (host),
// each area's download directory left to the caller.
bool write_board(const std::string &dir, const std::vector<Area> &areas);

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
// The text in single quotes for /bin/sh.
std::string shell_quoted(const std::string &text);
// Path of a built tool: $QAVO_BINARY_DIR/tools/<name>/<name>.
std::string tool_path(const std::string &name);
// Runs the program through the shell with the arguments (each quoted),
// `stdin_text` on standard input, in `cwd` (host; empty = the current
// directory), with the extra environment variables set for the child only;
// an entry whose name begins with '-' ({"-QAVO", ""}) removes that variable
// from the child's environment instead.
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
// What a run that died during a generation swap may leave in `dir`:
// without the marker filesbbs.swp, one whole generation, `old_gen` or
// `new_gen`, under the current names; with it, every pair either not
// swapped yet (its work file is `new_gen`'s, the current file or already
// the backup `old_gen`'s) or swapped (the current file is `new_gen`'s).
// False with the first fault in *why.
bool swap_state_sound(const std::string &dir, const Generation &old_gen, const Generation &new_gen,
                      std::string *why);

// ---- Runs that die -------------------------------------------------------------

// A run that is ended (_exit, no clean-up of any kind) at its n-th write
// (write, positional write or truncation), its n-th sync, or its n-th
// rename or delete.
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

 private:
  void count(CrashAt op);
  CrashAt at_;
  int n_, seen_ = 0;
};
// The exit status of `body` run in a forked child that ends with _exit(0)
// when `body` returns (-1 when the child did not exit). With `quiet` its
// standard output and error go to /dev/null.
int status_in_child(const std::function<void()> &body, bool quiet = false);
// Runs `run` in a forked child: in `cwd`, with the environment variables
// set (a name beginning with '-' removes that variable), `stdin_text` on
// standard input, standard output and error appended to `log` (host path),
// and a CrashingEnv(at, n) installed. Returns the child's exit status:
// what `run` returned, 3 after a fatal end, or kCrashedStatus when the
// crash came.
int run_crashing(CrashAt at, int n, const std::string &cwd,
                 const std::vector<std::pair<std::string, std::string>> &env,
                 const std::string &stdin_text, const std::string &log,
                 const std::function<int()> &run);

// A crash sweep: for each kind of call (writes, syncs, then renames and
// deletes) and n = 1, 2,
// ... until a run completes, copies the board at `board` (host) into a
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

}  // namespace boardgen
