// DASKO, the file-area re-indexer: rebuilds filesbbs.dat, filesbbs.adx and
// filesbbs.ndx in one run and swaps the generations.
//
// The run, in order:
//   1. banner, find_system_path, switches (read_switches)
//   2. open the current files (open_existing_files), refusing a SYSFILE.DAT
//      without areas while the database holds records:
//        SYSFILE.DAT   read-only handle   sysfile_fh     area records
//        number.fdx    B-tree, read-only  number_fdx     area number -> record
//        filesbbs.dat  read-only handle   filesbbs_fh    the old records
//        filesbbs.ndx  B-tree, read-only, filesbbs_ndx   old data of expanded entries
//                      optional
//        filesbbs.adx  area table         (returned)     old areas and `first`
//   3. create the work files filesbbs.da$, .ad$, .nd$ (create_work_files)
//   4. survey the old data file (survey_old_data), then rebuild the old area
//      list from filesbbs.dat when filesbbs.adx gave none
//   5. merge the old areas with SYSFILE.DAT's (reconcile_areas): an area in
//      both is re-indexed from its block and chains (reindex_area), an area
//      only in SYSFILE.DAT is converted from its FILES.BBS, an area only in
//      the old list is dropped; one numb_idx entry per kept or added area
//   6. end record, close every file (finish_work_files), commit the work
//      files to disk and swap the generations (replace_database_files,
//      safe_update.h)
//   7. statistics, what was recovered and what could not be kept, elapsed
//      time; status 1 when anything could not be kept (statuses in
//      exit_status.h)
//
// The board's lock (safe_update.h) is held from before step 2 to the end of
// step 6, except while the re-create question of step 2 waits for its
// answer.
//
// Files of the swap (all in system_path):
//
//   | Role       | Current       | Work          | Backup        |
//   |------------|---------------|---------------|---------------|
//   | data file  | filesbbs.dat  | filesbbs.da$  | filesbbs.old  |
//   | area index | filesbbs.adx  | filesbbs.ad$  | filesbbs.oax  |
//   | name index | filesbbs.ndx  | filesbbs.nd$  | filesbbs.onx  |
//
// Nothing is written before the work files exist, and the current files are
// touched only by the swap, after the three work files are complete on the
// storage device. Every failure of the database's I/O is fatal (filedb.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filedb.h"
#include "listing.h"
#include "record_sink.h"
#include "record_source.h"
#include "safe_update.h"

constexpr int DASKO_MINOR_VERSION = 7;
constexpr uint8_t UNLISTED_AREA_PRIVILEGE = 16;  // area that number.fdx lacks
constexpr int DASKO_PATH_MAX = SYSTEM_PATH_MAX + 16;

// ---- Switches -----------------------------------------------------------------

//   | Switch | Field          | Effect                                          |
//   |--------|----------------|-------------------------------------------------|
//   | /o     | keep_orphans   | orphan records (08h) are written and counted    |
//   | /m     | drop_missing   | missing files (01h+10h) are dropped             |
//   | /q     | quick          | records are copied without a new file look-up   |
//   | /v     | verbose        | prints the old data file's end at start-up      |
struct ReindexOptions {
  bool keep_orphans;
  bool drop_missing;
  bool quick;
  bool verbose;
};
extern ReindexOptions reindex_options;

void print_usage();
constexpr int SWITCHES_READ = -1;
// Reads the switches argv[1..argc-1]. Returns SWITCHES_READ to go on, or
// the status to end with after the usage text: 0 when an argument asks for
// it (asks_for_help), 2 after a line on standard error naming an argument
// that does not start with '-' or '/' or an unknown letter.
int read_switches(int argc, const char *const argv[]);

// ---- Run state ------------------------------------------------------------------

