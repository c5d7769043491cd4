// Board builder: writes the board's own files (SYSFILE.DAT, the parameter
// file, number.fdx), download directories, FILES.BBS listings and raw
// database files from plain descriptions, and reads the database files back
// for checks. Whole boards from a description or a seed are in board_plan.h.
// What only tests use (running built tools, runs that die, the structure
// checks of a database, the live board) is in lib/testsupport.
//
// Conventions:
// - Support code for mkboard, benchmarks and tests; it is not linked into
//   the four database tools and starts no process. Every path given to these functions is a HOST path
//   (what std::filesystem understands); texts stored inside the files
//   (download directories, system path) are written as given.
// - Writers return true on success. Readers return what they could read and
//   set *ok (when given) to false on a malformed or unreadable file.
// - The formats written are those of lib/filedb/filedb.h (SYSFILE.DAT,
//   numb_idx, afile) and lib/cbtree/btree_format.h (index files).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// A whole board in one call: SYSFILE.DAT and number.fdx in `dir` (host),
// each area's download directory left to the caller.
bool write_board(const std::string &dir, const std::vector<Area> &areas);

// ---- Quoting for the shell --------------------------------------------------

// The text in single quotes for /bin/sh.
std::string shell_quoted(const std::string &text);

}  // namespace boardgen
