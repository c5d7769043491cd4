// FDBTOOL: looks inside the file database, checks it and publishes its
// listing. Unlike the four tools it speaks Unix: `fdbtool COMMAND [options]
// [DIR]`, messages on standard error, and the tools' exit statuses
// (exit_status.h): 0 all well, 1 a problem found, 2 bad usage, 3 a board or
// file that cannot be read or output that cannot be written, 75 the
// board's lock busy.
//
// It never writes the database and never takes the tools' fatal path. The
// small files (SYSFILE.DAT, filesbbs.adx) are read whole into memory with
// bounded reads (an image); filesbbs.dat, which may be of any size, is read
// through a window of bounded size, with 64-bit positions, and each record
// again where a command needs its texts. Every access to a record, a text
// or a link is checked against what was read before it is made. A damaged
// file gives a report, never a stop.
//
// Reading order: open_board_readonly locates the system directory, reads
// SYSFILE.DAT and filesbbs.adx and opens filesbbs.dat; read_records walks
// the data file with the walk that DASKO repairs by (data_walk.h): the
// sound records it keeps, and the damage between them; walk_area gives one
// area's records in the order the board lists them (the block from
// `first`, with the chain of later additions behind the block, or right
// behind the insertion record).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cbtree.h"
#include "data_walk.h"
#include "exit_status.h"
#include "filedb.h"

