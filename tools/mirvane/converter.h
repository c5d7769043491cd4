// MIRVANE, the file-area converter: builds filesbbs.dat, filesbbs.adx and
// filesbbs.ndx from nothing out of the FILES.BBS listing of every area in
// SYSFILE.DAT, and writes cpyoldf.bat and deloldf.bat.
//
// The run: dialogue (repeated until the options are confirmed), set-up,
// one pass over SYSFILE.DAT (each area's records as one contiguous block,
// links 0, in SYSFILE.DAT order), the end record, statistics, advice and
// the elapsed time. Database I/O failures end the run through the fatal
// path of filedb.h (status 3).
//
// The new database is built in the work files filesbbs.da$, .ad$ and .nd$
// and swapped in once they are complete (replace_database_files,
// safe_update.h), so that a database that was there stays whole until then
// and is kept afterwards as filesbbs.old, .oax and .onx. The board's lock is
// taken after the dialogue (never while a question waits) and held until
// the swap is done.
#pragma once

#include <cstdint>
#include <cstdio>

#include "filedb.h"
#include "listing.h"
#include "record_sink.h"
#include "record_source.h"

// Options set by the dialogue.
struct ConverterOptions {
  bool include_orphans;     // search each area's directory for orphan files
  bool counter_at_start;    // the download counter opens the description
  unsigned char counter_open;   // 0: no counter wanted
  unsigned char counter_close;
  char *uploader_text;      // text before an uploader's name; null: none
};
constexpr int UPLOADER_TEXT_MAX = 255;

// Statistics of a run; 32-bit, so that a board of 100,000 files does not
// see negative counts.
struct ConversionStats {
  int32_t records;          // records written (placeholders included)
  int32_t files;            // new records with flag 01h
  int32_t comments;         // comment lines written as comment records
  int32_t missing;          // file records flagged missing (11h)
  int32_t orphans;          // orphan records
  int32_t with_counts;      // file records with a download count above 0
  int32_t with_uploader;    // lines whose uploader name was taken
};

// Everything the area loop, the record writer and the orphan search share.
struct Conversion {
  ConverterOptions options;
  ConversionStats stats;
  int datfh;                // filesbbs.dat
  RecordSink out;           // its records, buffered (record_writer.cpp)
  RecordSource in;          // the records read back, a window at a time
  int adxfh;                // filesbbs.adx
  CbTree *ndx;              // filesbbs.ndx
  FILE *delete_bat;         // deloldf.bat
  FILE *copy_bat;           // cpyoldf.bat
  Afile afile;              // the record buffer
  FileEntry entry;          // entry.afile == &afile, entry.datfh == datfh
  ListingArea area;         // the area being converted
  numb_idx numb;            // its filesbbs.adx entry under construction
  int32_t last_file_pos;    // last file record written in the area, or -1
  int32_t last_written_pos; // last record written in the area, or -1
  uint8_t last_file_upld_len; // length of that file record's uploader
};
extern Conversion conv;

// ---- Dialogue (dialogue.cpp) ----------------------------------------------

// "MIRVANE v1.7   QAVO 1.70 File Area Converter\n".
void print_banner();
// The usage text: MIRVANE takes no switches.
void print_usage();
// The first question (after the banner). Returns false when the user
// declines.
bool ask_to_continue();
// The option questions, the summary and the confirmation, repeated (from
// the defaults) until the options are accepted. Fills conv.options.
// Returns false when the input ends before the options are accepted.
bool run_dialogue();

// ---- Counter and uploader in descriptions (descr_marks.cpp) -----------------

// Reads the download count after an opening character: blanks and tabs,
// an optional sign, decimal digits; the low 16 bits as a signed number.
int16_t parse_count(const char *text);
// The counter rule on `descr` (modified in place: a counter at the end is
// cut off). Returns the stored description's start within `descr` and sets
// *count (0 when either character is missing).
char *take_download_count(char *descr, const ConverterOptions *options, int16_t *count);
// The uploader rule: searches `searched` for the uploader text; when found
// returns a copy (checked_malloc, at most 255 characters) of the name that
// follows it, leading blanks skipped; otherwise null.
char *take_uploader(const char *searched, const char *uploader_text);

// ---- Record writer (record_writer.cpp) --------------------------------------

// The position of the next record: the end of filesbbs.dat with the
// records not yet written.
int32_t data_end();
// Writes the buffered records and moves filesbbs.dat to its end ("seek end
// failed" is fatal), as plain writes of every record would have left it.
void flush_records();
// read_record of a record written earlier (flushed first when it is still
// in the buffer), through conv.in.
int read_written(int32_t position, FileEntry *entry);
// Starts the area's record state (no last file record).
void start_area_records();
// Writes the record buffer at the end of filesbbs.dat (buffered), or merges
// a comment with the uploader text into the file record written just
// before it.
void write_converted_record(FileEntry *entry);
// The area's placeholder: a comment "-FILE:" (6 bytes).
void write_placeholder();
// The writer as the listing reader sees it.
extern const ListingWriter converter_writer;

// ---- Orphan search (orphans.cpp) --------------------------------------------

// True for the names that are never orphans (FILES.BBS, FILES.BAK, ...).
bool excluded_name(const char *name);
// Adds an orphan record for every ordinary file of the area's directory that
// no file record of the area names.
void find_orphans();

// ---- Batch files (batch.cpp) ------------------------------------------------

// Opens cpyoldf.bat and deloldf.bat in system_path (fatal on failure).
void open_batch_files();
// The "del" and "copy" lines for an opened listing.
void write_batch_lines(const char *listing_path, uint16_t area);
void close_batch_files();
void print_advice();

// ---- The run (convert.cpp) --------------------------------------------------

// Finds the board (find_system_path) and opens its SYSFILE.DAT, which the
// conversion reads; one that cannot be opened is fatal ("\nCouldn't find
// `%s' \n"), before the first question is asked.
void open_board_sysfile();
// Set-up, the area loop and the finish; returns the exit status.
int convert_board();
// The run without arguments: banner, open_board_sysfile, the dialogue and
// the conversion. Returns the exit status.
int mirvane_main();
// The whole program: any argument shows the usage text and nothing else
// (status 0 when it asks for it, asks_for_help, else 2 after a line on
// standard error); without arguments, mirvane_main.
int mirvane_command_line(int argc, const char *const argv[]);
