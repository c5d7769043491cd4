// The walk of the old data file: where its records lie, and what is done
// where they do not follow one another.
//
// A record is sound where it lies when its afile is plausible (filedb.h)
// and its texts end inside the file and hold no two zero bytes in a row
// (the tools store C strings, the placeholder one zero byte, while an afile
// holds runs of zeros). From position 0 on, each sound record ends where
// the next begins. Where that breaks, at a position that holds no sound
// record, the walk
//
//   1. looks for the run: the next start from which kResyncRun sound
//      records follow one another, or sound records reach the file's end
//      exactly, byte by byte from just behind the last sound record's
//      afile; the starts of its records are the targets. Without a run,
//      the file's end is the one target;
//   2. searches, from the last sound record (or from the break when there
//      is none), the way to a target that keeps the most records, then
//      drops the fewest. A way goes from one plausible afile to the next in
//      steps of two kinds:
//        keep  a sound record, on to its end;
//        drop  a record whose lengths are wrong, on to a plausible afile
//              inside what its lengths claim (its own texts up to there
//              holding no two zeros in a row), or on to a target; at the
//              file's end, a record that the end cuts short.
//      The search takes the positions in file order and ends at the first
//      target that a way reaches, where the walk goes on. (A run can start
//      inside the afile of a damaged record, read from the wrong byte; a
//      way that drops that record reaches the run further on.) Where only
//      one position is left open every way passes through it: once the
//      search holds half its positions, the way up to it is settled there,
//      so a long run of damaged records costs no memory (settled sooner, a
//      sound record could be dropped on the way to a position from which
//      no way goes on, where 3 would keep it). A search that holds more
//      than kSearchPositions positions
//      (bytes made to look like records) goes on as in 3;
//   3. when no way reaches a target, takes the best way to a position it
//      reached, keeps the record there or not, and drops the bytes from
//      there to the next target as one stretch; the walk goes on there.
//
// So two damaged records close together are both dropped and the intact
// records between them kept, while an intact record followed by bytes that
// are no record is kept and the bytes are dropped.
//
// Reported (report walk only):
//   "\ndamaged records in filesbbs.dat from %lX to %lX\n"   a dropped record or stretch
//   "\nrecord at %lX of filesbbs.dat cut short by its end\n"  a record the end cuts
//   "\nfilesbbs.dat unreadable from %lX to its end\n"        no record up to the end
//
// Counted as records that could not be kept:
//   - a dropped record: 1, none when its afile says deleted;
//   - a dropped stretch: its length over the mean size of the records kept
//     (rounded), at least 1 (damage seldom leaves the afiles of what it
//     covers readable, so they cannot be counted); 1 for a stretch that one
//     plausible afile's lengths cover, none when that afile says deleted;
//     none for a stretch between two records too short to hold an afile,
//     and none for what is left of the end record at the end of the file.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "coding.h"
#include "dasko.h"
#include "dos.h"
#include "survey_walk.h"

