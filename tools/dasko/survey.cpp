// The survey of the old data file: one walk from its start, before any
// area is re-indexed, that notes where every record lies, so that nothing
// the blocks and chains miss is lost and no damaged position is read as a
// record.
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
//
// A record is sound where it lies when its afile is plausible (filedb.h),
// its texts end inside the file and hold no two zero bytes in a row. Where
// the walk meets a position that holds no sound record, it looks for the
// next start from which kResyncRun sound records follow one another (or
// sound records reach the file's end exactly), byte by byte from just
// behind the last sound record's afile, and goes on there:
//
//   - a start found inside the last sound record: that record's lengths are
//     wrong; it is dropped ("damaged records ... from its start");
//   - a start found at or behind the trouble spot: the bytes in between are
//     dropped;
//   - no start: the data ends there ("cut short" for a record whose texts
//     run past the end or an afile cut by it, else "unreadable").
//
// Each dropped stretch counts as one record that could not be kept, unless
// it is too short to hold an afile or its afile is plausible and marked
// deleted.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "coding.h"
#include "dasko.h"
#include "dos.h"

namespace {

constexpr uint32_t DELETED_GROUP = 0x10000;
constexpr uint32_t GROUPS = DELETED_GROUP + 1;
constexpr int kResyncRun = 4;

std::vector<uint32_t> group_begin;
std::vector<uint32_t> group_end;
std::vector<int32_t> noted;
std::vector<bool> reached;

unsigned long shown(int32_t position) { return static_cast<unsigned long>(static_cast<uint32_t>(position)); }

// The old data file through a window that holds the largest record.
class Reader {
 public:
  // The `count` bytes at `position`, or null when fewer lie before the end.
  const uint8_t *bytes_at(int32_t position, int32_t count) {
    if (position < 0 || count > old_dat_end - position) return nullptr;
    if (position < start_ || position + count > start_ + length_) load(position);
    return bytes_.data() + (position - start_);
  }
  const uint8_t *afile_at(int32_t position) { return bytes_at(position, AFILE_SIZE); }
  // The size of the sound record at `position`, or 0 when none lies there.
  // Texts never hold two zero bytes in a row (the tools store C strings,
  // the placeholder one zero byte), while an afile does: a record whose
  // lengths swallow the next records is not sound.
  int32_t sound_size(int32_t position) {
    const uint8_t *raw = afile_at(position);
    if (raw == nullptr || !afile_plausible(raw)) return 0;
    const int32_t size = stored_record_size(raw);
    const uint8_t *texts = bytes_at(position + AFILE_SIZE, size - AFILE_SIZE);
    if (texts == nullptr) return 0;
    for (int32_t i = 1; i < size - AFILE_SIZE; ++i)
      if (texts[i] == 0 && texts[i - 1] == 0) return 0;
    return size;
  }

 private:
  static constexpr int32_t kWindow = 1 << 17;  // above 64 + 65533 + 255 + 255
  void load(int32_t position) {
    bytes_.resize(kWindow);
    const int32_t want = old_dat_end - position < kWindow ? old_dat_end - position : kWindow;
    const int32_t got = dos_pread(filesbbs_fh, bytes_.data(), static_cast<uint32_t>(want), position);
    if (got != want) {
      if (got >= 0) errno = EIO;  // the file shrank under the run
      fatal_errno("data file read error");
    }
    start_ = position;
    length_ = want;
  }
  std::vector<uint8_t> bytes_;
  int32_t start_ = 0;
  int32_t length_ = 0;
};

uint32_t group_of(const uint8_t *raw) {
  return (get_u16(raw + AF_FLAGS) & AF_DELETED) ? DELETED_GROUP : get_u16(raw + AF_AREA);
}

// True when the bytes at `position` are a deleted record's plausible afile:
// dropping it loses nothing.
bool deleted_afile(Reader &in, int32_t position) {
  const uint8_t *raw = in.afile_at(position);
  return raw != nullptr && afile_plausible(raw) && group_of(raw) == DELETED_GROUP;
}

// The next start at or behind `from` from which sound records follow each
// other kResyncRun times, or reach the end exactly; -1 when there is none.
int32_t resync(Reader &in, int32_t from) {
  for (int32_t c = from; c <= old_dat_end - AFILE_SIZE; ++c) {
    int32_t q = c;
    int run = 0;
    for (int32_t size; run < kResyncRun && q < old_dat_end && (size = in.sound_size(q)) != 0; ++run) q += size;
    if (run == kResyncRun || (run > 0 && q == old_dat_end)) return c;
  }
  return -1;
}

// One walk over the old data file: note(position, group) for every record
// kept, in file order. With `report` the trouble spots are shown and
// counted.
template <typename Note>
void walk(Note note, bool report) {
  Reader in;
  int32_t held = -1;  // the last sound record, noted only once its successor is found
  auto flush = [&] {
    if (held >= 0) note(held, group_of(in.afile_at(held)));
    held = -1;
  };
  int32_t pos = 0;
  while (pos < old_dat_end) {
    const int32_t size = in.sound_size(pos);
    if (size != 0) {
      flush();
      held = pos;
      pos += size;
      continue;
    }
    const int32_t found = resync(in, held >= 0 ? held + AFILE_SIZE : pos + 1);
    if (found == -1) {
      flush();
      if (report) {
        const uint8_t *raw = in.afile_at(pos);
        if (raw == nullptr || afile_plausible(raw))
          printf("\nrecord at %lX of filesbbs.dat cut short by its end\n", shown(pos));
        else
          printf("\nfilesbbs.dat unreadable from %lX to its end\n", shown(pos));
        if (!deleted_afile(in, pos)) ++reindex_stats.not_kept;
      }
      return;
    }
    int32_t from = pos;
    if (held >= 0 && found < pos) {
      from = held;  // the held record's lengths reach into the next record
      held = -1;
    }
    flush();
    if (report) {
      printf("\ndamaged records in filesbbs.dat from %lX to %lX\n", shown(from), shown(found));
      if (found - from >= AFILE_SIZE && !deleted_afile(in, from)) ++reindex_stats.not_kept;
    }
    pos = found;
  }
  flush();
}

// The index of `position` in the group, or -1.
int64_t index_in(uint32_t group, int32_t position) {
  const auto first = noted.begin() + group_begin[group];
  const auto last = noted.begin() + group_end[group];
  const auto at = std::lower_bound(first, last, position);
  return at != last && *at == position ? at - noted.begin() : -1;
}

}  // namespace

void survey_old_data() {
  group_begin.assign(GROUPS + 1, 0);
  walk([](int32_t, uint32_t group) { ++group_begin[group + 1]; }, false);
  for (uint32_t g = 0; g < GROUPS; ++g) group_begin[g + 1] += group_begin[g];
  noted.assign(group_begin[GROUPS], 0);
  reached.assign(noted.size(), false);
  group_end.assign(group_begin.begin(), group_begin.end() - 1);
  walk(
      [](int32_t position, uint32_t group) {
        if (group_end[group] < group_begin[group + 1]) noted[group_end[group]++] = position;
      },
      true);
}

NotedKind noted_as(int32_t position, uint16_t area) {
  if (group_begin.empty()) return NotedKind::none;
  if (index_in(area, position) >= 0) return NotedKind::live;
  if (index_in(DELETED_GROUP, position) >= 0) return NotedKind::deleted;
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
