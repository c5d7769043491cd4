// DOS services layer: the one place where the tools meet the host system.
//
// The tools speak DOS: paths like C:\BBS\FILES\, 8.3 names compared without
// regard to case, find-first/find-next directory searches with packed dates,
// text files with CR LF line ends, single-key console answers and a child
// program started by name. This layer gives those services on a POSIX host.
// Nothing else in the project includes POSIX headers for files, directories,
// terminals or processes.
//
// Conventions:
// - Results: counts or handles (0 or more) on success, -1 on failure with
//   errno left set for the standard error report ("No such file or
//   directory" for a missing file). Seek/tell results are 32-bit positions.
// - Paths: `\` and `/` both separate; a drive letter maps to a host directory
//   through QAVO_DRIVES ("C=/srv/bbs/c;D=/mnt/cd"); an unmapped drive fails
//   with ENOENT (and one line on stderr the first time per drive and run).
//   A path without a drive is a host path. Every component is resolved
//   without regard to ASCII case; a new name is created in lower case.
// - Handles are host file descriptors; 0, 1 and 2 are always open, so a
//   database handle is never 0.
// - All host calls go through the replaceable DosEnv of dos_env.h, so tests
//   can wrap a call or inject faults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// ---- Files by handle ------------------------------------------------------

// Access modes of dos_open (the low byte of the C open flags).
constexpr int DOS_READ = 0;
constexpr int DOS_WRITE = 1;
constexpr int DOS_READWRITE = 2;

// Seek origins.
constexpr int DOS_SEEK_SET = 0;
constexpr int DOS_SEEK_CUR = 1;
constexpr int DOS_SEEK_END = 2;

// Opens an existing file with access mode DOS_READ, DOS_WRITE or
// DOS_READWRITE (sharing is deny-none; nothing to do on the host). A
// directory is refused with EISDIR, here and by dos_create and dos_fopen.
int dos_open(const char *path, int mode);
// Creates a file (or truncates an existing one, reusing its entry when a
// case-insensitive match exists), open for reading and writing.
int dos_create(const char *path);
// Opens a file for reading and writing, creating it empty when it does not
// exist; an existing file keeps its bytes (unlike dos_create). For a file
// that several processes open at once, such as a lock file.
int dos_open_or_create(const char *path);
int dos_close(int fh);
// Reads/writes at most `count` bytes; returns the count moved (0 at end of
// file for a read) or -1. Short counts are counts, not errors.
int32_t dos_read(int fh, void *buf, uint32_t count);
int32_t dos_write(int fh, const void *buf, uint32_t count);
// Returns the new position from the start, or -1.
int32_t dos_seek(int fh, int32_t offset, int origin);
int32_t dos_tell(int fh);
// Positional read and write at `offset` from the start: the file position
// does not move. Counts as dos_read and dos_write; short counts are counts.
int32_t dos_pread(int fh, void *buf, uint32_t count, int32_t offset);
int32_t dos_pwrite(int fh, const void *buf, uint32_t count, int32_t offset);
// For a host reader of files that may outgrow a DOS file (FDBTOOL): the
// same moves with 64-bit positions. dos_seek64 returns the new position
// from the start, or -1.
int64_t dos_seek64(int fh, int64_t offset, int origin);
int32_t dos_pread64(int fh, void *buf, uint32_t count, int64_t offset);
// Sets the file's length (cutting it, or growing it with zero bytes).
int dos_truncate(int fh, int32_t length);
// Forces the file's data to the storage device (not only the page cache).
int dos_commit(int fh);
// Forces the directory that holds `path` (the directory itself when the
// path names one) to the storage device, so that creates, deletes and
// renames in it survive a crash of the machine.
int dos_commit_dir(const char *path);

// Lock types of dos_lock (and of the seam's lock).
constexpr int DOS_UNLOCK = 0;
constexpr int DOS_LOCK_SHARED = 1;
constexpr int DOS_LOCK_EXCLUSIVE = 2;

// Advisory lock on the whole file (DOS_LOCK_SHARED, DOS_LOCK_EXCLUSIVE or
// DOS_UNLOCK). Never waits: -1 with EWOULDBLOCK while another
// open of the file holds a conflicting lock. The kernel releases it when the
// handle is closed or the process ends, however it ends.
int dos_lock(int fh, int type);

// A watch on the writes of one handle: called before every dos_write and
// dos_pwrite on it with the position and length about to be written; 0 lets
// the write go on, -1 (errno set) refuses it, and the write then fails with
// that errno having changed nothing. One watch per handle (nullptr removes
// it); dos_close removes it too. Writes made from inside a watch are not
// watched.
using DosWriteWatch = int (*)(int fh, int32_t offset, uint32_t count, void *context);
void dos_watch_writes(int fh, DosWriteWatch watch, void *context);

// The id of this process, as other processes see it.
int dos_process_id();

// What an open file was when its content was read: taken just before the
// reading, it tells later whether the content may have changed since, so
// that a table read from the file need not be read again.
struct DosFileVersion {
  uint64_t device = 0;         // which file
  uint64_t inode = 0;
  int64_t size = -1;
  int64_t mtime_ns = 0;        // modification time, ns since the epoch
  int64_t trusted_until = 0;   // host time (ns) until which the time proves the content
};
// Takes the version of the file open as `fh`; 0, or -1 with errno.
int dos_file_version(int fh, DosFileVersion *out);
// True when the file open as `fh` is still the one of `v`, with the same
// size and modification time, and that time still proves the content (a
// change within a timestamp tick of the reading may keep the time: then
// false, and the caller reads again).
bool dos_file_unchanged(int fh, const DosFileVersion *v);