namespace {

constexpr int kResyncRun = 4;
constexpr int32_t kMaxRecord = AFILE_SIZE + AF_DESCR_MAX + 2 * AF_TEXT8_MAX;
// What one look from a position reads: a resync run of the largest records
// (and so a record and one more that starts inside it).
constexpr int32_t kReach = kResyncRun * kMaxRecord;
// Positions one search holds, open or passed since it last settled a way.
constexpr size_t kSearchPositions = 512;

// The old data file through a window of twice a look's reach.
class Reader {
 public:
  // The `count` bytes at `position` (count <= kReach), or null when fewer
  // lie before the end.
  const uint8_t *bytes_at(int32_t position, int32_t count) {
    if (position < 0 || count > old_dat_end - position) return nullptr;
    if (position < start_ || position + count > start_ + length_) load(position);
    return bytes_.data() + (position - start_);
  }
  // Holds what a look from `from` reads, moving the window to `from` when
  // it is not held: a scan that moves on byte by byte reads the file once.
  void cover(int32_t from) {
    if (from < 0 || from >= old_dat_end) return;
    const int32_t until = old_dat_end - from < kReach ? old_dat_end : from + kReach;
    if (from < start_ || until > start_ + length_) load(from);
  }
  bool plausible_at(int32_t position) {
    const uint8_t *raw = bytes_at(position, AFILE_SIZE);
    return raw != nullptr && afile_plausible(raw);
  }
  // Requires plausible_at(position).
  int32_t claimed_size(int32_t position) { return stored_record_size(bytes_at(position, AFILE_SIZE)); }
  bool deleted_at(int32_t position) {
    return plausible_at(position) && (get_u16(bytes_at(position, AFILE_SIZE) + AF_FLAGS) & AF_DELETED);
  }
  uint32_t group_at(int32_t position) {
    return deleted_at(position) ? SURVEY_DELETED_GROUP : get_u16(bytes_at(position, AFILE_SIZE) + AF_AREA);
  }
  // True when the two bytes before `position` are zero.
  bool zeros_before(int32_t position) {
    const uint8_t *two = bytes_at(position - 2, 2);
    return two != nullptr && two[0] == 0 && two[1] == 0;
  }
  // The size of the sound record at `position`, or 0 when none lies there.
  int32_t sound_size(int32_t position) {
    if (!plausible_at(position)) return 0;
    const int32_t size = claimed_size(position);
    const uint8_t *record = bytes_at(position, size);
    if (record == nullptr) return 0;
    for (int32_t i = AFILE_SIZE + 1; i < size; ++i)
      if (record[i] == 0 && record[i - 1] == 0) return 0;
    return size;
  }

