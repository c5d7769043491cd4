// File-echo cataloguing: what the hatch pre-processor (NIDREL) and the TIC
// importer (GORVA) share. The TIC configuration file tic.cfg with its
// area-tag table, the keyword lookup used for tic.cfg and the control
// files, and the step that enters one file into an area of the database.
//
// tic.cfg is a text file of lines (read up to 511 characters at a time):
//
//   ; comment                         empty lines and lines beginning ";"
//   AREA <directory> <tag> [; ...]    one area-tag entry; the directory is
//                                     looked up among the board's download
//                                     directories (area 65535 when none)
//   LOCAL DupByCrc                    flags the last area line (retire an
//                                     older entry of the same name)
//   IN <directory>                    GORVA: the inbound directory
//   FLEA                              GORVA: process FLEA control files too
//
// The first token ends at blank, tab, newline or ":" and is matched as a
// prefix (Areas, Inbound, In: all count); further tokens end at blank, tab,
// ";" or newline, so ";" behind a token starts a comment. Lines that do not
// fit are ignored without a message.
//
// Conventions:
// - Process-wide state: the area-tag table, the inbound directory, the FLEA
//   switch, the upload stamp and the position found by find_duplicate live
//   until the process ends.
// - Console output follows the tool's quiet and verbose switches, passed
//   in as EchoOptions.
// - Failures of the database (seek, short read or write, failed cbdelete)
//   and of tic.cfg's open are fatal through filedb's fatal path; failed
//   cbfind/cbnext calls are shown with cbt_report and treated as "not
//   found".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filedb.h"

// ---- Options: the tool's differences -----------------------------------------

struct EchoOptions {
  // GORVA's reader: takes the `in` and `flea` lines, keeps no directory
  // copy in the table, and leaves the "using TIC config file" line to its
  // caller. NIDREL's reader (false): ignores `in` and `flea`, keeps the
  // directory, prints the "using" line itself (after capitalisation).
  bool gorva_mode = false;
  // GORVA keeps each area line's directory too (TicArea::directory), for a
  // run that places received files into their areas.
  bool keep_directories = false;
  bool quiet = false;          // /q
  bool verbose = false;        // /v
  bool no_duplicates = false;  // GORVA's /d: look for an older entry in every area
};

// ---- Keyword tables -------------------------------------------------------------

// One keyword of a table; a table ends with an entry of length 0.
struct Keyword {
  const char *word;
  uint16_t length;  // compared length
};

// Compares `token` with each keyword in table order, ASCII case folded,
// over the keyword's length only; returns the 1-based number of the first
// match, or -1. A token thus matches every keyword it begins with.
// Requires: token non-null and non-empty (assertion otherwise).
int keyword_lookup(const char *token, const Keyword *table);

// The tic.cfg keywords and their numbers.
//   1 "in" 2 | 2 "area" 4 | 3 "flea" 4 | 4 "local" 5
extern const Keyword tic_keywords[];
constexpr int TIC_KW_IN = 1;
constexpr int TIC_KW_AREA = 2;
constexpr int TIC_KW_FLEA = 3;
constexpr int TIC_KW_LOCAL = 4;

// ---- TIC configuration ---------------------------------------------------------

// One entry of the area-tag table.
struct TicArea {
  uint16_t area;    // board area of the directory; 65535 (-1) when none
  uint16_t flag;    // 1 when a "local DupByCrc" line followed the area line
  char *tag;        // as written (case kept)
  char *directory;  // the directory as written: NIDREL, and GORVA with
                    // keep_directories; else nullptr
};

constexpr uint16_t TIC_UNKNOWN_AREA = 0xFFFF;

// Results of read_tic_config. The table is in the order of the area lines.
extern TicArea *tic_areas;
extern int tic_area_count;
// GORVA: the inbound directory, ending with a backslash (add_slash); null
// until an `in` line was read (a later one replaces it).
extern char *tic_inbound;
// GORVA: true once a `flea` line was read.
extern bool tic_flea;

// The configuration file name: `given` (the tool's /c value) when non-null,
// else the value of the setting TIC (dos_setting: the environment, else
// qavo.conf), else "tic.cfg". The result is not capitalised; it points at
// `given`, the setting's value or a literal.
const char *tic_config_name(const char *given);