// Counters of the records written, printed at the end of the run. They are
// 32-bit: a board of 100,000 files must not see negative statistics.
struct ReindexStats {
  int32_t records;
  int32_t files;
  int32_t comments;
  int32_t star_names;
  int32_t expanded;
  int32_t orphans;
  int32_t missing;
  // What damage left: old records that neither their block nor their chain
  // reached but the survey found (and written), records the survey could not
  // read, and chains that came back to a position already followed.
  int32_t recovered;
  int32_t not_kept;
  int32_t broken_chains;
};
extern ReindexStats reindex_stats;

// The old data file's end: a link at or beyond it is broken.
extern int32_t old_dat_end;
// read_record of the old data file (filesbbs_fh), which the run only
// reads, through a window of it (record_source.h); it is reset when the
// file is closed.
int read_old_record(int32_t position, FileEntry *entry);
void forget_old_records();

// The work files and the new data file's end (the next record's position).
// The new data file is only written, through the buffered sink new_dat,
// which is flushed at the end of each area's turn and before the file is
// closed.
extern int new_dat_fh;
extern RecordSink new_dat;
extern int new_adx_fh;
extern CbTree *new_ndx;
extern int32_t new_dat_end;

// The area whose turn it is. Reset by the reconciliation for each area and
// filled by lookup_area_record.
struct AreaTurn {
  uint16_t number;
  // From the record's variable part, as stored; an empty downpath there is
  // the current directory. Without a variable part (or without a record)
  // the area has no directory: no listing, and no file is searched for
  // except under its own alternate path.
  bool has_directory;
  char downpath[256];
  char listing[LISTING_PATH_MAX + 1];   // downpath + "FILES.BBS", upper case
  uint8_t sys_privilege;                // the SYSFILE.DAT record's (16 when unlisted)
  uint32_t sys_keys;                    // the SYSFILE.DAT record's (0 when unlisted)
  uint8_t current_privilege;            // sys_privilege, raised by "@" to 176
  uint8_t raised_privilege;             // 0, or 176 after an "@" comment
  numb_idx entry;                       // the new filesbbs.ad$ entry
};
extern AreaTurn area_turn;

// A position as the messages show it ("%lX").
inline unsigned long shown_position(int32_t position) {
  return static_cast<unsigned long>(static_cast<uint32_t>(position));
}

// Bytes a record takes in filesbbs.dat: the afile and its three texts.
inline int32_t record_size(const Afile &a) {
  return AFILE_SIZE + a.descr_len + a.altpath_len + a.upld_len;
}

// Builds system_path + name + ext, passed through capitalize_words.
// Requires: out holds DASKO_PATH_MAX bytes.
void database_path(char *out, const char *name, const char *ext);

// ---- Start-up and the whole run (startup.cpp) ---------------------------------------

// Opens SYSFILE.DAT, number.fdx, filesbbs.dat and filesbbs.ndx (after
// cbinit) and loads the area table; asks the re-create question when the
// table is empty ("n" ends fatally). Returns the number of areas (0: empty
// table to rebuild) and the table.
int open_existing_files(const numb_idx **table);
// Stops the run (fatal, having written nothing) when the old database holds
// records and SYSFILE.DAT holds no area record, or is not a whole number of
// them: "SYSFILE.DAT holds no areas - nothing changed\n", after
// "SYSFILE.DAT: the area record at %lX runs past the end of the file\n" for
// a file cut inside a record (sysfile_guard.cpp).
void refuse_sysfile_without_areas();
void print_statistics();
// After the statistics: "%5d records recovered\n" and "%5d records could not
// be kept\n", each only when not 0, with /v the latter followed by one
// line per lost file ("\t%s in area %u\n", "\t%s in an unknown area\n");
// the counts go to the run log's summary.
// Returns the run's exit status: 1 when a record could not be kept or a
// chain came back on itself, else 0.
int report_repairs();
// The whole run; returns the exit status.
int dasko_main(int argc, const char *const argv[]);

// ---- Areas (areas.cpp) ------------------------------------------------------------

