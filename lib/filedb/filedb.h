// File-database library: support routines, the board's configuration and
// area table, and the records of filesbbs.dat.
//
// Conventions:
// - Record routines return 0 for success and -1 where a caller is told of a
//   condition (end of file, unreadable chain); every other failure of the
//   database is fatal: message on standard output, the standard error report
//   on standard error where a system call failed, "abnormal program
//   termination" on standard error and exit status 3 (abnormal_end).
// - Preconditions are checked with FILEDB_ASSERT, which prints
//   "Assertion failed: %s, file %s, line %d\n" (source name sub2) and ends
//   the same way.
// - Every allocation goes through checked_malloc (null answered with
//   out_of_memory), every release through checked_free.
// - Handles are DOS-layer handles (lib/dos); 0 means "not open".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "cbtree.h"

// ---- Fatal-error convention and error report --------------------------------

// Flushes standard output and the other stdio streams, prints "abnormal
// program termination" on standard error and exits with status 3. Nothing
// is written back: index blocks still in the buffer pool are lost. The run
// log's summary line (run_log.h) is written first.
[[noreturn]] void abnormal_end();
// Ends the run at once with `status` as abnormal_end does, but without
// the termination line: for an end that is no failure of the run's own
// (the board's lock stayed busy). The run log's summary line is written.
[[noreturn]] void end_run(int status);
// The standard error report: "name: system text" (text of errno) on standard
// error, or the text alone when name is null or empty; errno 0 (a read that
// met the end of its file) gives "unexpected end of file". Standard output
// is flushed first so that the console keeps the order a DOS console shows.
void error_report(const char *name);
// printf-style message on standard output, then abnormal_end(). The
// message (and the texts of the reports below) is the run log's reason.
[[noreturn]] void fatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// error_report(name), then abnormal_end().
[[noreturn]] void fatal_errno(const char *name);
// "<action> `<name>'\n" on standard output ("cannot flush `C:\Bbs\X'"),
// then fatal_errno(nullptr); errno is kept across the message, so the
// report gives the failure of the call that the action names.
[[noreturn]] void fatal_file_error(const char *action, const char *name);
// fatal_file_error("couldn't open", name).
[[noreturn]] void fatal_open_error(const char *name);
// For a failure that no system call lies behind: `text` on standard error
// in the standard error report's place ("end of input at the question"),
// then abnormal_end().
[[noreturn]] void fatal_report(const char *text);
// The assertion report; see FILEDB_ASSERT.
[[noreturn]] void assert_failed(const char *condition, const char *source, int line);
#define FILEDB_ASSERT(cond) \
  ((cond) ? (void)0 : assert_failed(#cond, "sub2", __LINE__))

// ---- Command lines -------------------------------------------------------------
//
// The exit statuses are those of exit_status.h.

// True for an argument that asks for the usage text: one that begins with
// "?", "--help", or a switch of the letter h or the character ? ("-h",
// "/H", "/?", with anything behind it, as the tools' switches take).
bool asks_for_help(const char *arg);
// True when the first argument is "--version".
bool asks_for_version(int argc, const char *const argv[]);
// The tools' version (the project's, "1.0.0").
const char *tools_version();
// The version line on standard output: "gorva (Qavo file-database tools)
// 1.0.0\n", with the program's name in lower case as it is called.
void print_version(const char *program);
// printf-style line on standard error naming what is wrong with the
// command line ("unknown switch `/x'"); the tool then shows its usage text
// and ends with EXIT_USAGE.
void report_bad_usage(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- Support routines -------------------------------------------------------

// Prints "\ninsufficient memory available\n" on standard output, then
// abnormal_end().
[[noreturn]] void out_of_memory();
// In place: each run of ASCII letters and digits begins upper case and goes
// on in lower case. Requires: value != NULL.
void capitalize_words(char *value);
// In place: removes trailing blanks, tabs, newlines and ^Z; the first
// character is never removed. Requires: strn != NULL.
void strip_trailing(char *strn);
// In place: cuts the text at its first blank and upper-cases the rest
// (a-z, then the country map for 80h-FFh). Returns 0.
int country_upcase(char *text);
// Heap check, allocation (null when there is no room; never stops on that),
// heap check. A damaged heap is fatal with the message of its check.
void *checked_malloc(uint16_t size);
// Heap check, release (a null block is reported and ignored), heap check.
void checked_free(void *block);
// Prints one line for a damaged heap; never stops.
void heap_check();
// Where the heap status comes from (dos_heap_check; values DOS_HEAP_*).
// Tests point it elsewhere to see the damaged-heap paths.
extern int (*heap_status_check)();

// One system call each; -1 (32-bit -1 for hseek/htell) on failure with
// errno left for error_report. hopen opens an existing file with the access
// mode in the low byte of flags (0 read, 1 write, 2 both), sharing deny-none.
int hopen(const char *path, int flags);
int hclose(int fh);
int hread(int fh, void *buf, uint16_t count);
int hwrite(int fh, const void *buf, uint16_t count);
int32_t hseek(int fh, int32_t offset, int origin);
int32_t htell(int fh);

// ---- Board configuration and area table -------------------------------------
//
// Parameter file (read only; only these fields are used):
//   offset width  meaning
//   0      1      format version, must be 18
//   548    2      signed offset of the system path in the string area; below 1:
//                 the file gives none
//   796    ..     string area; the system path is the zero-terminated text at
//                 796 + offset
// A file too short for the offset word, or whose string does not end inside
// the file, gives none as well: system_path is then the parameter file's
// directory (empty when its name has no directory).
//
// SYSFILE.DAT (read only): records back to back, no header. Fixed part of
// 126 bytes, then the variable part up to the record length:
//   offset width  meaning
//   32     2      area number (unsigned)
//   36     2      total record length, fixed part included (126: no variable part)
//   38     1      the area's privilege level
//   54     4      the area's access keys (32-bit mask)
//   82     1      length of string 1 of the variable part (the area's name)
//   83     1      length of string 2
//   84     1      length of string 3, the download directory (downpath)
// The variable part starts with the three strings, unterminated, back to
// back; downpath begins at (byte 82 + byte 83). All other bytes are unused.
// A walk ends at a record cut short by the end of the file or one whose
// length is below 126; a record whose strings do not fit it has no downpath.
//
// filesbbs.adx: numb_idx records of 18 bytes, no header:
//   offset width  field       meaning
//   0      2      area        area number
//   2      1      privilege   the area's privilege (from SYSFILE.DAT)
//   3      1      -           zero
//   4      4      keys        the area's access keys (from SYSFILE.DAT)
//   8      4      first       position of the area's first record in filesbbs.dat
//   12     4      insert_rec  position of the insertion record (flag 02h)
//   16     2      flags       01h: an "@" comment (privilege at least 176 for new
//                             records unless 02h is set too); 02h: insert_rec valid
// The file is read in one piece: at most 3640 records (65535 bytes).
constexpr int PRM_VERSION = 18;
constexpr int PRM_VERSION_AT = 0;
constexpr int PRM_OFFSET_AT = 548;
constexpr int PRM_STRINGS_AT = 796;

constexpr int SYSTEM_PATH_MAX = 260;
// The board's system directory: empty or (normally) ending with a backslash.
extern char system_path[SYSTEM_PATH_MAX + 1];

// The parameter file that the QAVO value names: the value, with ".prm"
// appended when it holds no ".".
std::string prm_file_name(const char *qavo);
// The system path that the parameter file `name`, whose first `size` bytes
// are `prm`, gives: its stored string, else the file's directory (empty
// when the name has none). false when it is not a version 18 file.
bool prm_system_path(const char *name, const uint8_t *prm, size_t size, std::string *path);
// Sets system_path from the parameter file named by the setting QAVO
// (dos_setting; ".prm" appended when the name holds no "."), or from the
// current directory without QAVO. A parameter file that is not there is
// said ("unable to locate %s\n"), with the host path it was looked for at
// ("host path tried: %s\n", dos_tried_host_path) when that is another text.
// A parameter file of another version is fatal.
void find_system_path();
// Trailing white space removed, a backslash appended unless the text is
// empty or ends with \ or /, capitalize_words. Requires: path != NULL and
// room for one more character.
char *add_slash(char *path);
// Trailing white space removed, one trailing \ or / removed unless it is the
// first character or follows ':', capitalize_words. Requires: path != NULL.
char *strip_slash(char *path);
// The number of the first area of SYSFILE.DAT whose downpath names the
// directory (ASCII case and one trailing separator ignored), or -1 after
// "get area number for %s not found\n". Opens SYSFILE.DAT into sysfile_fh
// when it is not open; failing to open or rewind it is fatal. Its download
// directories are read on the first call and again only when the file may
// have changed since (another handle, size, time or file).
// Requires: path != NULL, *path != '\0'.
int get_area_number(const char *path);

// SYSFILE.DAT record: 126-byte fixed part, then the variable part.
constexpr int SYSFILE_FIXED = 126;
constexpr int SYSFILE_AREA = 32;        // u16 area number
constexpr int SYSFILE_LENGTH = 36;      // u16 total record length
constexpr int SYSFILE_PRIVILEGE = 38;   // u8
constexpr int SYSFILE_KEYS = 54;        // u32 access keys
constexpr int SYSFILE_NAME_LEN = 82;    // u8
constexpr int SYSFILE_SECOND_LEN = 83;  // u8
constexpr int SYSFILE_DOWNPATH_LEN = 84;// u8

// The SYSFILE.DAT handle shared by get_area_number and the database set
// (0 = not open yet).
extern int sysfile_fh;

// One 18-byte record of filesbbs.adx and one entry of the area table.
constexpr int NUMB_IDX_SIZE = 18;
constexpr int NUMB_AREA = 0;
constexpr int NUMB_PRIVILEGE = 2;
constexpr int NUMB_KEYS = 4;
constexpr int NUMB_FIRST = 8;
constexpr int NUMB_INSERT_REC = 12;
constexpr int NUMB_FLAGS = 16;
constexpr uint16_t NUMB_HAS_AT_COMMENT = 0x01;
constexpr uint16_t NUMB_HAS_INSERT_REC = 0x02;
struct numb_idx {
  uint16_t area;
  uint8_t privilege;
  uint32_t keys;
  int32_t first;
  int32_t insert_rec;
  uint16_t flags;
};
void numb_idx_decode(const uint8_t bytes[NUMB_IDX_SIZE], numb_idx *entry);
void numb_idx_encode(const numb_idx *entry, uint8_t bytes[NUMB_IDX_SIZE]);

// Loads filesbbs.adx once; returns the number of areas (0 after "unable to
// locate %s\n", "unable to open `%s'\n" or "unable to read `%s'\n"; a
// failed load keeps no table) and the table in *table (when not null):
// ascending area numbers, closed by an entry of area FFFFh, so that area
// FFFFh is never found.
int load_area_index(numb_idx **table);
// The table entry of the area (loading the table on first use), or nullptr.
numb_idx *find_area(uint16_t area);
// Forgets the loaded table; the next load_area_index reads the file again
// (NIDREL before each catalogue step, since DASKO may have rebuilt the
// index meanwhile; tests, which build many boards in one process).
void release_area_table();

// ---- Records of filesbbs.dat -------------------------------------------------
//
// A record: the 64-byte afile, then descr, altpath and upld, each exactly as
// long as its length field, unterminated (length 0: absent). The next record
// follows directly. Records are addressed by byte position (32-bit).
//
// afile (little-endian):
//   offset width  field           meaning
//   0      2      area            area number (FFFEh: the end record)
//   2      13     name            upper case, at most 12 characters, zero-terminated
//   15     1      privilege       raised to at least 176 in an "@" area
//   16     4      size            file size (signed)
//   20     2      date            packed: day + 32 * month + 512 * (year - 1980)
//   22     2      time            packed: seconds / 2 + 32 * minute + 2048 * hour
//   24     2      flags           AF_* bits in the low byte, high byte zero
//   26     4      keys            the area's access keys
//   30     2      upload date     packed
//   32     2      upload time     packed
//   34     2      download count  signed
//   36     2      descr length    0 .. 65533 (room for two zero bytes in memory)
//   38     1      altpath length  0 .. 255
//   39     1      upld length     0 .. 255
//   40     4      link            next added record of the area; 0 ends the chain
//   44     20     -               unused, zero
//
// Chains: an area's records are a block (consecutive records of the area
// from numb_idx.first) and a chain of later additions. The chain starts at
// the area's first record, or at insert_rec when numb_idx flag 02h is set;
// add_record links each new record (at the end of the file) behind the last
// record of the chain, or directly behind insert_rec. Position 0 is never a
// link target. A chain that revisits a position cannot be walked
// (get_last_link returns -1).
//
// Index files: filesbbs.ndx, key the name as stored (1..12 bytes, no
// terminator), item the record's position, one key per record with flag
// 01h; number.fdx (the board's), key the area number as "%05d", item the
// position of the area's SYSFILE.DAT record.
constexpr int AF_AREA = 0;
constexpr int AF_NAME = 2;
constexpr int AF_PRIVILEGE = 15;
constexpr int AF_SIZE = 16;
constexpr int AF_DATE = 20;
constexpr int AF_TIME = 22;
constexpr int AF_FLAGS = 24;
constexpr int AF_KEYS = 26;
constexpr int AF_UPLOAD_DATE = 30;
constexpr int AF_UPLOAD_TIME = 32;
constexpr int AF_DOWNLOADS = 34;
constexpr int AF_DESCR_LEN = 36;
constexpr int AF_ALTPATH_LEN = 38;
constexpr int AF_UPLD_LEN = 39;
constexpr int AF_LINK = 40;
constexpr int AF_UNUSED = 44;
constexpr int AF_NAME_MAX = 12;
constexpr int AF_DESCR_MAX = 0xFFFF - 2;
constexpr int AF_TEXT8_MAX = 255;
constexpr uint8_t AT_COMMENT_PRIVILEGE = 176;
constexpr uint8_t END_RECORD_PRIVILEGE = 224;

constexpr int AFILE_SIZE = 64;
constexpr uint16_t AF_FILE = 0x01;
constexpr uint16_t AF_COMMENT = 0x02;
constexpr uint16_t AF_ORPHAN = 0x08;
constexpr uint16_t AF_MISSING = 0x10;
constexpr uint16_t AF_WILDCARD = 0x20;
constexpr uint16_t AF_EXPANDED = 0x40;
constexpr uint16_t AF_DELETED = 0x80;
constexpr uint16_t AF_UNUSED_FLAG = 0x04;  // never set in a stored record
constexpr uint16_t END_RECORD_AREA = 0xFFFE;

// The fixed 64-byte part of a record, decoded. Encoding a decoded record
// gives back the same 64 bytes (name tail and unused bytes are kept), except
// that byte 14, the name's last byte, is always decoded as zero, so that the
// name is a C string even in a damaged record. A record changed in place in
// filesbbs.dat is therefore patched in its stored bytes, not re-encoded.
struct Afile {
  uint16_t area;
  char name[13];          // zero-terminated, at most 12 characters
  uint8_t privilege;
  int32_t size;
  uint16_t date;
  uint16_t time;
  uint16_t flags;
  uint32_t keys;
  uint16_t upload_date;
  uint16_t upload_time;
  int16_t download_count;
  uint16_t descr_len;
  uint8_t altpath_len;
  uint8_t upld_len;
  int32_t link;
  uint8_t unused[20];
};
void afile_decode(const uint8_t bytes[AFILE_SIZE], Afile *a);
void afile_encode(const Afile *a, uint8_t bytes[AFILE_SIZE]);
// The 64 bytes of the end record that closes a rebuilt filesbbs.dat: area
// FFFEh, privilege 224, flag deleted, every other byte zero.
void end_record_encode(uint8_t bytes[AFILE_SIZE]);
// True when the 64 bytes can be the afile of a stored record: the flags'
// high byte zero, bit 04h clear and a kind named (file 01h, comment 02h,
// star name 20h or deleted 80h), a zero among the 13 bytes of the name, a
// description length of at most 65533. Damage that shifts a reader off the
// records' starts (or zero bytes where records should be) shows up here.
bool afile_plausible(const uint8_t raw[AFILE_SIZE]);
// Bytes the record of these 64 bytes takes in filesbbs.dat, texts included.
int32_t stored_record_size(const uint8_t raw[AFILE_SIZE]);
// Positions in filesbbs.dat are signed 32-bit: a record of `size` bytes at
// `position` that would end past 2^31 - 1 stops the run before any byte of
// it is written: "filesbbs.dat is full (2 GiB): run DASKO to compact it\n",
// status 3.
void check_room_for_record(int64_t position, int64_t size);
// The end of the open filesbbs.dat as far as a record position reaches:
// its length, or 2^31 - 1 for a longer file (whose bytes behind that no
// position can name). A failed seek is fatal ("seek end failed").
int32_t addressable_end(int fh);

// One record in memory. The texts belong to the entry (checked_malloc'd).
struct FileEntry {
  int datfh;        // the open filesbbs.dat; 0 = not open
  Afile *afile;     // required; owned by the caller
  char *descr;
  char *altpath;
  char *upld;
};

// The database set opened by open_database.
extern CbTree *number_fdx;     // number.fdx (the board's)
extern int filesbbs_fh;        // filesbbs.dat
extern CbTree *filesbbs_ndx;   // filesbbs.ndx

// system_path followed by the file name, passed through capitalize_words,
// then heap_check: the name of a database file as the tools open it.
std::string database_name(const char *file);

// cbinit(0, 0), then SYSFILE.DAT (hopen read-only, kept when already
// open), number.fdx (cbopen_readonly: its blocks are never written back),
// filesbbs.dat (read/write) and filesbbs.ndx, each
// system_path + name; any failure is fatal. open_database is both halves:
// the board's files (open_board_files) and the database's own
// (open_data_files), which a tool opens only while it holds the board's
// lock (safe_update.h) and NIDREL opens anew for each catalogue step.
void open_database();
void open_board_files();
void open_data_files();
// The closing sequence of the tools that update the database in place:
// cbflush filesbbs.ndx and, when that succeeded, the commit of a running
// update (safe_update.h); cbflush number.fdx, flush every output stream,
// close SYSFILE.DAT and filesbbs.dat, cbclose both trees, cbexit. Steps on
// data files that are not open are left out. Every step runs; each B-tree
// failure is shown with cbt_report. 0, or -1 when any tree step failed (the
// index on disk may then not match the data file, and a running update
// keeps its journal for the next run to roll back).
int close_database();
// The data files' part of it: cbflush filesbbs.ndx and the commit, close
// filesbbs.dat, cbclose filesbbs.ndx. 0 or -1 as close_database.
int close_data_files();
// Moves fh to `position` from the start; a position other than the one
// asked for (a negative one included) is fatal with the standard error
// report prefixed by `what`.
void seek_exact(int fh, int32_t position, const char *what);
// Reads exactly `count` bytes at the file position, or stops with the
// standard error report of `what` (a read cut short reports EIO).
void read_exact(int fh, void *buf, uint16_t count, const char *what);
// Writes exactly `count` bytes at the file position, or stops with the
// standard error report of `what` (fewer bytes stored report ENOSPC).
void write_exact(int fh, const void *buf, uint16_t count, const char *what);
// Reads the record at `position` into aaf (its old texts released first,
// the new ones with two zero bytes behind them); the file is left at the
// next record. 0, or -1 at the end of the file. A failed seek ("seek
// failed") or a record cut short ("data file read error") is fatal.
// Requires: aaf != NULL, aaf->afile != NULL, datfh != 0.
int read_record(int32_t position, FileEntry *aaf);
// A zero-filled text of `length` bytes and two more zero bytes
// (checked_malloc; out_of_memory when there is no room), for a text that
// read_record or a reader like it fills in; a length over 65533 cannot be
// such a text and is fatal ("data file read error").
char *new_record_text(uint16_t length);
// Follows the chain from `first` to its last record, whose afile is left in
// lastl; its position, or -1 when a record of the chain cannot be read
// whole (a plausible afile whose texts end inside the file) or the chain
// comes back to a position already visited.
// Requires: lastl != NULL, datfh != 0.
int32_t get_last_link(int32_t first, Afile *lastl, int datfh);
// Appends the record (afile filled by the caller; the link and the length
// fields are set here) at the end of filesbbs.dat, links it into its area's
// chain (the predecessor is written first, its stored 64 bytes unchanged but
// for the link) and enters a file record's name in filesbbs.ndx. A
// predecessor must be a whole record of the area: an insertion record that
// is none is passed over ("area %u - no insertion record at %lX - adding
// behind the chain\n") for the chain from `first`, and a chain with a record
// that is none (or a cycle) stops the run with "get_last_link() failed\n"
// before anything is written. Returns 0; every failure is fatal. An uploader
// name over 255 characters is cut to 255 in place; an alternate path over
// 255 or a description over 65533 characters, or a record that would end
// past 2^31 - 1 (check_room_for_record), is refused (fatal) before
// anything is written. Requires: aaf != NULL, aaf->afile != NULL.
int add_record(FileEntry *aaf);
// Releases descr, altpath and upld (those present) and sets them to none.
// Requires: aaf != NULL, aaf->afile != NULL.
void free_strings(FileEntry *aaf);

// Packed DOS date and time of the current local time (upload stamps).
void pack_date_time(uint16_t *date, uint16_t *time);

// The closing line of a run: "Processing took hh:mm:ss\n" (hours not cut
// at 99).
void print_elapsed(int32_t seconds);
