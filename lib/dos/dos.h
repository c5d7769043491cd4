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
//   directory" for a missing file). Seek/tell results are 32-bit positions,
//   as DOS has them; the ...64 forms beside them reach any byte of a larger
//   file.
// - Paths: `\` and `/` both separate; a drive letter maps to a host directory
//   through QAVO_DRIVES ("C=/srv/bbs/c;D=/mnt/cd"); an unmapped drive fails
//   with ENOENT (and one line on stderr the first time per drive and run).
//   A path without a drive is a host path. Every component is resolved
//   without regard to ASCII case; a new name is created in lower case.
// - Handles are host file descriptors; 0, 1 and 2 are always open, so a
//   database handle is never 0.
// - All host calls go through the replaceable DosEnv of dos_env.h, so tests
//   can wrap a call or inject faults.
// - Settings (QAVO_DRIVES and the tools' other variables) are read with
//   dos_setting: the environment, else the configuration file qavo.conf.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// ---- Settings ----------------------------------------------------------------

// The value of the setting `key` (QAVO, QAVO_DRIVES, TIC, QAVO_LOCK_WAIT,
// QAVO_LOG, QAVO_INDEX_CACHE, or any other name): the environment variable
// of that name when it is set, even to nothing; else the last `key=value`
// line of the configuration file; else nullptr. The configuration file is
// the host path in QAVO_CONF (empty: none), else /etc/qavo/qavo.conf when it
// exists; its format is drawn in dos_settings.cpp. A malformed line is named
// once on standard error with the file and line number. A value from the
// file stays valid until QAVO_CONF changes.
const char *dos_setting(const char *key);
// The configuration file dos_setting reads: its host path, or "" for none.
std::string dos_settings_file();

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
// Opens a file for writing at its end, creating it empty when it does not
// exist: every write goes behind what the file holds at that moment, also
// when other processes append to it too, and nothing is ever truncated.
// For a log.
int dos_open_append(const char *path);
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
// Sets the file's length (cutting it, or growing it with zero bytes).
int dos_truncate(int fh, int32_t length);
// The same with 64-bit positions, for files of any size: a file that grew
// past 2^31 - 1 bytes is read, cut and measured with these (the 32-bit
// calls fail on it with EOVERFLOW).
int64_t dos_seek64(int fh, int64_t offset, int origin);
int32_t dos_pread64(int fh, void *buf, uint32_t count, int64_t offset);
int32_t dos_pwrite64(int fh, const void *buf, uint32_t count, int64_t offset);
int dos_truncate64(int fh, int64_t length);
// The size of the named file however large, or -1 with errno.
int64_t dos_file_size64(const char *path);
// Forces the file's data to the storage device (not only the page cache).
int dos_commit(int fh);
// Sets the file's modification time (ns since the epoch), as a copy that
// stands for its original keeps it; a FAT file system keeps it to 2 s.
int dos_set_file_time(int fh, int64_t mtime_ns);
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
// dos_lock that waits in the kernel, for at most `timeout_ms`, while another
// open holds a conflicting lock (0 or less: one try, as dos_lock): 0 as soon
// as the lock is had, -1 with EWOULDBLOCK when the time ran out first.
int dos_lock_wait(int fh, int type, int32_t timeout_ms);
// A lock on the directory that holds `path` (the directory itself when the
// path names one), DOS_LOCK_SHARED or DOS_LOCK_EXCLUSIVE, waiting at most
// `timeout_ms` as dos_lock_wait does. It lives on the directory, not on a
// name in it, so deleting or replacing any file there leaves it standing.
// Returns a directory handle that holds it until dos_unlock_directory (or
// the end of the process), or -1: EWOULDBLOCK while another holds a
// conflicting lock, another errno where the file system has no such locks.
int dos_lock_directory(const char *path, int type, int32_t timeout_ms);
int dos_unlock_directory(int dir_fh);

// A watch on the writes of one handle: called before every dos_write and
// dos_pwrite on it with the position and length about to be written. It
// answers 0 to let the write go on, -1 (errno set) to refuse it (the write
// then fails with that errno having changed nothing), or n from 1 to the
// length to hold the write's first n bytes (the rest goes on to the file).
// One watch per handle (nullptr removes it); dos_close removes it too.
// Writes made from inside a watch are not watched.
using DosWriteWatch = int32_t (*)(int fh, int64_t offset, uint32_t count, void *context);
void dos_watch_writes(int fh, DosWriteWatch watch, void *context);

