// DASKO's two lists of areas and their merge.
//
// The old list is the area table of filesbbs.adx (sorted numb_idx entries
// closed by area FFFFh), or, when that cannot be loaded, one rebuilt from
// filesbbs.dat: a new entry for each run of records whose area number rises.
// The board's list is the area number (offset 32) of every SYSFILE.DAT
// record, sorted, each number once. The merge walks both:
//
//   | Case                      | Console                  | Records              | numb_idx |
//   |---------------------------|--------------------------|----------------------|----------|
//   | only in the old list      | "deleting old area %u"   | none                 | none     |
//   | only in SYSFILE.DAT       | "adding new area %u"     | from its FILES.BBS   | written  |
//   | in both                   | "%5u          \r"        | block and chains     | written  |
//
// An area whose turn writes nothing gets the "-FILE:" placeholder, so every
// numb_idx entry's `first` names a record of the area.
//
// Damage: an area's turn ends with the live records of the area that the
// survey noted and neither its block nor its chains reached (recover_area).
// An area of SYSFILE.DAT that the old list lacks but the old data file holds
// records of (a lost or damaged filesbbs.adx entry) is taken from those
// records, like a kept area, not from its FILES.BBS. A second old entry of
// an area (a duplicated filesbbs.adx entry) is passed over.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "coding.h"
#include "dasko.h"
#include "dos.h"
#include "run_log.h"

AreaTurn area_turn;

namespace {

template <typename T>
void append(std::vector<T> *list, const T &value) {
  try {
    list->push_back(value);
  } catch (const std::bad_alloc &) {
    fatal("realloc failed - not enough memory\n");
  }
}

numb_idx area_entry(uint16_t area, int32_t first) {
  numb_idx entry{};
  entry.area = area;
  entry.first = first;
  return entry;
}

void write_numb_idx() {
  sink_flush(&new_dat);  // the area's records are in the file before its entry
  numb_idx entry = area_turn.entry;
  entry.privilege = area_turn.sys_privilege;
  entry.keys = area_turn.sys_keys;
  uint8_t bytes[NUMB_IDX_SIZE];
  numb_idx_encode(&entry, bytes);
  write_exact(new_adx_fh, bytes, NUMB_IDX_SIZE, "write numb_idx");
  if (cbflush(new_ndx) != 1) {
    cbt_report();
    abnormal_end();
  }
  fflush(nullptr);
  dos_forget_listings();  // the area's directory is done with
}

// Resets the per-area state at the start of an area's turn.
void begin_turn(uint16_t area) {
  area_turn.number = area;
  area_turn.raised_privilege = 0;
  area_turn.current_privilege = 0;
  area_turn.entry = area_entry(area, new_dat_end);
  start_records_turn();
}

}  // namespace

int rebuild_area_list(std::vector<numb_idx> *list) {
  printf("searching area:\n");
  list->clear();
  Afile a{};
  FileEntry record{filesbbs_fh, &a, nullptr, nullptr, nullptr};
  if (old_dat_end == 0) fatal("unable to read filesbbs.dat\n");
  // The scan reads only where the survey noted records: a damaged first
  // record leaves the list empty, and every area is then taken from the
  // records the survey found.
  uint16_t area = 0;
  int32_t position = 0;
  while (noted_area_at(position) >= 0 && read_old_record(position, &record) == 0 &&
         (list->empty() || a.area >= area)) {
    if (list->empty() || a.area > area) {
      area = a.area;
      append(list, area_entry(area, position));
      printf("%5u\r", area);
    }
    position += record_size(a);
  }
  free_strings(&record);
  const int count = static_cast<int>(list->size());
  append(list, area_entry(0xFFFF, 0));
  return count;
}

void collect_sysfile_areas(std::vector<uint16_t> *areas, int *records) {
  areas->clear();
  if (hseek(sysfile_fh, 0, DOS_SEEK_SET) != 0) fatal_errno("lseek failed");
  uint8_t fixed[SYSFILE_FIXED];
  *records = 0;
  while (hread(sysfile_fh, fixed, SYSFILE_FIXED) == SYSFILE_FIXED) {
    ++*records;
    const uint16_t area = get_u16(fixed + SYSFILE_AREA);
    auto at = std::lower_bound(areas->begin(), areas->end(), area);
    if (at == areas->end() || *at != area) {  // a number listed twice is merged once
      const auto index = at - areas->begin();
      append(areas, area);
      std::rotate(areas->begin() + index, areas->end() - 1, areas->end());
    }
    const uint16_t length = get_u16(fixed + SYSFILE_LENGTH);
    if (length > SYSFILE_FIXED && hseek(sysfile_fh, length - SYSFILE_FIXED, DOS_SEEK_CUR) == -1)
      fatal_errno("lseek failed");
  }
}