// Deletes a file; a read-only file (no owner write permission, the DOS
// read-only attribute) is refused with EACCES, a directory with EISDIR.
int dos_delete(const char *path);
// Renames a file; as on DOS an existing target (other than the source
// itself, in another case) is refused, with EEXIST.
int dos_rename(const char *from, const char *to);
// 1 when the path names an existing file, else 0.
int dos_exists(const char *path);
// Size of the named file, or -1 (errno ENOENT when it does not exist,
// EOVERFLOW past 2^31 - 1 bytes).
int32_t dos_file_size(const char *path);
// The current directory, in DOS form (C:\BBS) when it lies under a mapped
// drive, otherwise as the host path. Returns 0, or -1 when it does not fit.
int dos_getcwd(char *buf, size_t size);
// The DOS version the layer reports: 5.0.
int dos_major_version();

// The host path that a DOS path resolves to (for an existing entry, the
// entry's real name; for a missing last component, that name in lower case).
// Returns 0, or -1 with errno (unmapped drive, missing directory).
int dos_host_path(const char *path, std::string *host);

// ---- Buffered files --------------------------------------------------------

// fopen over a DOS path. Without "b" in the mode the stream is in DOS text
// mode: reading drops a CR directly before an LF, writing turns "\n" into
// "\r\n". Reads and writes go through the DosEnv seam. Close with fclose.
FILE *dos_fopen(const char *path, const char *mode);

// ---- Directory search ------------------------------------------------------

struct DosFindData {
  char name[13];   // upper case, 8.3
  int32_t size;
  uint16_t date;   // packed: day + 32 * month + 512 * (year - 1980)
  uint16_t time;   // packed: seconds / 2 + 32 * minute + 2048 * hour
};

// State of one find-first / find-next search.
struct DosFind {
  std::vector<DosFindData> matches;
  size_t next = 0;
};

// Searches for ordinary files matching the pattern (a directory followed by
// a name with 8.3 wildcards). Returns 0 and fills `out` with the first match
// in ascending byte order of the reported names, or -1 (errno ENOENT) when
// nothing matches. Size and time come from one stat of each match: taken
// by this call, or by a lookup of that name since the directory was last
// read (a file rewritten in place since then shows its earlier size and
// time until the listing is read again or dropped, dos_forget_listings).
// The names of the few directories used last are kept and read
// again only when a directory's modification time changes; a search sees
// files that other programs created or deleted before it began.
int dos_findfirst(const char *pattern, DosFindData *out, DosFind *state);
// The next match, or -1 when there is none.
int dos_findnext(DosFindData *out, DosFind *state);
// Drops every directory listing kept (closing the directories they hold
// open), for a tool that is done with an area's directory: the next lookup
// in any directory reads it again. A search in progress is not affected.
void dos_forget_listings(void);

// 8.3 wildcard match of one name against one pattern (both without a
// directory), ignoring case.
bool dos_wildcard_match(const char *pattern, const char *name);
// True for a valid DOS 8.3 name.
bool dos_is_83_name(const char *name);
// Packs a host time (seconds since the epoch, local time) into DOS date and
// time, clamped to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58.
void dos_pack_time(int64_t host_time, uint16_t *date, uint16_t *time);

// ---- Console ---------------------------------------------------------------

// One key without echo. On a terminal: one key in raw mode. Otherwise the
// first character of the next line of standard input (the rest of the line
// is discarded; an empty line is Enter, '\r'). At end of input: 'n'.
// Standard output is flushed first, so the question is on the screen.
int dos_getkey();

// ---- Country information ---------------------------------------------------

// The country upper-case routine for characters 80h-FFh (code page 437);
// characters below 80h come back unchanged.
using DosCaseMap = unsigned char (*)(unsigned char);
DosCaseMap dos_country_case_map();

// ---- Child programs --------------------------------------------------------

// Starts `program` (looked for as a file of that name in any case in the
// current directory, then in each directory of PATH; it must be executable),
// without a shell, with argv[1..] (argv ends with a null pointer; argv[0] is
// the program's name as passed), and waits for it. Returns the exit status
// (0 success) or -1 when it could not be started (errno: ENOENT not found,
// E2BIG command tail over 125 characters). A child ended by a signal gives
// 128 + the signal number.
// Standard output and standard error are flushed before the child starts.
int dos_spawn(const char *program, const char *const argv[]);

// ---- Heap ------------------------------------------------------------------

constexpr int DOS_HEAP_OK = 2;       // values as the DOS C library's _heapchk
constexpr int DOS_HEAP_EMPTY = 1;
constexpr int DOS_HEAP_BADBEGIN = -1;
constexpr int DOS_HEAP_BADNODE = -2;
constexpr int DOS_HEAP_END = -5;
constexpr int DOS_HEAP_BADPTR = -6;

// The host allocator has no consistency check: always DOS_HEAP_OK.
int dos_heap_check();
// The host allocator cannot fill its free heap: does nothing.
void dos_heap_fill(unsigned fill);