// Builds the old area list from filesbbs.dat: one entry per run of records
// of a higher area number, ended by an entry of area FFFFh. Returns the
// number of areas (0 when the survey found no record at the file's start;
// an empty file is fatal).
int rebuild_area_list(std::vector<numb_idx> *list);
// The sorted area numbers of SYSFILE.DAT, each number once, and the
// number of records read.
void collect_sysfile_areas(std::vector<uint16_t> *areas, int *records);
// collect_sysfile_areas, then prints the count of records read.
void read_sysfile_areas(std::vector<uint16_t> *areas);
// Fills area_turn's downpath, listing, privileges and keys for area n from
// its SYSFILE.DAT record found through number.fdx (defaults: 16, 0, empty).
void lookup_area_record(uint16_t n);
// Merges the old area list (count entries, sorted) with SYSFILE.DAT's
// areas, copying or converting every kept area into the work files.
void reconcile_areas(const numb_idx *old_areas, int count);

// ---- The survey of the old data file (survey.cpp) ------------------------------------
//
// Run once before the areas: notes the position of every record that lies
// soundly in the old data file, live ones by area, deleted ones apart, and
// reports the damage it passes over, counting in reindex_stats.not_kept the
// records lost with it (and, with /v, naming the files among them in
// lost_files). `old_areas` is the old area index's `count` entries (none
// when it gave none). The re-indexing reads the old file only at noted
// positions.
void survey_old_data(const numb_idx *old_areas, int count);
// A file record that could not be kept: its name from the old name index,
// and its area, or -1 when nothing tells it.
struct LostFile {
  int32_t position;
  int area;
  std::string name;
};
// The survey's lost files with /v, by area (unknown last) and name.
extern std::vector<LostFile> lost_files;
enum class NotedKind { none, live, deleted };
// A live record of `area` at `position`, a deleted record there, or none.
NotedKind noted_as(int32_t position, uint16_t area);
// The area of the record noted at `position` (live or deleted), or -1 when
// no record is noted there.
int noted_area_at(int32_t position);
// Marks the live record of `area` at `position` reached; false when it was
// reached before (or is not noted).
bool take_noted(int32_t position, uint16_t area);
// True when the survey noted live records of the area.
bool has_noted_records(uint16_t area);
// The next live record of the area not reached yet, in file order, from
// *cursor on (start with 0); -1 when there is none.
int32_t next_unreached(uint16_t area, uint32_t *cursor);

// ---- Records (reindex.cpp, record_writer.cpp) ---------------------------------------

// The current record buffer, read from the old data file or from a listing.
extern Afile current_afile;
extern FileEntry current_record;

// Copies the area's block from `first` and the chains hanging off it.
void reindex_area(int32_t first);
// Copies the records of the chain from position p. The chain ends at a
// revisited position ("duplicate file pointer found %lX\n", counted in
// broken_chains), a link past the end, a record of another area or a
// position where no record is noted; a record written before is not
// written again.
void follow_chain(int32_t p);
// Writes, in file order and as block records, the area's live records that
// neither its block nor its chains reached; counts them as recovered. Then
// ends the turn's records: each old expanded entry among these that no
// star name looked up in the turn matches is kept as a file record (through
// the file look-up) and counted as recovered too.
void recover_area();
// Starts an area's turn for its records: no star name looked up yet, no
// expanded entry waiting.
void start_records_turn();
// Looks the current record's name up in its directory and writes the
// record(s): found, missing, or a star name and its expanded entries.
void file_look_up();
// Takes over keys, upload stamps, download count and uploader of the old
// database's live record of that name in that area (old name index needed).
void take_over_expanded(uint16_t area, const char *name);
// Converts the area's FILES.BBS into records.
void convert_new_area();
// Writes the "-FILE:" placeholder when the area's turn wrote nothing.
void write_placeholder_if_empty();
// Writes the current record at new_dat_end (buffered) with the drop rules
// and the defaults, counts it and enters a file record into the new name
// index.
void write_reindexed_record();

// ---- Work files (workfiles.cpp) -------------------------------------------------------

void create_work_files();
// Writes the end record and closes every file in the fixed order.
void finish_work_files();