// Held writes: bytes that a watch held stay in memory instead of reaching
// the file, and every read of that handle through this layer (dos_read,
// dos_pread) sees them over the file's bytes; other handles and other
// processes see the file as it is. A watch holds only places that the file
// already has, so its length is not changed by them. The write that held
// them counts as done (dos_write moves the file position past them). A
// dos_truncate of the handle cuts what it holds behind the new length too.
//
// The bytes of `fh` held now (counted in whole 512-byte pages).
int64_t dos_held_bytes(int fh);
// Writes every held byte of `fh` to the file, in ascending order of
// position (a run of bytes that the file holds already is not written, so
// an unchanged file keeps its time), and holds nothing afterwards; 0, or -1 with errno, when the
// bytes not yet written stay held. dos_close drops what is held: the
// holder writes it first or means it to be lost.
int dos_write_held(int fh);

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
// The version of the file that `path` names, taken now; 0, or -1 with errno
// (ENOENT when nothing has that name, EISDIR for a directory).
int dos_path_version(const char *path, DosFileVersion *out);
// A name and the open file it leads to, for a caller that asks often
// whether it still does: the host path the name resolved to, and the open
// file's device and inode.
struct DosNamedFile {
  std::string host;
  uint64_t device = 0;
  uint64_t inode = 0;
};
// True when `path` now leads to the file open as `fh`, which *out then
// holds; false (errno set when a call failed) otherwise.
bool dos_name_open_file(int fh, const char *path, DosNamedFile *out);
// True while the name still leads to that file: one look-up of the host
// path, no resolution (a file of that name in another case is another).
bool dos_name_still_leads(const DosNamedFile *named);
// True when the version was taken a timestamp tick or more after the file's
// last change, so that every later change shows in its size or time.
bool dos_version_final(const DosFileVersion *v);

// Deletes a file; a read-only file (no owner write permission, the DOS
// read-only attribute) is refused with EACCES, a directory with EISDIR.
int dos_delete(const char *path);
// 0 when dos_delete would not refuse the file for what it is (missing, a
// directory, read-only), else -1 with the errno dos_delete would give.
int dos_can_delete(const char *path);
// Renames a file; as on DOS an existing target (other than the source
// itself, in another case) is refused, with EEXIST.
int dos_rename(const char *from, const char *to);
// Renames a file over `to`, which is replaced in the same step when it
// exists (never missing in between), unlike dos_rename.
int dos_replace(const char *from, const char *to);
// Gives the file `from` the second name `to` (a hard link); an existing
// `to` is refused (EEXIST). Fails where the file system has no hard links
// (EPERM on FAT): callers fall back to renaming.
int dos_link(const char *from, const char *to);
// 1 when the path names an existing file, else 0.
int dos_exists(const char *path);
// Size of the named file, or -1 (errno ENOENT when it does not exist,
// EOVERFLOW past 2^31 - 1 bytes; dos_file_size64 measures any size).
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
// The host path at which a DOS path was looked for, to show a sysop where
// a file was not found: dos_host_path's, or where a directory is missing,
// the leading directories that exist followed by the rest as written.
// Returns 0, or -1 when not even the drive resolves (unmapped); errno is
// kept.
int dos_tried_host_path(const char *path, std::string *host);

// ---- A tool's own output: directories, and files replaced whole ----------

// Which file or directory a path names: equal for two paths that name the
// same entry, however they are spelt (case, links, "..", DOS or host form).
struct DosFileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const DosFileId &o) const { return device == o.device && inode == o.inode; }
};
// 0 and the identity of the existing file or directory at `path`, or -1
// with errno.
int dos_file_id(const char *path, DosFileId *out);
// 1 when `path` names an existing directory (a trailing separator
// allowed), else 0; errno is kept.
int dos_is_dir(const char *path);
// Creates the directory `path` (a new name in lower case); its parent must
// exist. 0, or -1 with errno (EEXIST when an entry of that name is there).
int dos_make_dir(const char *path);
// The names of every entry of the directory `path` as the host stores them,
// long and hidden ones too (not "." and ".."), in byte order: what a
// directory search, which sees only 8.3 names, would not show. 0, or -1
// with errno.
int dos_list_names(const char *path, std::vector<std::string> *names);
// Many files of the caller's own naming in one directory (the pages of a
// site): made by the host path of their directory, resolved once
// (dos_host_path), and by their names exactly as given, without a lookup of
// each name in the directory. The caller names only files of its own, in
// lower case (or host names that dos_host_path gave). The file is made new:
// a name that is taken, by a file or a link, is refused with EEXIST and
// nothing it names is opened. A handle, or -1 with errno.
int dos_create_named(const std::string &host_dir, const std::string &name);
// Puts the file `from` in the place of `to`, replacing the file there: in
// one step where the host's rename replaces a file (as dos_replace), else
// (a file system that refuses to, as a DOS one does) by deleting `to`
// first, so that for a moment no file of that name is there, but never part
// of one. A `to` that is a directory is refused with EISDIR.
int dos_replace_named(const std::string &host_dir, const std::string &from, const std::string &to);
int dos_delete_named(const std::string &host_dir, const std::string &name);
// The same for files of a tool's own moving (GORVA's moves after its
// commit, thousands into one directory): whether an entry of exactly that
// name is there (1 or 0; one stat, no lookup of the name), opening one as
// dos_open does, and moving one to another name, in its directory or
// another, an existing target refused (EEXIST) as dos_rename does.
int dos_exists_named(const std::string &host_dir, const std::string &name);
int dos_open_named(const std::string &host_dir, const std::string &name, int mode);
int dos_move_named(const std::string &from_dir, const std::string &from, const std::string &to_dir,
                   const std::string &to);

// ---- Buffered files --------------------------------------------------------

// fopen over a DOS path. Without "b" in the mode the stream is in DOS text
// mode: reading drops a CR directly before an LF, writing turns "\n" into
// "\r\n". With "x" beside "w" the file is made new (EEXIST when the name is
// taken, by a file or a link). Reads and writes go through the DosEnv seam.
// Close with fclose.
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
// True when the last dos_getkey met the end of input (its 'n' was no
// answer that a person gave).
bool dos_input_ended();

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
