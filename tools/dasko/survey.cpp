// The survey of the old data file: one walk from its start, before any
// area is re-indexed, that notes where every record lies, so that nothing
// the blocks and chains miss is lost and no damaged position is read as a
// record. The walk, what it keeps where the records do not follow one
// another, and what it counts as not kept are in survey_walk.cpp.
//
// What is kept, in groups (live records by area number, then one group of
// every deleted record), each group in file order:
//
//   | Part          | Size                          | Meaning                            |
//   |---------------|-------------------------------|------------------------------------|
//   | group_begin   | 65538 x 4 bytes               | first index of each group in noted |
//   | group_end     | 65537 x 4 bytes               | one past its last index            |
//   | noted         | 4 bytes per record            | the record's position              |
//   | reached       | 1 bit per record              | written (or dropped) this run      |
//
// About 4 bytes per record: the walk runs twice over the file, first
// counting each group's records, then placing every position into its
// group's exact share, so no copy of a record and no growing array is held.
#include <algorithm>
#include <vector>

#include "coding.h"
#include "dasko.h"
#include "dos.h"
#include "survey_walk.h"

namespace {

constexpr uint32_t GROUPS = SURVEY_DELETED_GROUP + 1;

std::vector<uint32_t> group_begin;
std::vector<uint32_t> group_end;
std::vector<int32_t> noted;
std::vector<bool> reached;

uint32_t group_of(const uint8_t *raw) {
  return (get_u16(raw + AF_FLAGS) & AF_DELETED) ? SURVEY_DELETED_GROUP : get_u16(raw + AF_AREA);
}

// The index of `position` in the group, or -1.
int64_t index_in(uint32_t group, int32_t position) {
  const auto first = noted.begin() + group_begin[group];
  const auto last = noted.begin() + group_end[group];
  const auto at = std::lower_bound(first, last, position);
  return at != last && *at == position ? at - noted.begin() : -1;
}

}  // namespace

void survey_old_data(const numb_idx *old_areas, int count) {
  group_begin.assign(GROUPS + 1, 0);
  walk_old_data([](int32_t, uint32_t group) { ++group_begin[group + 1]; }, old_areas, count, false);
  for (uint32_t g = 0; g < GROUPS; ++g) group_begin[g + 1] += group_begin[g];
  noted.assign(group_begin[GROUPS], 0);
  reached.assign(noted.size(), false);
  group_end.assign(group_begin.begin(), group_begin.end() - 1);
  walk_old_data(
      [](int32_t position, uint32_t group) {
        if (group_end[group] < group_begin[group + 1]) noted[group_end[group]++] = position;
      },
      old_areas, count, true);
}

NotedKind noted_as(int32_t position, uint16_t area) {
  if (group_begin.empty()) return NotedKind::none;
  if (index_in(area, position) >= 0) return NotedKind::live;
  if (index_in(SURVEY_DELETED_GROUP, position) >= 0) return NotedKind::deleted;
  return NotedKind::none;
}

int noted_area_at(int32_t position) {
  if (position < 0 || position > old_dat_end - AFILE_SIZE) return -1;
  uint8_t raw[AFILE_SIZE];
  seek_exact(filesbbs_fh, position, "seek failed");
  if (hread(filesbbs_fh, raw, AFILE_SIZE) != AFILE_SIZE) return -1;
  const uint32_t group = group_of(raw);
  const uint16_t area = get_u16(raw + AF_AREA);
  return group_begin.empty() || index_in(group, position) < 0 ? -1 : area;
}

bool take_noted(int32_t position, uint16_t area) {
  const int64_t index = group_begin.empty() ? -1 : index_in(area, position);
  if (index < 0 || reached[index]) return false;
  reached[index] = true;
  return true;
}

bool has_noted_records(uint16_t area) {
  return !group_begin.empty() && group_end[area] > group_begin[area];
}

int32_t next_unreached(uint16_t area, uint32_t *cursor) {
  if (group_begin.empty()) return -1;
  if (*cursor < group_begin[area]) *cursor = group_begin[area];
  for (; *cursor < group_end[area]; ++*cursor) {
    if (!reached[*cursor]) return noted[(*cursor)++];
  }
  return -1;
}