 private:
  static constexpr int32_t kWindow = 2 * kReach;
  // Moves the window to `position`; the bytes it holds from there on stay,
  // and only the rest is read.
  void load(int32_t position) {
    bytes_.resize(kWindow);
    const int32_t want = old_dat_end - position < kWindow ? old_dat_end - position : kWindow;
    int32_t held = 0;
    if (position >= start_ && position < start_ + length_) {
      held = start_ + length_ - position;
      std::memmove(bytes_.data(), bytes_.data() + (position - start_), static_cast<size_t>(held));
    }
    const int32_t got =
        dos_pread(filesbbs_fh, bytes_.data() + held, static_cast<uint32_t>(want - held), position + held);
    if (got != want - held) {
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

// The best way a search found to a position: the records it keeps and
// drops from the search's start, and its last step.
struct Way {
  int32_t kept;
  int32_t dropped;
  int32_t from;    // where the last step began
  bool kept_from;  // the last step kept the record at `from`
};

bool better(const Way &a, const Way &b) { return a.kept != b.kept ? a.kept > b.kept : a.dropped < b.dropped; }

class Walk {
 public:
  Walk(SurveyNote note, bool report, int32_t mean_size) : note_(note), report_(report), mean_size_(mean_size) {}
  // Returns the mean size of the records kept.
  int32_t run() {
    int32_t held = -1;  // the last sound record, kept once its successor is found
    int32_t pos = 0;
    while (pos < old_dat_end) {
      const int32_t size = in_.sound_size(pos);
      if (size != 0) {
        if (held >= 0) keep(held);
        held = pos;
        pos += size;
        continue;
      }
      resync(held >= 0 ? held + AFILE_SIZE : pos + 1);
      const int32_t next = repair(held >= 0 ? held : pos);
      if (to_end_) return mean_kept_size();
      held = -1;
      pos = next;
    }
    if (held >= 0) keep(held);
    return mean_kept_size();
  }

 private:
  int32_t mean_kept_size() const {
    return kept_records_ == 0 ? AFILE_SIZE : static_cast<int32_t>(kept_bytes_ / kept_records_);
  }

  void keep(int32_t position) {
    show_damage();
    note_(position, in_.group_at(position));
    kept_bytes_ += in_.claimed_size(position);
    ++kept_records_;
  }

  // Damage dropped from `from` to `to`, shown together with the damage
  // right before it as one stretch.
  void add_damage(int32_t from, int32_t to) {
    if (damage_from_ < 0 || damage_to_ != from) {
      show_damage();
      damage_from_ = from;
    }
    damage_to_ = to;
  }
  void show_damage() {
    if (damage_from_ < 0) return;
    printf("\ndamaged records in filesbbs.dat from %lX to %lX\n", shown_position(damage_from_),
           shown_position(damage_to_));
    damage_from_ = -1;
  }

  // A record dropped on a way, which goes on at `next`.
  void drop_record(int32_t position, int32_t next) {
    if (!report_) return;
    if (to_end_ && next == old_dat_end) {
      show_damage();
      printf("\nrecord at %lX of filesbbs.dat cut short by its end\n", shown_position(position));
    } else {
      add_damage(position, next);
    }
    if (!in_.deleted_at(position)) ++reindex_stats.not_kept;
  }

  void drop_stretch(int32_t from, int32_t to) {
    if (!report_ || from >= to) return;
    if (!to_end_) {
      add_damage(from, to);
    } else {
      show_damage();
      if (in_.bytes_at(from, AFILE_SIZE) == nullptr || in_.plausible_at(from))
        printf("\nrecord at %lX of filesbbs.dat cut short by its end\n", shown_position(from));
      else
        printf("\nfilesbbs.dat unreadable from %lX to its end\n", shown_position(from));
    }
    reindex_stats.not_kept += records_in_stretch(from, to);
  }

  // The estimate of the header comment.
  int32_t records_in_stretch(int32_t from, int32_t to) {
    const int32_t length = to - from;
    if (length < AFILE_SIZE) return to_end_ && !end_record_left(from) ? 1 : 0;
    if (in_.plausible_at(from) && in_.claimed_size(from) >= length) return in_.deleted_at(from) ? 0 : 1;
    return std::max((length + mean_size_ / 2) / mean_size_, int32_t{1});
  }

  // True when the bytes from `from` to the end are the start of an end record.
  bool end_record_left(int32_t from) {
    uint8_t end_record[AFILE_SIZE];
    end_record_encode(end_record);
    const int32_t length = old_dat_end - from;
    return std::memcmp(in_.bytes_at(from, length), end_record, static_cast<size_t>(length)) == 0;
  }

  // Step 1: finds the next start at or behind `from` from which sound
  // records follow each other kResyncRun times, or reach the end exactly,
  // and holds the starts of that run; without one, the file's end.
  void resync(int32_t from) {
    for (int32_t c = from; c <= old_dat_end - AFILE_SIZE; ++c) {
      in_.cover(c);
      int32_t q = c;
      int run = 0;
      for (int32_t size; run < kResyncRun && q < old_dat_end && (size = in_.sound_size(q)) != 0; ++run) {
        run_[run] = q;
        q += size;
      }
      if (run == kResyncRun || (run > 0 && q == old_dat_end)) {
        run_length_ = run;
        to_end_ = false;
        return;
      }
    }
    run_[0] = old_dat_end;
    run_length_ = 1;
    to_end_ = true;
  }
  bool on_run(int32_t position) const { return std::find(run_, run_ + run_length_, position) != run_ + run_length_; }
  // The first start of the run at or behind `position` (the last start
  // when none is).
  int32_t run_from(int32_t position) const {
    return *std::find_if(run_, run_ + run_length_ - 1, [&](int32_t start) { return start >= position; });
  }

  // Steps 2 and 3 of the header comment, from `start` to the run found.
  // Returns where the walk goes on: the start of the run that the way
  // reached (the first one a way reaches; a start of the run that lies
  // inside a dropped record's afile is passed over), or where the dropped
  // stretch ends.
  int32_t repair(int32_t start) {
    target_ = run_[run_length_ - 1];
    start_ = start;
    open_.clear();
    passed_.clear();
    open_.emplace(start, Way{0, 0, start, false});
    while (!open_.empty() && passed_.size() + open_.size() <= kSearchPositions) {
      const int32_t at = open_.begin()->first;
      Way way = open_.begin()->second;
      open_.erase(open_.begin());
      if (on_run(at)) {
        settle(at, way);
        show_damage();
        return at;
      }
      if (open_.empty() && at != start_ && passed_.size() >= kSearchPositions / 2) {  // every way passes here
        settle(at, way);
        start_ = at;
        passed_.clear();
        way = Way{0, 0, at, false};
      }
      passed_.emplace_back(at, way);
      expand(at, way);
    }
    return give_up();
  }

  void expand(int32_t at, const Way &way) {
    in_.cover(at);
    if (!in_.plausible_at(at)) return;  // the break itself holds no afile
    const int32_t size = in_.sound_size(at);
    if (size != 0 && size <= target_ - at && (on_run(at + size) || in_.plausible_at(at + size)))
      offer(at + size, Way{way.kept + 1, way.dropped, at, true});
    const int32_t claimed = in_.claimed_size(at);
    const int32_t last = claimed - 1 < target_ - at ? at + claimed - 1 : target_;
    for (int32_t next = at + AFILE_SIZE; next <= last; ++next) {
      if (next >= at + AFILE_SIZE + 2 && in_.zeros_before(next)) break;  // its own texts end before
      if (on_run(next) || in_.plausible_at(next)) offer(next, Way{way.kept, way.dropped + 1, at, false});
    }
  }

  void offer(int32_t position, const Way &way) {
    const auto [it, fresh] = open_.emplace(position, way);
    if (!fresh && better(way, it->second)) it->second = way;
  }

  const Way &way_to(int32_t position) const {
    const auto it = std::lower_bound(passed_.begin(), passed_.end(), position,
                                     [](const std::pair<int32_t, Way> &p, int32_t at) { return p.first < at; });
    return it->second;
  }

  // Keeps and drops the records of the way from start_ to `to`.
  void settle(int32_t to, const Way &way) {
    std::vector<std::pair<int32_t, bool>> steps;  // (where, kept), the last first
    for (int32_t at = to; at != start_;) {
      const Way &step = at == to ? way : way_to(at);
      steps.emplace_back(step.from, step.kept_from);
      at = step.from;
    }
    for (size_t i = steps.size(); i-- > 0;) {
      if (steps[i].second)
        keep(steps[i].first);
      else
        drop_record(steps[i].first, i == 0 ? to : steps[i - 1].first);
    }
  }

  // Step 3: the best way to a passed position, the record there kept or
  // not, and the bytes from there to the next start of the run dropped;
  // returns that start.
  int32_t give_up() {
    const int32_t end = run_from(start_);
    size_t best = 0;
    bool keep_best = false;
    int32_t gap = 0;
    Way best_way{-1, 0, 0, false};
    auto consider = [&](size_t i, const Way &way, bool keep_it, int32_t from) {
      if (better(way, best_way) || (!better(best_way, way) && from > gap)) {
        best = i;
        best_way = way;
        keep_best = keep_it;
        gap = from;
      }
    };
    for (size_t i = 0; i < passed_.size() && passed_[i].first <= end; ++i) {
      const auto &[at, way] = passed_[i];
      consider(i, way, false, at);
      const int32_t size = in_.sound_size(at);
      if (size != 0 && size <= end - at) consider(i, Way{way.kept + 1, way.dropped, at, true}, true, at + size);
    }
    const auto &[at, way] = passed_[best];
    settle(at, way);
    if (keep_best) keep(at);
    drop_stretch(gap, end);
    show_damage();
    return end;
  }

  Reader in_;
  SurveyNote note_;
  bool report_;
  int32_t mean_size_;
  int64_t kept_bytes_ = 0;
  int32_t kept_records_ = 0;
  // One repair's search.
  int32_t run_[kResyncRun] = {};                 // the starts of the run found
  int run_length_ = 0;
  bool to_end_ = false;                          // no run: the file's end instead
  int32_t start_ = 0;
  int32_t target_ = 0;                           // the last start of the run
  int32_t damage_from_ = -1;                     // the damage not shown yet (-1: none)
  int32_t damage_to_ = 0;
  std::map<int32_t, Way> open_;                  // reached, not passed yet
  std::vector<std::pair<int32_t, Way>> passed_;  // in file order
};

}  // namespace

int32_t walk_old_data(SurveyNote note, bool report, int32_t mean_size) {
  return Walk(note, report, mean_size).run();
}
