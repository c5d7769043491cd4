// The search across a break of the walk of a data file (data_walk.h): the
// records that the bytes behind a break hold.
//
// The positions weighed are those from the start of the record held at
// the break (its lengths may be what is wrong), or from the break, up to
// the first anchor the bytes confirm (data_anchors.cpp), the first end
// record (byte for byte) or the end of the file, whichever comes first:
// the target; at most kGapHorizon of them, and without a target the search
// goes on from the last one. From each position one reading goes, a chain
// of sound records each starting where the one before ends; it
//
//   reach   ends exactly at the target,
//   open    runs past the last position weighed (no target within them),
//   broken  ends at a position where no sound record lies; its last record
//           is dropped when it runs into a damaged sector there
//           (straddler_damaged), or when a valid afile starts inside it
//           (its lengths are then what is wrong: the bytes of a sound
//           record hold no valid afile). One that keeps a single record
//           counts only when a valid afile lies where that record ends (a
//           record dropped, or one whose texts are damaged): one record
//           alone among damaged bytes may be what the damage made.
//
// A reading that runs over the target holds nothing (no record can cross
// a record's start), and no reading holds a record where the old name
// index names another name (its afile is damaged, however valid it looks). No reading starts at an afile that begins in the last
// kTellingBytes of a sector whose bytes before it may all be dropped and
// hold no valid afile: where damage ends there, the afile's first bytes
// (its area, the start of its name) are what the damage left, and they
// are too few to tell. The reading starts at the next record then, and a target
// there is dropped too. The plan is the set of readings that do not overlap,
// in file order, the last of them possibly a reach or an open one, with
// the most records a target confirms (the reach reading's), then the most
// others; on a tie the one that starts first. One pass backward over the
// positions finds it, each position costing the same whatever its bytes
// say.
//
// A run of zero or FFh bytes longer than the positions weighed is passed
// over at once: no record starts in it (its flags would be zero, or have a
// high byte), and none runs over it (its texts would hold a zero byte, or
// a whole sector of FFh).
#include <cstring>

#include "coding.h"
#include "data_walk_internal.h"

namespace {

// The score of a record that a target confirms: more than every other
// record the positions weighed can hold.
constexpr int32_t kConfirmed = 4096;
static_assert(kGapHorizon / AFILE_SIZE + 1 < kConfirmed, "an unconfirmed reading never outweighs a confirmed one");
// A run of equal bytes that covers an afile up to its flags holds no
// record there.
constexpr int64_t kThroughFlags = AF_FLAGS + 2;

// The first end record, byte for byte, at a position in [from, to), or -1.
int64_t end_record_in(const DataWindow &window, int64_t from, int64_t to) {
  uint8_t end[AFILE_SIZE];
  end_record_encode(end);
  to = std::min(to, window.size() - AFILE_SIZE + 1);
  for (int64_t p = from; p < to; ++p) {
    const void *lead = std::memchr(window.at(p), end[0], static_cast<size_t>(to - p));
    if (lead == nullptr) return -1;
    p += static_cast<const uint8_t *>(lead) - window.at(p);
    if (std::memcmp(window.at(p), end, AFILE_SIZE) == 0) return p;
  }
  return -1;
}

// Bytes at `position` that cannot start a record, told from its area and
// flags alone (the full judgement costs more).
bool surely_no_record(const DataWindow &window, const KnownAreas *areas, int64_t position) {
  if (position > window.size() - AFILE_SIZE) return false;  // judged whole: it may be cut short
  const uint8_t *b = window.at(position);
  if (window.run_length(position, position + kThroughFlags) == kThroughFlags) return true;
  return !known_area(areas, get_u16(b + AF_AREA)) || b[AF_FLAGS + 1] != 0 || b[AF_UNUSED] != 0;
}

}  // namespace

void GapSearch::weigh_reading(DataWindow *window, const KnownAreas *areas, int64_t i) {
  const int64_t q = first_ + i, end = q + size_[i];
  if (size_[i] == 0 || (target_ >= 0 && end > target_)) {
    // no reading, or one that would run over a record's start
  } else if (end >= last_) {
    kind_[i] = target_ >= 0 && end == target_ ? reach : open;
    count_[i] = 1;
  } else if (const int64_t k = end - first_; size_[k] > 0 && kind_[k] != none) {
    kind_[i] = kind_[k];
    count_[i] = static_cast<int16_t>(count_[k] + 1);
    dropped_[i] = dropped_[k];
    break_afile_[i] = count_[k] == 0 || break_afile_[k];  // a dropped record's afile is valid
    resume_[i] = count_[k] == 0 ? static_cast<int32_t>(k) : resume_[k];
  } else {
    Judgement at_break;
    judge_at(window, areas, end, &at_break);
    dropped_[i] = afile_in(q + 1, end) >= 0 ||
                  straddler_damaged(window, q, end, at_break.fail_position, at_break.header.failures,
                                    afile_in(end + 1, end_));
    kind_[i] = broken;
    count_[i] = dropped_[i] ? 0 : 1;
    break_afile_[i] = dropped_[i] || at_break.header.failed == 0;
    resume_[i] = static_cast<int32_t>(k);
  }
  int32_t take = -1;
  if (kind_[i] == reach) take = count_[i] * kConfirmed;
  if (kind_[i] == open) take = count_[i];
  if (kind_[i] == broken && (count_[i] > 1 || (count_[i] == 1 && break_afile_[i])))
    take = count_[i] + best_[resume_[i]];
  if (take >= 0 && starts_in_dropped_sector(q)) take = -1;
  const int32_t skip = best_[i + 1];
  take_[i] = take >= 0 && take >= skip;
  best_[i] = take_[i] ? take : skip;
}

