// `fdbtool dump`: every area of filesbbs.adx and every record of it in block
// and chain order, each with its position and all its fields; without
// --area, then the records that no area reaches (the end record among them).
//
// Text: one line per area, then one indented line per record. --json: one
// JSON object per line, {"type":"area",...} or {"type":"record",...}, every
// field of the numb_idx entry or of the record (its 20 unused bytes as hex),
// texts as UTF-8 with every byte kept.
#include <cstdio>

#include "fdbtool.h"

namespace {

// Reads the whole board first, then prints it in two passes over one record table. The first pass
// follows each area's walk, reads the records again to get their texts, and marks their table
// indexes as reached. The second prints what stayed unmarked, so it has to come after every walk.
// Both passes print through the same two Dumper methods, which choose between JSON and text.
const char *place_name(Place place) { return place == Place::block ? "block" : "chain"; }

std::string json_words(const std::vector<std::string> &words) {
  std::string out = "[";
  // The comma goes before every word but the first, so no words give [] and two give ["a","b"].
  for (size_t i = 0; i < words.size(); ++i) out += (i ? "," : "") + json_string(words[i]);
  return out + "]";
}

std::string hex(const uint8_t *bytes, size_t n) {
  std::string out;
  // Two hex digits and the terminating zero that snprintf writes.
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

// Holds a reference to the areas, which must outlive it. utf8 affects the text form alone, as the
// JSON branches never call text().
struct Dumper {
  const Areas &areas;
  bool json, utf8;

  std::string text(const std::string &bytes) const { return console_text(bytes, utf8); }

  void area(const AreaWalk &walk) const {
    const numb_idx &e = walk.entry;
    const SysArea *sys = find_sysarea(areas.board, e.area);
    // An area that SYSFILE.DAT does not hold is still printed, with an empty name.
    std::string name = sys ? sys->name : "";
    if (json) {
      std::printf("{\"type\":\"area\",\"area\":%u,\"name\":%s,\"privilege\":%u,\"keys\":%u,"
                  "\"first\":%d,\"insert_rec\":%d,\"flags\":%s,\"flags_value\":%u}\n",
                  e.area, json_string(name).c_str(), e.privilege, e.keys, e.first, e.insert_rec,
                  json_words(area_flag_words(e.flags)).c_str(), e.flags);
      return;
    }
    std::printf("area %u \"%s\": privilege %u, keys %08X, first %d, insert_rec %d, flags %s\n", e.area,
                text(name).c_str(), e.privilege, e.keys, e.first, e.insert_rec,
                joined(area_flag_words(e.flags), " ").c_str());
  }

  void record(const Record &r, const char *place, int32_t area_entry) const {
    const Afile &a = r.a;
    if (json) {
      // area_entry is the area whose walk led here, while "area" is the number stored in the
      // record itself, so a reader can compare the two. The temporary strings behind the c_str()
      // calls live until printf returns.
      std::printf("{\"type\":\"record\",\"position\":%d,\"in\":\"%s\",\"area_entry\":%s,"
                  "\"area\":%u,\"name\":%s,\"privilege\":%u,\"size\":%d,\"date\":\"%s\","
                  "\"time\":\"%s\",\"flags\":%s,\"flags_value\":%u,\"keys\":%u,"
                  "\"upload_date\":\"%s\",\"upload_time\":\"%s\",\"downloads\":%d,"
                  "\"descr_len\":%u,\"altpath_len\":%u,\"upld_len\":%u,\"link\":%d,"
                  "\"unused\":\"%s\",\"descr\":%s,\"altpath\":%s,\"upld\":%s}\n",
                  r.position, place, area_entry < 0 ? "null" : std::to_string(area_entry).c_str(),
                  a.area, json_string(a.name).c_str(), a.privilege, a.size, date_text(a.date).c_str(),
                  time_text(a.time).c_str(), json_words(record_flag_words(a.flags)).c_str(), a.flags,
                  a.keys, date_text(a.upload_date).c_str(), time_text(a.upload_time).c_str(),
                  a.download_count, a.descr_len, a.altpath_len, a.upld_len, a.link,
                  hex(a.unused, sizeof a.unused).c_str(), json_string(r.descr).c_str(),
                  json_string(r.altpath).c_str(), json_string(r.upld).c_str());
      return;
    }
    // The text form leaves out the area entry, the three stored lengths, the unused bytes and the
    // numeric flags.
    std::printf("  %d %s: area %u, name \"%s\", flags %s, size %d, date %s %s, upload %s %s, "
                "privilege %u, keys %08X, downloads %d, link %d, descr \"%s\", altpath \"%s\", "
                "upld \"%s\"\n",
                r.position, place, a.area, text(a.name).c_str(),
                joined(record_flag_words(a.flags), " ").c_str(), a.size, date_text(a.date).c_str(),
                time_text(a.time).c_str(), date_text(a.upload_date).c_str(),
                time_text(a.upload_time).c_str(), a.privilege, a.keys, a.download_count, a.link,
                text(r.descr).c_str(), text(r.altpath).c_str(), text(r.upld).c_str());
  }
};

}  // namespace

int run_dump(const Options &options) {
  Areas areas;
  if (const int status = read_areas(options.dir, options.area, &areas); status != EXIT_OK) return status;
  Dumper d{areas, options.json, options.utf8};
  RecordReader reader(areas.board);
  // Indexed like table.records, not by file position, so it can be sized only after read_areas has
  // filled the table.
  std::vector<bool> reached(areas.table.records.size());
  for (const AreaWalk &walk : areas.walks) {
    d.area(walk);
    for (const Step &s : walk.order) {
      d.record(reader.read(areas.table.records[s.record]), place_name(s.place), walk.entry.area);
      // A record that several walks reach is printed each time; marking it again changes nothing.
      reached[s.record] = true;
    }
  }
  // With one area chosen, the records of all other areas would be unmarked too and would wrongly
  // appear here.
  if (options.area < 0) {
    bool heading = false;
    for (size_t i = 0; i < reached.size(); ++i) {
      if (reached[i]) continue;
      // Printed once, before the first such record, and never in JSON, where each line must be an
      // object.
      if (!options.json && !heading) std::printf("records in no area:\n");
      heading = true;
      // The -1 becomes "area_entry":null in JSON.
      d.record(reader.read(areas.table.records[i]), "none", -1);
    }
  }
  // Checked before the damage, so lost output gives status 3 even on a damaged board.
  if (!output_written(stdout, "the dump")) return EXIT_FATAL;
  return areas.damaged ? EXIT_NOT_ALL_WELL : EXIT_OK;
}