// Reads the configuration file `name` (normally tic_config_name's result)
// into the table, replacing any table of an earlier call. The name is
// capitalised (capitalize_words, on a copy) before it is opened.
// Output: NIDREL mode + verbose: "using TIC config file `%s'\n" (capitalised
// name); unless quiet: "Reading %s\n"; verbose: each line as read; GORVA
// mode: "inbound directory is %s\n" per `in` line unless quiet; verbose, at
// the end: "%d area tags found\n" and "\tarea %5u flag %d tag %s\n" per entry.
// An open failure is fatal ("couldn't open `%s'\n" + error report).
// Requires: name non-null and non-empty.
void read_tic_config(const char *name, const EchoOptions &opt);

// The tag lookup of both tools: the first entry whose tag begins with `tag`
// (ASCII case folded, compared over strlen(tag)). Returns that entry's area
// number (-1 for an entry of area 65535, or when nothing matches) and sets
// *index to the entry's index (or -1 when nothing matches). `index` may be
// null.
int find_tic_area(const char *tag, int *index);

// ---- Cataloguing a file ----------------------------------------------------------

// The run's upload date and time (packed DOS forms), set once per run.
extern uint16_t upload_date;
extern uint16_t upload_time;
void take_upload_stamp();

// Sets afile's privilege to 16 and keys to 0, then, when number.fdx knows
// the area (key: the number as five decimal digits, "00042"), copies privilege (byte 38) and keys (54-57) from
// the area's SYSFILE.DAT record (short read: defaults stay). A cbfind error
// is shown with cbt_report and the defaults stay.
void area_defaults(uint16_t area, Afile *afile);

// Position in filesbbs.dat of the entry found by find_duplicate; meaningful
// only between find_duplicate returning 1 and retire_entry.
extern int32_t duplicate_position;

// Follows the keys of `name` in filesbbs.ndx (stopping at the first key
// whose record has another name, ASCII case folded) for a live record in
// `area`. Returns 1 (position in duplicate_position) or 0.
int find_duplicate(uint16_t area, const char *name);

// Marks the record at duplicate_position deleted (80h) and removes its key
// `name` from filesbbs.ndx. The area chain and the record's strings stay.
void retire_entry(const char *name);

// Retires, as retire_entry does, every live file record of `area` whose
// name matches `mask` (8.3 wildcards, as dos_wildcard_match; no path),
// found through filesbbs.ndx, and logs each ("retired" file, area, by:
// the name of the file that replaces it). Returns how many it retired. A
// cbfind/cbnext/cbkey error is shown with cbt_report and ends the search.
int retire_matching(uint16_t area, const char *mask, const char *by);

// NIDREL: `rec` is prepared by the prompt cycle (area, name, flags, size,
// date, time, upload stamp, privilege, keys, altpath). A non-empty `descr`
// is copied into rec->descr. Retires an older live entry of the same name
// in the area, appends the record (add_record) and releases its strings.
// Before it changes anything it checks the board's lock
// (check_database_lock, safe_update.h). Returns 1, or -1 for an unknown area (area 65535 or empty name; nothing
// written; "unknown area - can't update\n").
int catalogue_file_nidrel(FileEntry *rec, const char *descr, const EchoOptions &opt);

// GORVA: `rec` holds the name, descr and upld from the control file; `area`
// and `tic_index` (index into tic_areas) come from its area line. Finds the
// file in the inbound directory ("ERROR - file `%s' not found - skipping\n"
// when absent), fills area, flags 01h, size, date, time, upload stamp and
// area_defaults, retires an older entry when opt.no_duplicates or the
// entry's DupByCrc flag asks for it, then, for each mask of `replaces`
// (may be null), the entries of the area that it matches (retire_matching),
// appends the record and releases its strings; the board's lock is
// checked first, as for NIDREL. Returns 1 when the file was catalogued, 0
// when it was not found.
int catalogue_file_gorva(FileEntry *rec, uint16_t area, int tic_index, const EchoOptions &opt,
                         const std::vector<std::string> *replaces = nullptr);
