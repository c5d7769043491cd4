// DASKO's walk of the old data file: the library's walk (data_walk.h) over
// filesbbs.dat, with the areas SYSFILE.DAT and filesbbs.adx know (every
// area when filesbbs.adx gave none), the positions filesbbs.adx names and,
// when the walk asks for them, those of filesbbs.ndx: only of an index
// that passes its structure check, so that a damaged one gives none.
//
// Reported (report walk only):
//   "\ndamaged records in filesbbs.dat from %lX to %lX\n"   bytes between two records kept
//   "\nrecord at %lX of filesbbs.dat cut short by its end\n"  a record the end cuts
//   "\nfilesbbs.dat unreadable from %lX to its end\n"        no record kept up to the end
// Records that the indexes name past the end of the file are counted, not
// shown: the links that lead there show "found extend file posit ... past
// EOF" when their areas are copied.
//
// Counted in reindex_stats.not_kept: the records each damage lost. With /v
// the file records among them go to
// lost_files, named from filesbbs.ndx, each in the area that a link to it
// or the area index's blocks give.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "coding.h"
#include "dasko.h"
#include "data_walk.h"
#include "dos.h"
#include "survey_walk.h"

std::vector<LostFile> lost_files;

namespace {

int64_t read_old(void *, int64_t position, uint8_t *buffer, int64_t count) {
  return dos_pread(filesbbs_fh, buffer, static_cast<uint32_t>(count), static_cast<int32_t>(position));
}

// Visits every key of the old name index in order, from the first.
template <typename Visit>
void walk_old_index(Visit visit) {
  std::vector<uint8_t> key(cbbufsize());
  int32_t item = 0;
  uint16_t length = 0;
  int step = cbfind(filesbbs_ndx, "", 1, &item);  // the smallest key there can be
  while ((step == CB_FOUND || step == CB_NOT_FOUND || step == 1) && cbkey(filesbbs_ndx, key.data(), &length) == 1) {
    visit(item, reinterpret_cast<const char *>(key.data()), length);
    step = cbnext(filesbbs_ndx, &item);
  }
}

void load_old_names(void *, std::vector<DataAnchor> *anchors) {
  if (filesbbs_ndx == nullptr || cbcheck(filesbbs_ndx, nullptr) != 1) return;
  walk_old_index([&](int32_t item, const char *key, uint16_t length) {
    anchors->push_back({item, anchor_name_hash(key, length), 0, ANCHOR_NAME});
  });
}

struct Report {
  Report(SurveyNote n, bool r) : note(n), report(r) {}
  SurveyNote note;
  bool report;
  // With /v: the lost files' positions, and where links lead (to their area).
  std::set<int32_t> lost;
  std::map<int32_t, uint16_t> link_area;
  int32_t end_record = -1;  // the first end record kept
};

void on_kept(void *context, int64_t position, const uint8_t afile[AFILE_SIZE]) {
  Report *r = static_cast<Report *>(context);
  const uint16_t area = get_u16(afile + AF_AREA);
  r->note(static_cast<int32_t>(position),
          (get_u16(afile + AF_FLAGS) & AF_DELETED) ? SURVEY_DELETED_GROUP : area);
  if (!r->report || !reindex_options.verbose) return;
  if (area == END_RECORD_AREA && r->end_record < 0) r->end_record = static_cast<int32_t>(position);
  if (const int32_t link = get_i32(afile + AF_LINK); link != 0) r->link_area[link] = area;
}

void on_damage(void *context, const DataDamage &d) {
  Report *r = static_cast<Report *>(context);
  if (!r->report) return;
  reindex_stats.not_kept += d.lost;
  switch (d.kind) {
    case DamageKind::stretch:
      if (d.to_end)
        printf("\nfilesbbs.dat unreadable from %lX to its end\n", shown_position(static_cast<int32_t>(d.from)));
      else
        printf("\ndamaged records in filesbbs.dat from %lX to %lX\n", shown_position(static_cast<int32_t>(d.from)),
               shown_position(static_cast<int32_t>(d.to)));
      break;
    case DamageKind::cut_short:
      printf("\nrecord at %lX of filesbbs.dat cut short by its end\n", shown_position(static_cast<int32_t>(d.from)));
      break;
    case DamageKind::cut_off:
      break;
  }
}

void on_named_lost(void *context, const DataAnchor &anchor) {
  Report *r = static_cast<Report *>(context);
  if (r->report && reindex_options.verbose) r->lost.insert(static_cast<int32_t>(anchor.position));
}

// The area of a lost record at `position`: the area of a record that links
// to it, else the area whose block holds it (before the end record), else
// -1.
int area_of_lost(const Report &r, int32_t position, const numb_idx *old_areas, int count) {
  if (auto link = r.link_area.find(position); link != r.link_area.end()) return link->second;
  if (r.end_record >= 0 && position > r.end_record) return -1;
  int area = -1;
  int32_t nearest = -1;
  for (int i = 0; i < count; ++i)
    if (old_areas[i].first <= position && old_areas[i].first > nearest) {
      nearest = old_areas[i].first;
      area = old_areas[i].area;
    }
  return area;
}

void name_lost_files(const Report &r, const numb_idx *old_areas, int count) {
  if (r.lost.empty()) return;
  walk_old_index([&](int32_t item, const char *key, uint16_t length) {
    if (r.lost.count(item))
      lost_files.push_back({item, area_of_lost(r, item, old_areas, count), std::string(key, length)});
  });
  std::sort(lost_files.begin(), lost_files.end(), [](const LostFile &a, const LostFile &b) {
    const unsigned area_a = static_cast<unsigned>(a.area), area_b = static_cast<unsigned>(b.area);  // unknown last
    return area_a != area_b ? area_a < area_b : a.name < b.name;
  });
}

}  // namespace

void walk_old_data(SurveyNote note, const numb_idx *old_areas, int count, bool report) {
  KnownAreas areas;
  known_areas_clear(&areas, count == 0);
  std::vector<uint16_t> board;
  int records = 0;
  collect_sysfile_areas(&board, &records);
  for (const uint16_t area : board) known_areas_add(&areas, area);
  DataWalkSetup setup{{old_dat_end, read_old, nullptr}, &areas, {}, load_old_names, nullptr};
  for (int i = 0; i < count; ++i) {
    known_areas_add(&areas, old_areas[i].area);
    setup.area_index.push_back(old_areas[i]);
  }
  if (report) lost_files.clear();
  Report r(note, report);
  const DataWalkSink sink{on_kept, on_damage, on_named_lost, &r};
  if (walk_data_file(&setup, &sink) != 0) fatal_errno("data file read error");
  if (report && reindex_options.verbose) name_lost_files(r, old_areas, count);
}