void read_sysfile_areas(std::vector<uint16_t> *areas) {
  int records = 0;
  collect_sysfile_areas(areas, &records);
  printf("%5d areas found in sysfile.dat\n", records);
}

void lookup_area_record(uint16_t n) {
  area_turn.current_privilege = UNLISTED_AREA_PRIVILEGE;
  area_turn.sys_privilege = UNLISTED_AREA_PRIVILEGE;
  area_turn.sys_keys = 0;
  area_turn.has_directory = false;
  area_turn.downpath[0] = '\0';
  area_turn.listing[0] = '\0';

  char key[8];
  snprintf(key, sizeof key, "%05u", static_cast<unsigned>(n));
  int32_t item = 0;
  const int found = cbfind(number_fdx, key, 5, &item);
  if (found == CB_NOT_FOUND || found == CB_END) return;
  if (found != CB_FOUND) {
    cbt_report();
    abnormal_end();
  }
  seek_exact(sysfile_fh, item, "seek failed");
  uint8_t fixed[SYSFILE_FIXED];
  if (hread(sysfile_fh, fixed, SYSFILE_FIXED) != SYSFILE_FIXED) return;
  const uint16_t length = get_u16(fixed + SYSFILE_LENGTH);
  if (length > SYSFILE_FIXED) {
    static uint8_t variable[65536];
    const int got = hread(sysfile_fh, variable, static_cast<uint16_t>(length - SYSFILE_FIXED));
    const int start = fixed[SYSFILE_NAME_LEN] + fixed[SYSFILE_SECOND_LEN];
    // A record cut short keeps whatever of its download directory is there.
    const int available = got > start ? got - start : 0;
    const int size = std::min<int>(fixed[SYSFILE_DOWNPATH_LEN], available);
    memcpy(area_turn.downpath, variable + start, static_cast<size_t>(size));
    area_turn.downpath[size] = '\0';
    // An empty downpath stands for the current directory, as for the board;
    // one cut off entirely gives none.
    area_turn.has_directory = size > 0 || fixed[SYSFILE_DOWNPATH_LEN] == 0;
    if (area_turn.has_directory) make_listing_path(area_turn.downpath, area_turn.listing);
  }
  area_turn.current_privilege = fixed[SYSFILE_PRIVILEGE];
  area_turn.sys_privilege = fixed[SYSFILE_PRIVILEGE];
  area_turn.sys_keys = static_cast<uint32_t>(get_i32(fixed + SYSFILE_KEYS));
}

void reconcile_areas(const numb_idx *old_areas, int count) {
  std::vector<uint16_t> board;
  read_sysfile_areas(&board);
  printf("processing area:\n");
  size_t old_at = 0;
  size_t board_at = 0;
  const size_t old_count = static_cast<size_t>(count);
  while (old_at < old_count || board_at < board.size()) {
    const bool old_left = old_at < old_count;
    const bool board_left = board_at < board.size();
    const uint16_t a = old_left ? old_areas[old_at].area : 0xFFFF;
    const uint16_t s = board_left ? board[board_at] : 0;
    if (old_left && old_at > 0 && old_areas[old_at - 1].area == a) {
      ++old_at;  // its records were the first entry's turn
      continue;
    }
    if (!board_left || (old_left && s > a)) {
      printf("deleting old area %u\n", a);
      printf("processing area:\n");
      log_event("area-dropped", {{"area", log_number(a)}});
      ++old_at;
      continue;
    }
    begin_turn(s);
    if ((!old_left || s < a) && has_noted_records(s)) {
      printf("%5u          \r", s);
      lookup_area_record(s);
      recover_area();
      write_placeholder_if_empty();
      ++board_at;
    } else if (!old_left || s < a) {
      printf("adding new area %u\n", s);
      log_event("area-added", {{"area", log_number(s)}});
      lookup_area_record(s);
      convert_new_area();
      write_placeholder_if_empty();
      printf("processing area:\n");
      ++board_at;
    } else {
      printf("%5u          \r", a);
      lookup_area_record(s);
      reindex_area(old_areas[old_at].first);
      recover_area();
      write_placeholder_if_empty();
      ++old_at;
      ++board_at;
    }
    write_numb_idx();
  }
}
