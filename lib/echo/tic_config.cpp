// Reader of tic.cfg (format at the top of echo.h) and the tag lookup.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos.h"
#include "echo.h"
#include "echo_text.h"

// Turns the text lines of the configuration file into an in-memory table that maps tags to board
// areas, and answers tag lookups from it. Each line is cut in place into tokens, its keyword picks
// the action, and area lines append entries while local lines change the newest one, so line order
// matters. The results live in the globals below, which each read empties first; a lookup before a
// read finds an empty table.
TicArea *tic_areas = nullptr;
int tic_area_count = 0;
char *tic_inbound = nullptr;
bool tic_flea = false;

namespace {

constexpr int LINE_SIZE = 512;  // 511 characters and the terminator
constexpr const char *FIRST_DELIMS = " \t\n:";
constexpr const char *NEXT_DELIMS = " \t;\n";

// Splits a line into tokens. The first token ends at FIRST_DELIMS; every
// further one at NEXT_DELIMS, where ";" also ends the line's useful part:
// a token that would begin with ";" counts as missing.
struct Tokens {
  // Next unread character, or null once the line is used up. From then on every take returns null,
  // so callers may ask for several tokens and test them together afterwards.
  char *cursor;

  char *take(const char *delims) {
    if (cursor == nullptr) return nullptr;
    while (*cursor != '\0' && *cursor != ';' && std::strchr(delims, *cursor) != nullptr) ++cursor;
    if (*cursor == '\0' || *cursor == ';') {
      cursor = nullptr;
      return nullptr;
    }
    char *token = cursor;
    // The token is ended inside the line buffer itself, so it lives only as long as that buffer.
    // With "IN: C:\IN" the first call stops at the colon and yields "IN"; the next skips the blank
    // and yields "C:\IN", because ":" is not in NEXT_DELIMS.
    cursor += std::strcspn(cursor, delims);
    if (*cursor == '\0' || *cursor == ';') {
      *cursor = '\0';
      cursor = nullptr;
    } else {
      *cursor++ = '\0';
    }
    return token;
  }
};

void discard_table() {
  for (int i = 0; i < tic_area_count; ++i) {
    checked_free(tic_areas[i].tag);
    if (tic_areas[i].directory != nullptr) checked_free(tic_areas[i].directory);
  }
  // The array comes from realloc, so it goes back through free, while the strings go through
  // checked_free.
  std::free(tic_areas);
  tic_areas = nullptr;
  tic_area_count = 0;
  if (tic_inbound != nullptr) checked_free(tic_inbound);
  tic_inbound = nullptr;
  tic_flea = false;
}

void add_area(const char *directory, const char *tag, bool keep_directory) {
  int area = get_area_number(directory);
  void *grown = std::realloc(tic_areas, sizeof(TicArea) * (tic_area_count + 1));
  if (grown == nullptr) fatal("realloc failed - not enough memory\n");
  tic_areas = static_cast<TicArea *>(grown);
  TicArea &entry = tic_areas[tic_area_count++];
  // A directory without an area gives -1, which the cast stores as 65535, the value of
  // TIC_UNKNOWN_AREA.
  entry.area = static_cast<uint16_t>(area);
  entry.flag = 0;
  entry.tag = copy_text(tag);
  entry.directory = keep_directory ? copy_text(directory) : nullptr;
}

void take_inbound(const char *directory, const EchoOptions &opt) {
  if (tic_inbound != nullptr) checked_free(tic_inbound);
  // The one extra byte leaves room for the backslash that add_slash may append in place.
  tic_inbound = add_slash(copy_text(directory, 1));
  if (!opt.quiet) std::printf("inbound directory is %s\n", tic_inbound);
}

void read_line(char *line, const EchoOptions &opt) {
  if (line[0] == ';' || line[0] == '\0' || line[0] == '\n') return;
  Tokens tokens{line};
  const char *keyword = tokens.take(FIRST_DELIMS);
  if (keyword == nullptr) return;
  switch (keyword_lookup(keyword, tic_keywords)) {
    case TIC_KW_AREA: {
      const char *directory = tokens.take(NEXT_DELIMS);
      const char *tag = tokens.take(NEXT_DELIMS);
      if (directory != nullptr && tag != nullptr)
        add_area(directory, tag, !opt.gorva_mode || opt.keep_directories);
      break;
    }
    case TIC_KW_LOCAL: {
      const char *word = tokens.take(NEXT_DELIMS);
      if (word != nullptr && ascii_equal(word, "DupByCrc") && tic_area_count > 0)
        tic_areas[tic_area_count - 1].flag = 1;
      break;
    }
    case TIC_KW_IN: {
      const char *directory = tokens.take(NEXT_DELIMS);
      if (opt.gorva_mode && directory != nullptr) take_inbound(directory, opt);
      break;
    }
    case TIC_KW_FLEA:
      if (opt.gorva_mode) tic_flea = true;
      break;
    default:
      break;
  }
}

}  // namespace

const char *tic_config_name(const char *given) {
  if (given != nullptr) return given;
  // A TIC variable set to nothing names no file: the default applies.
  const char *env = dos_setting("TIC");
  return env != nullptr && *env != '\0' ? env : "tic.cfg";
}

void read_tic_config(const char *name, const EchoOptions &opt) {
  FILEDB_ASSERT(name != NULL);
  FILEDB_ASSERT(*name != '\0');
  discard_table();
  char *path = copy_text(name);
  capitalize_words(path);
  if (opt.verbose && !opt.gorva_mode) std::printf("using TIC config file `%s'\n", path);

  FILE *file = dos_fopen(path, "r");
  if (file == nullptr) fatal_open_error(path);
  if (!opt.quiet) std::printf("Reading %s\n", path);

  char line[LINE_SIZE];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    // Echoed before parsing, since read_line writes zero bytes into the buffer and would cut the
    // output short.
    if (opt.verbose) std::printf("%s", line);
    read_line(line, opt);
  }
  std::fclose(file);
  checked_free(path);

  if (opt.verbose) {
    std::printf("%d area tags found\n", tic_area_count);
    for (int i = 0; i < tic_area_count; ++i)
      std::printf("\tarea %5u flag %d tag %s\n", static_cast<unsigned>(tic_areas[i].area),
                  tic_areas[i].flag, tic_areas[i].tag);
  }
}

int find_tic_area(const char *tag, int *index) {
  size_t len = std::strlen(tag);
  for (int i = 0; i < tic_area_count; ++i) {
    // Only the length of the searched tag counts: "NODE" finds an entry "NODELIST", but "NODELIST"
    // does not find "NODE". Among several matches the earliest area line wins.
    if (ascii_equal_n(tic_areas[i].tag, tag, len)) {
      if (index != nullptr) *index = i;
      // For an unknown area the index is still set, so a caller can tell this -1 from a tag that
      // matched nothing.
      return tic_areas[i].area == TIC_UNKNOWN_AREA ? -1 : tic_areas[i].area;
    }
  }
  if (index != nullptr) *index = -1;
  return -1;
}
