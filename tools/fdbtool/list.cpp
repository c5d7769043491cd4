// `fdbtool list`: the all-files listing a sysop publishes, every live entry
// of every area (or of --area N) in block and chain order.
//
// Text, FILES.BBS style: per area a heading line "Area N: name", then one
// line per entry: a file as its name (padded to 12), size, date (MM-DD-YY),
// download count in brackets and description; a comment as it stands; a
// blank line between areas. Texts keep their CP437 bytes unless --utf8.
// HTML: list_html.cpp.
#include <cerrno>
#include <cstring>

#include "dos.h"
#include "fdbtool.h"
#include "list.h"

std::vector<ListedArea> listed_areas(const Areas &areas) {
  std::vector<ListedArea> out;
  for (const AreaWalk &walk : areas.walks) {
    const SysArea *sys = find_sysarea(areas.board, walk.entry.area);
    ListedArea area{walk.entry.area, sys ? sys->name : "", {}};
    for (const Step &s : walk.order) {
      const RecordEntry &r = areas.table.records[s.record];
      if (!(r.flags & AF_DELETED)) area.entries.push_back(&r);
    }
    out.push_back(std::move(area));
  }
  return out;
}

std::string size_column(const Record &r) {
  if (r.a.flags & AF_MISSING) return (r.a.flags & AF_WILDCARD) ? "" : "missing";
  return std::to_string(r.a.size);
}

std::string date_column(const Record &r) {
  if (r.a.flags & AF_MISSING) return "";
  char text[16];
  std::snprintf(text, sizeof text, "%02d-%02d-%02d", (r.a.date >> 5) & 0x0F, r.a.date & 0x1F,
                (1980 + (r.a.date >> 9)) % 100);
  return text;
}

namespace {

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
      std::fprintf(out, "%-12s %9s %8s [%4d]%s%s\n", console_text(r.a.name, utf8).c_str(),
                   size_column(r).c_str(), date_column(r).c_str(), r.a.download_count,
                   descr.empty() ? "" : " ", descr.c_str());
    }
  }
}

}  // namespace

int run_list(const Options &options) {
  Areas areas;
  if (!read_areas(options.dir, options.area, &areas)) return EXIT_UNUSABLE;
  FILE *out = stdout;
  if (!options.output.empty()) {
    out = dos_fopen(options.output.c_str(), "wb");
    if (out == nullptr) {
      complain("cannot create %s: %s", options.output.c_str(), std::strerror(errno));
      return EXIT_UNUSABLE;
    }
  }
  std::vector<ListedArea> listed = listed_areas(areas);
  RecordReader reader(areas.board);
  if (options.html) {
    write_html(out, listed, &reader);
  } else {
    write_text(out, listed, options.utf8, &reader);
  }
  if (!output_written(out, options.output.empty() ? "the listing" : options.output.c_str()))
    return EXIT_UNUSABLE;
  return areas.damaged ? EXIT_PROBLEM : EXIT_SOUND;
}