// printf-style "fdbtool: ..." line on standard error (at most 1023
// characters of text), also noted as the run log's reason.
void complain(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Flushes `out` (and closes it unless it is standard output): false after
// a message naming `what` when not everything written reached it.
bool output_written(FILE *out, const char *what);

// ---- The board, read -------------------------------------------------------

using Image = std::vector<uint8_t>;

// One record of SYSFILE.DAT.
struct SysArea {
  int32_t offset;        // position of the record in SYSFILE.DAT
  uint16_t number;
  uint8_t privilege;
  uint32_t keys;
  std::string name;      // first string of the variable part
  std::string downpath;  // third string; empty when the strings do not fit
};

struct Board {
  std::string dir;                  // system_path: empty or ending with \ or /
  std::string prm;                  // the parameter file QAVO names, or empty
  std::vector<SysArea> sysfile;     // in file order
  int32_t sysfile_damage = -1;      // position of a record cut short or too
                                    // short (its walk stopped there), or -1
  Image adx;                        // filesbbs.adx as stored
  std::vector<numb_idx> areas;      // its whole entries, in file order
  int dat = -1;                     // filesbbs.dat, open for reading
  int64_t dat_size = 0;
};

// Locates the board (`dir` when not empty, else as the tools do: QAVO and
// its parameter file, or the current directory), reads SYSFILE.DAT and
// filesbbs.adx into `board` and opens filesbbs.dat; the index files are
// opened by the check itself. EXIT_OK, or after a message the status to end
// with: EXIT_FATAL when a file cannot be found or read, EXIT_LOCK_BUSY when
// the board's lock stayed busy.
int open_board_readonly(const std::string &dir, Board *board);
// system_path + name.
std::string board_file(const Board &board, const char *name);
// The first SYSFILE.DAT record of the area, or nullptr.
const SysArea *find_sysarea(const Board &board, uint16_t number);
// A download or alternate directory as the tools search it (add_slash):
// trailing blanks gone, a backslash at the end, words capitalised.
std::string searched_dir(const std::string &dir);

// ---- Records of filesbbs.dat -------------------------------------------------

// A record as the walk kept it: where it lies and what the board's walks
// need; its texts are read again when a command shows them (read_record).
struct RecordEntry {
  int32_t position;
  int32_t length;          // 64 + the three texts
  uint16_t area;
  uint16_t flags;
  int32_t link;
};

// A record read whole.
struct Record {
  int32_t position;
  int32_t length;
  Afile a;
  std::string descr, altpath, upld;
};

struct RecordTable {
  std::vector<RecordEntry> records;  // in file order
  std::vector<DataDamage> damage;    // what lies between them, in file order
  std::vector<int64_t> past_limit;   // sound records past 2^31 - 1 (no link
                                     // or index item can name them)
  // Index of the record that starts at `position`, or -1.
  int find(int32_t position) const;
};

// Walks filesbbs.dat (data_walk.h) with the areas that SYSFILE.DAT and
// filesbbs.adx know and the positions that filesbbs.adx and, when the walk
// asks, filesbbs.ndx name. false after a message when it cannot be read.
bool read_records(const Board &board, RecordTable *table);
// Reads records of the table again, with their texts, through a block of
// 64 KiB (4 KiB for a record away from the block, such as the next of a
// chain), so that reading them in file order reads the file once. A failed
// read ends the program with a message and EXIT_FATAL (the file changed
// under the reading).
class RecordReader {
 public:
  explicit RecordReader(const Board &board) : board_(board) {}
  Record read(const RecordEntry &entry);

 private:
  const Board &board_;
  std::vector<uint8_t> block_;
  int64_t start_ = 0;
};

// The record is the one that closes a rebuilt data file, byte for byte.
bool is_end_record(const Board &board, const RecordEntry &entry);

// Every (key, item) of a sound index file in the tree's order (cbnext,
// cbkey); false when the walk broke off.
template <typename Visit>
bool walk_index_keys(CbTree *t, Visit visit) {
  std::vector<uint8_t> key(cbbufsize());
  int32_t item;
  int step;
  while ((step = cbnext(t, &item)) == 1) {
    uint16_t len = 0;
    if (cbkey(t, key.data(), &len) != 1) return false;
    visit(std::string(reinterpret_cast<char *>(key.data()), len), item);
  }
  return step == CB_END;
}

// ---- Areas ---------------------------------------------------------------------

enum class Place { block, chain };

struct Step {
  int record;    // index in the record table
  Place place;
};

// A fault met while walking an area, named by its kind (see check.cpp).
struct WalkFault {
  const char *kind;
  int32_t position;
  std::string message;
};

struct AreaWalk {
  numb_idx entry;
  std::vector<Step> order;        // block and chain in listing order
  std::vector<WalkFault> faults;
};

// The area's block from `first` and the chain from its start (the first
// record, or the insertion record when flag 02h is set), each link checked.
// The chain stands behind the block, or right behind the insertion record.
AreaWalk walk_area(const RecordTable &table, const numb_idx &entry, int64_t data_size);

// The board's areas walked for a command that shows them: every entry of
// filesbbs.adx in file order, or only those of area `only` (-1: all).
struct Areas {
  Board board;
  RecordTable table;
  std::vector<AreaWalk> walks;
  bool damaged = false;   // damage in the data file or a fault of a walk,
                          // each told on standard error
};
// EXIT_OK, or after a message the status to end with: that of
// open_board_readonly, or EXIT_USAGE when `only` names no area of
// filesbbs.adx.
int read_areas(const std::string &dir, int only, Areas *areas);

// ---- Texts ------------------------------------------------------------------------

// The CP437 bytes as UTF-8: every byte through the code page's table (the
// glyphs of 01h-1Fh and 7Fh included), except a tab, which stays a tab, and
// a zero byte, which stays a zero byte.
std::string cp437_to_utf8(const std::string &bytes);
// The text up to its first zero byte, as the board shows it.
std::string shown_text(const std::string &bytes);
// A text for a console or a text file: shown_text, converted to UTF-8 when
// `utf8`, else its CP437 bytes as they stand.
std::string console_text(const std::string &bytes, bool utf8);
// The bytes on one line of a report: every control byte (below 20h, and
// 7Fh) written as \xNN, so that a damaged name cannot break the line.
std::string one_line(const std::string &bytes);
// A JSON string (quotes included) of the CP437 bytes, every byte kept.
std::string json_string(const std::string &bytes);
// A JSON string (quotes included) of a UTF-8 text.
std::string json_quoted(const std::string &utf8);
// Packed DOS date and time as "YYYY-MM-DD" and "HH:MM:SS" (every bit shown,
// so 0 is "1980-00-00").
std::string date_text(uint16_t date);
std::string time_text(uint16_t time);
// Record flags and area flags as words ("file", "deleted"; "at-comment",
// "insert-rec"), unknown bits as "0400h".
std::vector<std::string> record_flag_words(uint16_t flags);
std::vector<std::string> area_flag_words(uint16_t flags);
// Words joined by `sep`; "none" for no word.
std::string joined(const std::vector<std::string> &words, const char *sep);

// ---- Commands -----------------------------------------------------------------------

struct Options {
  std::string dir;         // DIR, or empty
  bool disk = false;       // check --disk
  bool json = false;       // check --json, dump --json
  bool utf8 = false;       // dump and list text --utf8
  int area = -1;           // --area N, or -1 for every area
  bool html = false;       // list --format html
  std::string output;      // list --output FILE or DIR, or empty for stdout
  bool all = false;        // list --all
  int level = -1;          // list --level N, or -1
  uint16_t since = 0;      // list --since DATE or --days N: packed date, or 0
  std::string title;       // list --title TEXT, or empty
};

int run_check(const Options &options);
int run_dump(const Options &options);
int run_list(const Options &options);

// The whole program: parses the command line and runs the command.
int fdbtool_main(int argc, char **argv);
