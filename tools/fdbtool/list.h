// What the forms of `fdbtool list` share: which entries a listing shows
// (ListView), each area's shown entries in listing order with its figures,
// the columns of a file entry, the page's heading, and output written under
// a temporary name and put in its place only once it is whole.
//
// Forms: the text listing (list.cpp), one web page (list_html.cpp) and a
// site of pages with a search index (list_site.cpp, list_search.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "fdbtool.h"

// ---- What a listing shows (list_select.cpp) --------------------------------

struct ListView {
  bool all = false;     // every live entry, the board's own markers as well
  int level = -1;       // what a caller of this privilege sees; -1: each
                        // area's own privilege
  uint16_t since = 0;   // only files uploaded on or after this packed date
                        // (0: every entry)
};

struct ListedArea {
  uint16_t number;
  std::string name;                          // from SYSFILE.DAT, CP437
  std::vector<const RecordEntry *> entries;  // shown, in block and chain order
  int64_t files = 0;                         // file entries among them that a
  int64_t bytes = 0;                         // caller can download, their size
};

// The board's markers, which it never shows a caller: an "@" comment (the
// start of a section of higher privilege), a ">" comment (where new
// uploads go) and the "-FILE:" placeholder of an area without a listing.
bool is_board_marker(const Record &r);
// A file entry whose file is there to download (not missing, not a
// wildcard line).
bool is_downloadable(const Record &r);
// The areas of `areas` that the view shows, each with its shown entries
// (each record read through `reader` to judge it).
// Without `all`, an entry shows when it is live, no marker, and of a
// privilege at most the caller's; an area that SYSFILE.DAT does not hold,
// and with a level an area above it, does not show at all. With `since`, only downloadable files uploaded since then,
// and only the areas that hold one.
std::vector<ListedArea> listed_areas(const Areas &areas, const ListView &view, RecordReader *reader);

// The records of a listed area's entries, with their texts, in listing
// order: read again when a form writes the area, so that the records of
// one area at a time are held, never the data file's.
using AreaRecords = std::vector<Record>;
using ReadArea = std::function<AreaRecords(const ListedArea &)>;

// The size ("missing" for a missing file, empty for a wildcard line) and the
// date (MM-DD-YY, empty where the size is not a file's) of a file entry.
std::string size_column(const Record &r);
std::string date_column(const Record &r);

// ---- Headings (list_html.cpp) -----------------------------------------------

struct ListHeading {
  std::string title;   // UTF-8: --title, or "Files of" the parameter file's name
  std::string made;    // "YYYY-MM-DD HH:MM", local time
  std::string since;   // "YYYY-MM-DD" of --since or --days, or empty
};

// One self-contained UTF-8 page: a table per area and a search box that
// filters the entries in the page.
void write_page(FILE *out, const std::vector<ListedArea> &areas, const ReadArea &read,
                const ListHeading &heading);
// The site in directory `dir`: an index page, one page per area and the
// search index they load when the search box is used (list_site.cpp).
// false after a message.
bool write_site(const std::string &dir, const std::vector<ListedArea> &areas, const ReadArea &read,
                const ListHeading &heading);

// ---- Output (list_output.cpp) ------------------------------------------------

// A file written under a temporary name beside its place: ".NAME.PID.tmp".
struct OutputFile {
  std::string path;   // where it goes
  std::string temp;   // where it is written
  FILE *stream = nullptr;
};
// Creates the temporary file; false after a message.
bool output_begin(const std::string &path, OutputFile *file);
// Flushes and closes the stream and, when all of it was written, puts the
// file in its place (forced to the storage device first with `durable`);
// else removes it. false after a message.
bool output_finish(OutputFile *file, bool durable);
// The path without the separators that end it (a root keeps its own).
std::string without_end_separator(std::string path);
// The place `path` (a file, or with `is_dir` a directory the site goes into)
// is none the board keeps its own files in: not the system directory, not
// an area's download directory or a record's alternate directory, not the
// board's parameter file (the records' alternate directories read through
// `reader`). false after a message naming what it is.
bool output_allowed(const Areas &areas, const std::string &path, bool is_dir, RecordReader *reader);
