// The pieces that the web page, the site's pages and the site's search
// index share: escaped texts, the rows of an area's entries, the style and
// scripts every page holds, and the folding of texts for the search.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "list.h"

// ---- Texts and rows (list_html.cpp) ------------------------------------------

// The UTF-8 text with &, <, >, " and ' escaped.
std::string html_text(const std::string &utf8);
// A CP437 text as the board shows it (up to its first zero byte), in UTF-8
// and escaped.
std::string html_cp437(const std::string &bytes);
// 1,234,567.
std::string thousands(int64_t n);
// A size in bytes as a person reads it: "512 bytes", "1.5 KB", "12.3 MB"
// (units of 1024).
std::string size_text(int64_t bytes);
// "1,234 files" (or "1 file") "in 12 areas, 12.3 MB" for the areas shown.
std::string figures_text(const std::vector<ListedArea> &areas);

// For each entry of the area, the index of the first entry of the block of
// drawing it belongs to, or -1. A block is a run of consecutive comments
// of which at least one holds a box-drawing or block character (B0h-DFh):
// such a run is shown as one preformatted block whose lines touch.
std::vector<int> drawing_blocks(const AreaRecords &entries);

// The entries of an area as tables of at most kRowsPerTable rows (a page
// of ten thousand entries paints its first rows at once, and the browser
// lays out only what is in view). With `anchors`, every row has the id
// "e" and its entry's number in the area (from 1), a block of drawing that
// of its first line.
constexpr size_t kRowsPerTable = 200;
void append_entries(std::string *out, const AreaRecords &entries, bool anchors);

// The document up to and including the opening <body>, with the title and
// the style.
void append_head(std::string *out, const std::string &title);
// kFoldScript and the script in one function, their placeholders filled
// in, in a <script> element.
void append_script(std::string *out, const char *script);

// ---- Style and scripts (list_assets.cpp) ---------------------------------------

extern const char *const kPageStyle;
// The folding of a query and the count of hits, which both scripts use.
extern const char *const kFoldScript;
// Filters the rows of a single page as one types.
extern const char *const kPageScript;
// Searches the site's index as one types (list_search.cpp writes it).
extern const char *const kSiteScript;

// ---- Search (list_search.cpp) ---------------------------------------------------

// What a CP437 character is for the search: lower-case letters and digits
// as themselves, accented letters as their base letters ("é" -> "e", "æ" ->
// "ae", "ß" -> "ss"); "" for every other character, which parts words.
const char *search_fold(unsigned char c);
// The folding of the characters 80h-FFh as a JavaScript object literal
// {"é":"e",...}, so that the pages fold a query as the index was folded.
std::string search_fold_table();
// The words of a CP437 text for the search: folded, of 2 to kWordMax
// characters (a longer word is cut there).
constexpr size_t kWordMax = 32;
void search_words(const std::string &bytes, std::vector<std::string> *words);

// The digits of the postings: a number is written in base 32, most
// significant digit first, every digit but the last from kPostingMore and
// the last from kPostingLast.
extern const char kPostingLast[33];
extern const char kPostingMore[33];
void append_posting(std::string *out, uint32_t value);

// ---- The site's files (list_output.cpp, list_search.cpp) ------------------------

// A directory of the site: as the user named it (for messages) and its host
// path, resolved once for all its files.
struct SiteDir {
  std::string shown;
  std::string host;
};
// The path of a file of the directory, for messages.
std::string site_path(const SiteDir &dir, const std::string &name);
// Writes `content` as the file `name` of the directory: under a temporary
// name first, put in its place once whole. false after a message.
bool site_file(const SiteDir &dir, const std::string &name, const std::string &content);

// The search index of the shown entries in the directory `search`: the
// names of the files written go to *written, so that files an earlier run
// left there can be removed. false after a message.
bool write_search_index(const SiteDir &search, const std::vector<ListedArea> &areas, const ReadArea &read,
                        std::vector<std::string> *written);
// Entries per block of the search index's rows.
constexpr uint32_t kRowsPerBlock = 512;
// The page of area `number`: "area-N.html".
std::string area_page(uint16_t number);
