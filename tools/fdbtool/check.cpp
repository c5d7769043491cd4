// `fdbtool check`: every fault of the database, one line each, then a
// summary line; exit status 1 when there is any.
//
// Faults found here (the index files in check_index.cpp, the directories in
// check_disk.cpp):
//   journal, swap-marker   a file left by an interrupted run
//   sysfile-record         a SYSFILE.DAT record too short or cut short
//   adx-size               filesbbs.adx empty or not a whole number of entries
//   adx-duplicate          a second entry of the same area
//   adx-flags              flag bits other than 01h and 02h
//   adx-first              `first` not at a record of the area
//   adx-insert-rec         the insertion record not a comment of the block
//   record-cut-short       a record that runs past the end of the data file
//   record-name            a name without its zero byte, or a file entry
//                          without a name
//   record-flags           a combination of flags that no tool stores
//   end-record             the end record missing, damaged or doubled
//   link-outside, link-not-record, chain-cycle, chain-other-area,
//   stray-link             links of the blocks and chains (records.cpp)
//   unreachable            a live record in no area's block or chain
#include <set>

#include "check.h"
#include "dos.h"
#include "run_log.h"

namespace {

constexpr const char *ADX = "filesbbs.adx";
constexpr const char *DAT = "filesbbs.dat";

void check_leftovers(Checker *c) {
  const struct {
    const char *name, *kind, *what;
  } leftovers[] = {
      {"filesbbs.jnl", "journal", "the journal of an interrupted run is still there"},
      {"filesbbs.swp", "swap-marker", "an interrupted re-index or conversion did not finish its swap"},
  };
  for (const auto &l : leftovers)
    if (dos_exists(board_file(c->board, l.name).c_str())) c->add(l.kind, l.name, -1, -1, l.what);
}

void check_sysfile(Checker *c) {
  if (c->board.sysfile_damage >= 0)
    c->add("sysfile-record", "SYSFILE.DAT", c->board.sysfile_damage, -1,
           "a record shorter than its fixed part or cut short by the end of the file");
}

void check_area_index(Checker *c) {
  const Board &b = c->board;
  if (b.adx.size() % NUMB_IDX_SIZE != 0)
    c->add("adx-size", ADX, -1, -1,
           std::to_string(b.adx.size()) + " bytes are not a whole number of 18-byte entries");
  if (b.areas.empty()) c->add("adx-size", ADX, -1, -1, "the area index holds no entry");
  // The order of the entries is no fault: the converter writes them in
  // SYSFILE.DAT order and every reader sorts them as it loads them.
  std::set<uint16_t> seen;
  for (size_t i = 0; i < b.areas.size(); ++i) {
    const numb_idx &e = b.areas[i];
    int64_t at = static_cast<int64_t>(i) * NUMB_IDX_SIZE;
    if (!seen.insert(e.area).second) c->add("adx-duplicate", ADX, at, e.area, "a second entry of the area");
    if (e.flags & ~(NUMB_HAS_AT_COMMENT | NUMB_HAS_INSERT_REC))
      c->add("adx-flags", ADX, at, e.area, "flags " + joined(area_flag_words(e.flags), " "));
  }
}

bool valid_flags(uint16_t flags) {
  switch (flags & ~AF_DELETED) {
    case AF_FILE:
    case AF_COMMENT:
    case AF_FILE | AF_ORPHAN:
    case AF_FILE | AF_MISSING:
    case AF_WILDCARD | AF_MISSING:
    case AF_FILE | AF_EXPANDED:
      return true;
    default:
      return false;
  }
}

void check_records(Checker *c) {
  const Image &dat = c->board.dat;
  if (c->table.end < static_cast<int32_t>(dat.size()))
    c->add("record-cut-short", DAT, c->table.end, -1,
           "the record runs past the end of the file at " + std::to_string(dat.size()));
  int end_records = 0;
  for (const Record &r : c->table.records) {
    if (r.a.area == END_RECORD_AREA) {
      if (!is_end_record(dat, r)) c->add("end-record", DAT, r.position, -1, "a damaged end record");
      if (++end_records == 2) c->add("end-record", DAT, r.position, -1, "a second end record");
      continue;
    }
    if (!r.name_terminated) {
      c->add("record-name", DAT, r.position, r.a.area, "the name has no zero byte in its 13 bytes");
    } else if ((r.a.flags & AF_FILE) && r.a.name[0] == '\0') {
      c->add("record-name", DAT, r.position, r.a.area, "a file entry without a name");
    }
    if (!valid_flags(r.a.flags))
      c->add("record-flags", DAT, r.position, r.a.area, "flags " + joined(record_flag_words(r.a.flags), " "));
  }
  if (end_records == 0)
    c->add("end-record", DAT, -1, -1, "the data file has no end record (area FFFEh)");
}

void check_areas(Checker *c) {
  std::vector<bool> reached(c->table.records.size());
  for (size_t i = 0; i < c->board.areas.size(); ++i) {
    AreaWalk walk = walk_area(c->table, c->board.areas[i], static_cast<int32_t>(c->board.dat.size()));
    for (const WalkFault &f : walk.faults) {
      bool in_adx = std::string(f.kind).rfind("adx-", 0) == 0;
      c->add(f.kind, in_adx ? ADX : DAT, in_adx ? static_cast<int64_t>(i) * NUMB_IDX_SIZE : f.position,
             walk.entry.area, f.message);
    }
    for (const Step &s : walk.order) reached[s.record] = true;
    c->walks.push_back(std::move(walk));
  }
  for (size_t i = 0; i < reached.size(); ++i) {
    const Record &r = c->table.records[i];
    if (!reached[i] && !(r.a.flags & AF_DELETED) && r.a.area != END_RECORD_AREA)
      c->add("unreachable", DAT, r.position, r.a.area, "a live record in no area's block or chain");
  }
}

void print_fault(const Fault &f, bool json) {
  if (json) {
    std::printf("{\"kind\":%s,\"file\":%s,\"position\":%s,\"area\":%s,\"message\":%s}\n",
                json_string(f.kind).c_str(), json_string(f.file).c_str(),
                f.position < 0 ? "null" : std::to_string(f.position).c_str(),
                f.area < 0 ? "null" : std::to_string(f.area).c_str(), json_string(f.message).c_str());
    return;
  }
  std::string where = f.file;
  if (f.position >= 0) where += " at " + std::to_string(f.position);
  if (f.area >= 0) where += ", area " + std::to_string(f.area);
  std::printf("%s: %s: %s\n", f.kind.c_str(), one_line(where).c_str(), one_line(f.message).c_str());
}

}  // namespace

int run_check(const Options &options) {
  Board board;
  if (const int status = open_board_readonly(options.dir, &board); status != EXIT_OK) return status;
  Checker c{board, read_records(board.dat), {}, {}};
  check_leftovers(&c);
  check_sysfile(&c);
  check_area_index(&c);
  check_records(&c);
  check_areas(&c);
  if (!check_indexes(&c)) return EXIT_FATAL;
  if (options.disk) check_disk(&c);
  for (const Fault &f : c.faults) print_fault(f, options.json);
  size_t n = c.faults.size();
  log_count("faults", static_cast<int32_t>(n));
  if (options.json) {
    std::printf("{\"summary\":true,\"faults\":%zu,\"directory\":%s}\n", n, json_string(board.dir).c_str());
  } else if (n == 0) {
    std::printf("no faults found in %s\n", board.dir.c_str());
  } else {
    std::printf("%zu fault%s found in %s\n", n, n == 1 ? "" : "s", board.dir.c_str());
  }
  if (!output_written(stdout, "the report")) return EXIT_FATAL;
  return n == 0 ? EXIT_OK : EXIT_NOT_ALL_WELL;
}
