// `fdbtool list`: the all-files listing a sysop publishes, as the board's
// callers see it (list_select.cpp), of every area or of --area N, in block
// and chain order: as text, as one web page, or as a site.
//
// Text, FILES.BBS style: per area a heading line "Area N: name", then one
// line per entry: a file as its name (padded to 12 characters), size, date
// (MM-DD-YY), download count in brackets and description; a comment as it
// stands; a blank line between areas. Texts keep their CP437 bytes unless
// --utf8. HTML: list_html.cpp (the page), list_site.cpp (the site).
#include <cstdlib>
#include <ctime>

#include "dos.h"
#include "list_web.h"

namespace {

// The text padded with blanks to `width` characters (UTF-8 characters
// with `utf8`, bytes without).
std::string padded(const std::string &text, size_t width, bool utf8) {
  size_t characters = 0;
  for (unsigned char c : text) characters += !utf8 || (c & 0xC0) != 0x80;
  return characters < width ? text + std::string(width - characters, ' ') : text;
}

void write_text(FILE *out, const std::vector<ListedArea> &areas, bool utf8, RecordReader *reader) {
  bool first = true;
  for (const ListedArea &area : areas) {
    std::fprintf(out, "%sArea %u: %s\n", first ? "" : "\n", area.number,
                 console_text(area.name, utf8).c_str());
    first = false;
    for (const RecordEntry *entry : area.entries) {
      const Record r = reader->read(*entry);
      std::string descr = console_text(r.descr, utf8);
      if (r.a.flags & AF_COMMENT) {
        std::fprintf(out, "%s\n", descr.c_str());
        continue;
      }
      std::fprintf(out, "%s %9s %8s [%4d]%s%s\n", padded(console_text(r.a.name, utf8), 12, utf8).c_str(),
                   size_column(r).c_str(), date_column(r).c_str(), r.a.download_count,
                   descr.empty() ? "" : " ", descr.c_str());
    }
  }
}

// The output is the directory of a site: one that is there, or a name
// that ends in a separator.
bool names_directory(const std::string &path) {
  return path.back() == '/' || path.back() == '\\' || dos_is_dir(path.c_str());
}

// When the page was made: now, or SOURCE_DATE_EPOCH where a build that
// must come out the same every time sets it.
std::string made_text() {
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  const char *fixed = dos_setting("SOURCE_DATE_EPOCH");
  if (fixed != nullptr && *fixed != '\0') {
    char *end;
    long long value = std::strtoll(fixed, &end, 10);
    if (*end == '\0' && value >= 0) now = value;
  }
  uint16_t date, time;
  dos_pack_time(now, &date, &time);
  return date_text(date) + " " + time_text(time).substr(0, 5);
}

ListHeading heading_of(const Options &options, const Board &board) {
  ListHeading h;
  h.title = options.title;
  if (h.title.empty()) {
    std::string name = board.prm.substr(board.prm.find_last_of("\\/:") + 1);
    name = name.substr(0, name.find('.'));
    h.title = name.empty() ? "Files" : "Files of " + cp437_to_utf8(shown_text(name));
  }
  h.made = made_text();
  if (options.since != 0) h.since = date_text(options.since);
  return h;
}

}  // namespace

int run_list(const Options &options) {
  Areas areas;
  if (const int status = read_areas(options.dir, options.area, &areas); status != EXIT_OK) return status;
  RecordReader reader(areas.board);
  std::vector<ListedArea> listed = listed_areas(areas, ListView{options.all, options.level, options.since}, &reader);
  const ReadArea read = [&reader](const ListedArea &area) {
    AreaRecords records;
    records.reserve(area.entries.size());
    for (const RecordEntry *entry : area.entries) records.push_back(reader.read(*entry));
    return records;
  };
  const std::string &output = options.output;
  bool site = !output.empty() && names_directory(output);
  if (site && !options.html) {
    complain("%s is a directory: a text listing goes to a file or to standard output", output.c_str());
    return EXIT_USAGE;
  }
  if (!output.empty() && !output_allowed(areas, output, site, &reader)) return EXIT_USAGE;
  if (site && !output_allowed(areas, site_path(SiteDir{output, ""}, "search"), true, &reader)) return EXIT_USAGE;
  ListHeading heading = heading_of(options, areas.board);
  if (site) {
    if (!write_site(output, listed, read, heading)) return EXIT_FATAL;
    return areas.damaged ? EXIT_NOT_ALL_WELL : EXIT_OK;
  }
  OutputFile file;
  if (!output.empty() && !output_begin(output, &file)) return EXIT_FATAL;
  FILE *out = output.empty() ? stdout : file.stream;
  if (options.html) {
    write_page(out, listed, read, heading);
  } else {
    write_text(out, listed, options.utf8, &reader);
  }
  if (output.empty() ? !output_written(stdout, "the listing") : !output_finish(&file, true))
    return EXIT_FATAL;
  return areas.damaged ? EXIT_NOT_ALL_WELL : EXIT_OK;
}