bool GapSearch::starts_in_dropped_sector(int64_t position) const {
  const int64_t sector = sector_start(position);
  return position > sector + kSector - kTellingBytes && sector >= dropped_from_ && afile_before_ < sector &&
         afile_in(sector, position) < 0;
}

bool GapSearch::weigh(DataWindow *window, const KnownAreas *areas, Anchors *anchors, int64_t from,
                      int64_t break_at, int64_t dropped_from, int64_t afile_before) {
  const int64_t size = window->size();
  first_ = from;
  dropped_from_ = dropped_from;
  afile_before_ = afile_before;
  passed_run_ = false;
  const int64_t held_from = sector_start(from - 1);
  if (!window->hold(held_from, from + kGapBytes - held_from)) return false;
  if (from < size && from == break_at + 1 && (*window->at(from) == 0 || *window->at(from) == 0xFF) &&
      window->run_length(from, std::min(size, from + kGapBytes)) >= kGapHorizon) {
    passed_run_ = true;
    end_ = from + window->run_length(from, std::min(size, from + kGapBytes)) - kThroughFlags;
    return true;
  }

  const int64_t limit = std::min(size, from + kGapHorizon);
  target_ = end_record_in(*window, break_at + 1, limit);
  const int64_t anchor = anchors->first_confirmed(window, areas, break_at, target_ >= 0 ? target_ - 1 : limit);
  if (anchor >= 0) target_ = anchor;
  if (target_ < 0 && size <= limit) target_ = size;
  last_ = target_ >= 0 ? target_ : limit;
  end_ = std::max(from, std::min(size, last_ + kSector));
  window->index(held_from, std::min(size, end_ + kMaxRecord));

  const int64_t n = end_ - first_;
  for (auto *table : {&size_, &resume_, &best_, &next_afile_}) table->assign(static_cast<size_t>(n) + 1, 0);
  for (auto *table : {&kind_, &dropped_, &break_afile_, &take_}) table->assign(static_cast<size_t>(n) + 1, 0);
  count_.assign(static_cast<size_t>(n) + 1, 0);
  next_afile_[n] = -1;
  for (int64_t i = n - 1; i >= 0; --i) {
    const int64_t q = first_ + i;
    Judgement j;
    const bool afile = q <= size - AFILE_SIZE && !surely_no_record(*window, areas, q) &&
                       judge_at(window, areas, q, &j) && j.header.failed == 0;
    if (afile && j.sound && !anchors->name_contradicted(q, window->at(q))) size_[i] = j.header.size;
    next_afile_[i] = afile || q == target_ ? static_cast<int32_t>(i) : next_afile_[i + 1];
  }
  for (int64_t i = std::min(n, last_ - first_) - 1; i >= 0; --i) weigh_reading(window, areas, i);
  return true;
}

int64_t GapSearch::afile_in(int64_t from, int64_t to) const {
  if (passed_run_ || from >= end_ || from >= to) return -1;
  const int32_t next = next_afile_[std::max<int64_t>(from, first_) - first_];
  return next >= 0 && first_ + next < to ? first_ + next : -1;
}

void GapSearch::plan(DataWindow *window, const KnownAreas *areas, int64_t start, GapPlan *plan) const {
  plan->kept.clear();
  plan->dropped.clear();
  plan->resume = target_ >= 0 ? last_ : last_ - 1;
  plan->read_on = target_ >= 0;
  if (passed_run_) {
    plan->resume = end_;
    plan->read_on = false;
    return;
  }
  int64_t i = start - first_;
  for (; first_ + i < last_;) {
    if (!take_[i]) {
      drop_afile(*window, areas, i++, plan);
      continue;
    }
    if (kind_[i] != broken) {
      plan->resume = first_ + i;
      plan->read_on = true;
      return;
    }
    int64_t p = i;
    for (int c = 0; c < count_[i]; ++c) {
      plan->kept.emplace_back(first_ + p, size_[p]);
      p += size_[p];
    }
    i = resume_[i];
  }
  // Only a target can be such a start here: no reading begins at one.
  if (plan->read_on && plan->resume < window->size() && starts_in_dropped_sector(plan->resume)) {
    Judgement j;
    if (judge_at(window, areas, plan->resume, &j) && j.header.failed == 0) {
      plan->dropped.push_back({plan->resume, j.header.size, j.header.deleted});
      if (j.sound) plan->resume += j.header.size;
    }
  }
}

void GapSearch::drop_afile(const DataWindow &window, const KnownAreas *areas, int64_t i, GapPlan *plan) const {
  const int64_t q = first_ + i;
  if (next_afile_[i] != i || q == target_) return;
  HeaderVerdict v;
  judge_header(window.at(q), AFILE_SIZE, areas, &v);
  plan->dropped.push_back({q, v.size, v.deleted});
}
