// FILES.BBS listing reader, shared by the converter (MIRVANE) and the
// re-indexer (DASKO).
//
// A listing is the plain text file "files.bbs" in an area's download
// directory. It is read in text mode (CR before LF dropped), at most 511
// characters per line; a longer line is split into 511-character pieces and
// each piece is a line of its own.
//
// Line kinds, tested in this order on the prepared line (cut at the first
// LF, first ^Z turned into a blank, trailing blanks/tabs/LF/^Z stripped):
//
//   | Test                                        | Kind    | Text kept       |
//   |---------------------------------------------|---------|-----------------|
//   | shorter than 2 characters                   | comment | the line        |
//   | first character '@'                         | comment | the line        |
//   | first character TAB, ' ', '-' or '>'        | comment | the line        |
//   | first character CR                          | comment | a single " "    |
//   | first character other control (00-1F, 7F)   | comment | the line        |
//   | anything else                               | file    | token + descr   |
//
// A file line is a token (up to the first white space), white space, and the
// description (the rest, possibly empty). Everything of the token up to and
// including its last backslash is the alternate path, the rest the name,
// which may hold the wildcards '*' and '?'.
//
// Records handed to the writer (afile flags; the writer fills in the area,
// privilege, keys, upload stamps and download count):
//
//   | Record          | Flags | Name            | Size/date/time | Descr     | Altpath   |
//   |-----------------|-------|-----------------|----------------|-----------|-----------|
//   | comment         | 02h   | empty           | 0              | the text  | none      |
//   | file found      | 01h   | listed name     | directory's    | the line's| the line's|
//   | file missing    | 11h   | listed name     | 0              | the line's| the line's|
//   | star name       | 30h   | the pattern     | 0              | the line's| the line's|
//   | expanded entry  | 41h   | matching name   | the match's    | the line's| the line's|
//
// The star name comes only for a wildcard name with at least one match; a
// wildcard name without a match gives a missing record.
//
// Conventions:
// - The record buffer is the caller's FileEntry (with its Afile). Before each
//   line the reader releases the entry's strings (free_strings) and zeroes the
//   64-byte record; afterwards the strings are released again. The writer may
//   change the Afile and the uploader, and may release the description and
//   alternate path after any record except a star name or an expanded entry:
//   the expanded entries that follow share them.
// - The reader sets descr_len and altpath_len from the line's texts
//   (upld_len 0) before the line's records are handed over; find_listed_file
//   leaves all three as they are.
// - Every text is allocated with checked_malloc; the reader never stops the
//   process itself except through the support routines' fatal path.
#pragma once

#include <cstdint>

#include "filedb.h"

// Longest listing path: a 255-character downpath and "FILES.BBS".
constexpr int LISTING_PATH_MAX = 255 + 9;
// Longest piece of a line that is read at once.
constexpr int LISTING_LINE_MAX = 511;
// Longest file name that a record can hold.
constexpr int LISTING_NAME_MAX = 12;

// The rules in which the two readers differ.
//
//   | Aspect               | converter_rules            | reindexer_rules             |
//   |----------------------|----------------------------|-----------------------------|
//   | missing listing      | "FILES.BBS not found ..."  | "warning - FILES.BBS ..."   |
//   | upper-casing         | whole token, ASCII         | name only, country case map |
//   | area 0, no path      | the downpath as altpath    | no alternate path           |
//
// Both readers report a name longer than 12 characters (wildcard names
// included), an empty name (a token that ends in a backslash) or a path
// longer than 255, with "file name error `%s'\n" and skip the line (the
// writer's `skipped` hook is told); the text shown is the name, or the whole
// token for an empty name or a long path.
struct ListingRules {
  const char *not_found_message;
  bool upcase_whole_token;   // true: whole token, ASCII; false: name, country map
  bool area0_downpath;       // area 0: a line without a path gets the downpath
};
extern const ListingRules converter_rules;
extern const ListingRules reindexer_rules;

// The area whose listing is read.
struct ListingArea {
  uint16_t number;
  const char *downpath;  // as stored in SYSFILE.DAT (a directory with its backslash)
  uint8_t privilege;     // current privilege; an "@" comment raises it to 176
  uint32_t keys;         // access keys
};

// The tool's side of the reading. Every hook gets `context`; hooks other
// than `write` may be null.
struct ListingWriter {
  // Writes the record in *entry (see the conventions above).
  void (*write)(FileEntry *entry, void *context);
  // Called with the expanded entry already in *entry (name, size, date, time,
  // flags 41h) just before it is handed to `write`; the re-indexer takes over
  // the old entry's data here.
  void (*before_expanded)(FileEntry *entry, void *context);
  // Called when the listing has been opened, before its first line, with the
  // listing's path (the converter writes its batch-file lines here).
  void (*opened)(const char *listing_path, void *context);
  // Called for a file line that was reported and skipped (name or path too
  // long); no record was handed over for it.
  void (*skipped)(void *context);
  // Called at the end of an opened listing, after the closing "\n" (the
  // converter's orphan search).
  void (*finished)(void *context);
  void *context;
};

// Counters of the reader, process-wide, starting at 0.
struct ListingCounters {
  int32_t lines_read;     // every line (each 511-character piece) read
  int32_t star_names;     // star-name records handed over
  int32_t expanded;       // expanded entries handed over
};
extern ListingCounters listing_counters;

// The listing's path: downpath followed by "files.bbs", ASCII upper-cased.
// Requires: path holds LISTING_PATH_MAX + 1 bytes.
void make_listing_path(const char *downpath, char *path);

// Reads the listing at `listing_path` for `area` and hands every record to
// the writer in listing order, printing the line number as "%5d\r" for each
// line and "\n" at the end. Returns true when the listing could be opened;
// otherwise prints rules->not_found_message and returns false.
bool read_listing(ListingArea *area, const char *listing_path,
                  const ListingRules *rules, const ListingWriter *writer,
                  FileEntry *entry);

// Looks `name` up in entry->altpath if it is set and not empty, else in
// `downpath` (the directory through add_slash), and hands to the writer one
// record (found 01h or missing 11h), or a star name (30h) followed by one
// expanded entry (41h) per match in directory order. Only the name, flags,
// size, date and time of *entry are set; the description and alternate path
// stay as the caller left them. Returns the number of records handed over.
// Requires: name holds at most LISTING_NAME_MAX characters.
int find_listed_file(const char *downpath, const char *name, FileEntry *entry,
                     const ListingWriter *writer);
