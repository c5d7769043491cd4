// FILES.BBS listing reader; the line format and the records it yields are
// described in listing.h.
#include "listing.h"

#include <cstdio>
#include <cstring>

#include "dos.h"

// Both tables go through the same reading path: read_listing prints the message of the table it is
// given when the file does not open, and file_line consults the two switches for each file line.
const ListingRules converter_rules = {"FILES.BBS not found for this area\n", true, true};
const ListingRules reindexer_rules = {"warning - FILES.BBS not found for this area\n",
                                      false, false};

// The reader only adds to these, so the totals run on over all listings of a process.
ListingCounters listing_counters;

namespace {

constexpr uint8_t RAISED_PRIVILEGE = 176;
// set_lengths stores the length of the alternate path in 8 bits, and 255 is the largest value that
// fits.
constexpr int ALTPATH_MAX = 255;
constexpr char WHITE_SPACE[] = " \t\n\v\f\r";

void ascii_upcase(char *text) {
  for (; *text; ++text)
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
}

char *copy_text(const char *text, size_t length) {
  char *copy = static_cast<char *>(checked_malloc(static_cast<uint16_t>(length + 1)));
  if (copy == nullptr) out_of_memory();
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// Reads the next piece of at most LISTING_LINE_MAX characters. A line of
// exactly that length keeps its line feed (no empty piece follows it).
bool read_piece(FILE *listing, char line[LISTING_LINE_MAX + 1]) {
  // A read error ends the loop in read_listing just as the end of the file does.
  if (fgets(line, LISTING_LINE_MAX + 1, listing) == nullptr) return false;
  if (strchr(line, '\n') == nullptr && strlen(line) == LISTING_LINE_MAX) {
    int next = fgetc(listing);
    // Text of 511 characters plus LF fills the buffer before the LF is read. The LF is dropped
    // here, or the next call would return it as an empty line and so an extra comment record. Any
    // other character starts the next piece and goes back.
    if (next != '\n' && next != EOF) ungetc(next, listing);
  }
  return true;
}

// Cut at the first LF, first ^Z to a blank, trailing white space off.
void prepare_line(char *line) {
  char *lf = strchr(line, '\n');
  if (lf != nullptr) *lf = '\0';
  char *eof = strchr(line, '\x1a');
  // The blank lets strip_trailing remove a ^Z at the end together with the blanks around it:
  // "Good^Z  " becomes "Good".
  if (eof != nullptr) *eof = ' ';
  strip_trailing(line);
}

bool is_comment_line(const char *line) {
  if (strlen(line) < 2) return true;
  // Without the cast, characters from 80h up could be negative where char is signed, pass the test
  // for below 20h and turn file lines into comments.
  const unsigned char first = static_cast<unsigned char>(line[0]);
  return first == '@' || first == '\t' || first == ' ' || first == '-' || first == '>' ||
         first < 0x20 || first == 0x7f;
}

void set_lengths(FileEntry *entry) {
  entry->afile->descr_len = static_cast<uint16_t>(entry->descr ? strlen(entry->descr) : 0);
  entry->afile->altpath_len =
      static_cast<uint8_t>(entry->altpath ? strlen(entry->altpath) : 0);
  entry->afile->upld_len = 0;
}

void comment_line(ListingArea *area, const char *line, const ListingWriter *writer,
                  FileEntry *entry) {
  // A higher privilege is kept. The change stays in *area after the call, so it holds for the rest
  // of the listing.
  if (line[0] == '@' && area->privilege < RAISED_PRIVILEGE) area->privilege = RAISED_PRIVILEGE;
  entry->afile->flags = AF_COMMENT;
  // A line of one character is kept as it is, even a lone CR.
  const bool starts_with_cr = line[0] == '\r' && line[1] != '\0';
  entry->descr = starts_with_cr ? copy_text(" ", 1) : copy_text(line, strlen(line));
  set_lengths(entry);
  writer->write(entry, writer->context);
}

void reject(const char *text, const ListingWriter *writer) {
  printf("file name error `%s'\n", text);
  if (writer->skipped) writer->skipped(writer->context);
}

void file_line(const ListingArea *area, char *line, const ListingRules *rules,
               const ListingWriter *writer, FileEntry *entry) {
  char *token = line;
  const size_t token_len = strcspn(line, WHITE_SPACE);
  char *descr = line + token_len;
  // The description must be located before the token is terminated; afterwards strspn would stop
  // at the new NUL and find every description empty.
  descr += strspn(descr, WHITE_SPACE);
  token[token_len] = '\0';

  // The two ways of upper-casing exclude each other: this one also changes the path, while the
  // country map below is applied to the name alone.
  if (rules->upcase_whole_token) ascii_upcase(token);
  char *slash = strrchr(token, '\\');
  char *name = slash ? slash + 1 : token;
  if (!rules->upcase_whole_token) country_upcase(name);
  // For "C:\other\foo.zip" the path length is 9, the last backslash included, and the name is
  // "foo.zip".
  const size_t path_len = static_cast<size_t>(name - token);
  // A record's name has 1 to 12 characters; a token that ends in a
  // backslash names a directory only and is reported whole.
  if (name[0] == '\0' || strlen(name) > LISTING_NAME_MAX || path_len > ALTPATH_MAX) {
    reject(name[0] == '\0' || path_len > ALTPATH_MAX ? token : name, writer);
    return;
  }

  // Copies are made only after the checks, so a rejected line leaves no strings in the entry.
  entry->descr = copy_text(descr, strlen(descr));
  if (path_len > 0)
    entry->altpath = copy_text(token, path_len);
  else if (rules->area0_downpath && area->number == 0 && area->downpath[0] != '\0')
    entry->altpath = copy_text(area->downpath, strlen(area->downpath));
  set_lengths(entry);
  find_listed_file(area->downpath, name, entry, writer);
}

}  // namespace

// No separator is added, so downpath must end in its backslash: "C:\files\" gives
// "C:\FILES\FILES.BBS".
void make_listing_path(const char *downpath, char *path) {
  snprintf(path, LISTING_PATH_MAX + 1, "%sfiles.bbs", downpath);
  ascii_upcase(path);
}

bool read_listing(ListingArea *area, const char *listing_path, const ListingRules *rules,
                  const ListingWriter *writer, FileEntry *entry) {
  FILE *listing = dos_fopen(listing_path, "r");
  if (listing == nullptr) {
    fputs(rules->not_found_message, stdout);
    return false;
  }
  if (writer->opened) writer->opened(listing_path, writer->context);

  char line[LISTING_LINE_MAX + 1];
  int number = 0;
  while (read_piece(listing, line)) {
    ++listing_counters.lines_read;
    // The kinds of line set only the strings they have, and set_lengths looks at both texts, so
    // this relies on free_strings leaving the released pointers null.
    free_strings(entry);
    *entry->afile = Afile{};
    printf("%5d\r", ++number);
    prepare_line(line);
    if (is_comment_line(line))
      comment_line(area, line, writer, entry);
    else
      file_line(area, line, rules, writer, entry);
  }
  fclose(listing);
  free_strings(entry);
  printf("\n");
  if (writer->finished) writer->finished(writer->context);
  return true;
}

int find_listed_file(const char *downpath, const char *name, FileEntry *entry,
                     const ListingWriter *writer) {
  FILEDB_ASSERT(strlen(name) <= LISTING_NAME_MAX);
  char listed[LISTING_NAME_MAX + 1];  // name may be entry->afile->name itself
  snprintf(listed, sizeof listed, "%s", name);
  const char *directory =
      entry->altpath != nullptr && entry->altpath[0] != '\0' ? entry->altpath : downpath;
  const size_t dir_len = strlen(directory);
  // Room for the directory, a backslash that add_slash may append, a name of 12 characters and the
  // NUL.
  char *pattern = static_cast<char *>(
      checked_malloc(static_cast<uint16_t>(dir_len + 1 + LISTING_NAME_MAX + 1)));
  if (pattern == nullptr) out_of_memory();
  memcpy(pattern, directory, dir_len + 1);
  add_slash(pattern);
  strcat(pattern, listed);
  heap_check();

  Afile *a = entry->afile;
  DosFind search;
  DosFindData found;
  const bool matched = dos_findfirst(pattern, &found, &search) == 0;
  checked_free(pattern);

  // The name is written from the local copy because source and target would overlap when the
  // caller passes the record's own name.
  snprintf(a->name, sizeof a->name, "%s", listed);
  a->size = 0;
  a->date = 0;
  a->time = 0;
  if (!matched) {
    // This also covers a wildcard without a match, so "*.LZH" is stored as the name of a missing
    // file.
    a->flags = AF_FILE | AF_MISSING;
    writer->write(entry, writer->context);
    return 1;
  }
  if (strpbrk(listed, "*?") == nullptr) {
    a->flags = AF_FILE;
    a->size = found.size;
    a->date = found.date;
    a->time = found.time;
    writer->write(entry, writer->context);
    return 1;
  }

  // Size, date and time are still the zeros set above; the first match waits in `found` until the
  // loop.
  a->flags = AF_WILDCARD | AF_MISSING;
  ++listing_counters.star_names;
  writer->write(entry, writer->context);
  int handed = 1;
  do {
    // Each field is set again for every match because the writer may have changed the record. With
    // two matches for "*.ZIP" the function returns 3.
    snprintf(a->name, sizeof a->name, "%s", found.name);
    a->size = found.size;
    a->date = found.date;
    a->time = found.time;
    a->flags = AF_EXPANDED | AF_FILE;
    if (writer->before_expanded) writer->before_expanded(entry, writer->context);
    ++listing_counters.expanded;
    writer->write(entry, writer->context);
    ++handed;
  } while (dos_findnext(&found, &search) == 0);
  return handed;
}
