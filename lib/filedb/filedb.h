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

#include "cbtree.h"

// ---- Fatal-error convention and error report --------------------------------

// Flushes standard output and the other stdio streams, prints "abnormal
// program termination" on standard error and exits with status 3. Nothing
// is written back: index blocks still in the buffer pool are lost.
[[noreturn]] void abnormal_end();
// The standard error report: "name: system text" (text of errno) on standard
// error, or the text alone when name is null or empty. Standard output is
// flushed first so that the console keeps the order a DOS console shows.
void error_report(const char *name);
// printf-style message on standard output, then abnormal_end().
[[noreturn]] void fatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// error_report(name), then abnormal_end().
[[noreturn]] void fatal_errno(const char *name);
// The assertion report; see FILEDB_ASSERT.
[[noreturn]] void assert_failed(const char *condition, const char *source, int line);
#define FILEDB_ASSERT(cond) \
  ((cond) ? (void)0 : assert_failed(#cond, "sub2", __LINE__))

// ---- Support routines -------------------------------------------------------

[[noreturn]] void out_of_memory();
void capitalize_words(char *value);
void strip_trailing(char *strn);
int country_upcase(char *text);
void *checked_malloc(uint16_t size);
void checked_free(void *block);
void heap_check();

int hopen(const char *path, int flags);
int hclose(int fh);
int hread(int fh, void *buf, uint16_t count);
int hwrite(int fh, const void *buf, uint16_t count);
int32_t hseek(int fh, int32_t offset, int origin);
int32_t htell(int fh);

// ---- Board configuration and area table -------------------------------------

constexpr int SYSTEM_PATH_MAX = 260;
// The board's system directory: empty or (normally) ending with a backslash.
extern char system_path[SYSTEM_PATH_MAX + 1];

void find_system_path();
char *add_slash(char *path);
char *strip_slash(char *path);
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

// Loads filesbbs.adx once; returns the number of areas (0 when it cannot be
// loaded) and the table (sorted, closed by an entry of area FFFFh).
int load_area_index(numb_idx **table);
numb_idx *find_area(uint16_t area);

// ---- Records of filesbbs.dat -------------------------------------------------

constexpr int AFILE_SIZE = 64;
constexpr uint16_t AF_FILE = 0x01;
constexpr uint16_t AF_COMMENT = 0x02;
constexpr uint16_t AF_ORPHAN = 0x08;
constexpr uint16_t AF_MISSING = 0x10;
constexpr uint16_t AF_WILDCARD = 0x20;
constexpr uint16_t AF_EXPANDED = 0x40;
constexpr uint16_t AF_DELETED = 0x80;
constexpr uint16_t END_RECORD_AREA = 0xFFFE;

// The fixed 64-byte part of a record, decoded. Encoding a decoded record
// gives back the same 64 bytes (name tail and unused bytes are kept).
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

void open_database();
int read_record(int32_t position, FileEntry *aaf);
int32_t get_last_link(int32_t first, Afile *lastl, int datfh);
int add_record(FileEntry *aaf);
void free_strings(FileEntry *aaf);

// Packed DOS date and time of the current local time (upload stamps).
void pack_date_time(uint16_t *date, uint16_t *time);
