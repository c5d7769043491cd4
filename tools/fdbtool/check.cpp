// `fdbtool check`: every fault of the database, one line each, then a
// summary line; exit status 1 when there is any.
//
// Faults found here (the index files in check_index.cpp, the directories in
// check_disk.cpp):
//   journal, swap-marker,  a file left by an interrupted run
//   moves-marker
//   sysfile-record         a SYSFILE.DAT record too short or cut short
//   adx-size               filesbbs.adx empty or not a whole number of entries
//   adx-duplicate          a second entry of the same area
//   adx-flags              flag bits other than 01h and 02h
//   adx-first              `first` not at a record of the area
//   adx-insert-rec         the insertion record not a comment of the block
//   dat-damaged            bytes between two sound records (or from one to
//                          the end) that hold no record DASKO could keep
//   dat-cut-off            records that the indexes name past the data
//                          file's end
//   record-cut-short       a record that runs past the end of the data file
//   record-name            one record whose name lacks its zero byte, holds
//                          a character no name holds, or does not fit its
//                          kind (a file entry without a name)
//   record-flags           one record with a combination of flags that no
//                          tool stores
//   record-area, record-date, record-reserved
//                          one record of an area no table knows, with a date
//                          or time out of range, or with reserved bytes set
//   record-past-limit      a record past 2^31 - 1, where no link or index
//                          item can name it
//   end-record             the end record missing, damaged or doubled
//   link-outside, link-not-record, chain-cycle, chain-other-area,
//   stray-link             links of the blocks and chains (records.cpp)
//   unreachable            a live record in no area's block or chain
#include <cstring>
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
      {"filesbbs.mov", "moves-marker", "an interrupted import did not finish moving its files"},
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

// The fault of a stretch that one record with one failing check fills.
void single_record_fault(Checker *c, const DataDamage &d) {
  uint8_t raw[AFILE_SIZE];
  const int32_t at = static_cast<int32_t>(d.from);
  if (dos_pread64(c->board.dat, raw, AFILE_SIZE, d.from) != AFILE_SIZE) {
    c->add("dat-damaged", DAT, d.from, -1, "bytes to " + std::to_string(d.to) + " cannot be read");
    return;
  }
  Afile a;
  afile_decode(raw, &a);
  switch (d.single_check) {
    case CHECK_NAME:
      if (std::memchr(raw + AF_NAME, 0, AF_NAME_MAX + 1) == nullptr)
        c->add("record-name", DAT, at, a.area, "the name has no zero byte in its 13 bytes");
      else if ((a.flags & (AF_FILE | AF_WILDCARD)) && a.name[0] == '\0')
        c->add("record-name", DAT, at, a.area, "a file entry without a name");
      else
        c->add("record-name", DAT, at, a.area, "the name \"" + std::string(a.name) + "\" does not fit a " +
                                                   joined(record_flag_words(a.flags), " ") + " entry");
      break;
    case CHECK_FLAGS:
      c->add("record-flags", DAT, at, a.area, "flags " + joined(record_flag_words(a.flags), " "));
      break;
    case CHECK_AREA:
      c->add("record-area", DAT, at, a.area, "no table of the board knows the area");
      break;
    case CHECK_DATES:
      c->add("record-date", DAT, at, a.area, "a date or time out of range");
      break;
    default:
      c->add("record-reserved", DAT, at, a.area, "bytes 44-63 are not zero");
      break;
  }
}

// The damage the walk of the data file found, each with the records lost.
void check_damage(Checker *c) {
  for (const DataDamage &d : c->table.damage) {
    const std::string lost = std::to_string(d.lost) + (d.lost == 1 ? " record" : " records") + " lost";
    switch (d.kind) {
      case DamageKind::stretch:
        if (d.single_check != 0) {
          single_record_fault(c, d);
        } else {
          c->add("dat-damaged", DAT, d.from, -1,
                 (d.to_end ? "no sound record from here to the end of the file: "
                           : "damaged records up to " + std::to_string(d.to) + ": ") + lost);
        }
        break;
      case DamageKind::cut_short:
        c->add("record-cut-short", DAT, d.from, -1,
               "the record runs past the end of the file at " + std::to_string(c->board.dat_size));
        break;
      case DamageKind::cut_off:
        c->add("dat-cut-off", DAT, d.from, -1, lost + " that the indexes name past the end of the file");
        break;
    }
    c->faults.back().lost = d.lost;
    if (d.kind == DamageKind::stretch) c->faults.back().to = d.to;
  }
  for (const int64_t p : c->table.past_limit)
    c->add("record-past-limit", DAT, p, -1, "a record past 2147483647, which no link or index item can name");
}

void check_end_records(Checker *c) {
  int end_records = 0;
  for (const RecordEntry &r : c->table.records) {
    if (r.area != END_RECORD_AREA) continue;
    if (!is_end_record(c->board, r)) c->add("end-record", DAT, r.position, -1, "a damaged end record");
    if (++end_records == 2) c->add("end-record", DAT, r.position, -1, "a second end record");
  }
  if (end_records == 0)
    c->add("end-record", DAT, -1, -1, "the data file has no end record (area FFFEh)");
}

void check_areas(Checker *c) {
  std::vector<bool> reached(c->table.records.size());
  for (size_t i = 0; i < c->board.areas.size(); ++i) {
    AreaWalk walk = walk_area(c->table, c->board.areas[i], c->board.dat_size);
    for (const WalkFault &f : walk.faults) {
      bool in_adx = std::string(f.kind).rfind("adx-", 0) == 0;
      c->add(f.kind, in_adx ? ADX : DAT, in_adx ? static_cast<int64_t>(i) * NUMB_IDX_SIZE : f.position,
             walk.entry.area, f.message);
    }
    for (const Step &s : walk.order) reached[s.record] = true;
    c->walks.push_back(std::move(walk));
  }
  for (size_t i = 0; i < reached.size(); ++i) {
    const RecordEntry &r = c->table.records[i];
    if (!reached[i] && !(r.flags & AF_DELETED) && r.area != END_RECORD_AREA)
      c->add("unreachable", DAT, r.position, r.area, "a live record in no area's block or chain");
  }
}

void print_fault(const Fault &f, bool json) {
  if (json) {
    std::string extra;
    if (f.to >= 0) extra += ",\"to\":" + std::to_string(f.to);
    if (f.lost >= 0) extra += ",\"lost\":" + std::to_string(f.lost);
    std::printf("{\"kind\":%s,\"file\":%s,\"position\":%s,\"area\":%s,\"message\":%s%s}\n",
                json_string(f.kind).c_str(), json_string(f.file).c_str(),
                f.position < 0 ? "null" : std::to_string(f.position).c_str(),
                f.area < 0 ? "null" : std::to_string(f.area).c_str(), json_string(f.message).c_str(), extra.c_str());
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
  Checker c{board, {}, {}, {}};
  if (!read_records(board, &c.table)) return EXIT_FATAL;
  check_leftovers(&c);
  check_sysfile(&c);
  check_area_index(&c);
  check_damage(&c);
  check_end_records(&c);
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
