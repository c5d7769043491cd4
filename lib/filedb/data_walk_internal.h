// What the parts of the walk of a data file share (data_walk.h): the window
// on the file, the judgement of one position, the anchors, and the search
// across a break. Not part of the library's interface.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <queue>
#include <utility>
#include <vector>

#include "data_walk.h"

// The largest record: an afile, the longest description and two texts of
// 255 bytes.
constexpr int64_t kMaxRecord = AFILE_SIZE + AF_DESCR_MAX + 2 * AF_TEXT8_MAX;
constexpr int64_t kSector = 512;
// Positions one search across a break weighs, and the bytes it reads from
// the break on: those positions, the largest record behind the last of
// them, and a sector more for the judging of what follows a record.
constexpr int64_t kGapHorizon = 2 * kMaxRecord;
constexpr int64_t kGapBytes = kGapHorizon + kMaxRecord + 2 * kSector;

inline int64_t sector_start(int64_t position) { return position - position % kSector; }
// The bytes of an afile that must lie in a sector before the afile tells of
// that sector: fewer may be what damage left there and still look valid.
constexpr int64_t kTellingBytes = 16;

// ---- The window (data_window.cpp) ----------------------------------------------

// The data file through a window of 2 * kGapBytes bytes. For a search
// across a break it also keeps, over the bytes the search reads, where the
// next zero byte lies, how long each run of equal bytes is, and which
// sectors hold only FFh bytes, so that judging a position costs the same
// whatever its lengths say.
class DataWindow {
 public:
  explicit DataWindow(const DataSource &source) : source_(source) {}
  int64_t size() const { return source_.size; }
  // Makes [position, position + count) readable, count cut at the end of
  // the file. false after a failed read (errno set).
  bool hold(int64_t position, int64_t count);
  // Requires: the byte is held.
  const uint8_t *at(int64_t position) const { return bytes_.data() + (position - start_); }
  // Builds the indexes over [from, to), which must be held.
  void index(int64_t from, int64_t to);
  // The first zero byte in [from, to), or -1; [from, to) held.
  int64_t first_zero(int64_t from, int64_t to) const;
  // The length of the run of bytes equal to the one at `from`, up to `to`;
  // [from, to) held.
  int64_t run_length(int64_t from, int64_t to) const;
  // The first sector of FFh bytes that lies wholly inside [from, to), held,
  // or -1.
  int64_t ff_sector_inside(int64_t from, int64_t to) const;

 private:
  bool indexed(int64_t from, int64_t to) const { return from >= index_from_ && to <= index_to_; }
  DataSource source_;
  std::vector<uint8_t> bytes_;
  int64_t start_ = 0;
  int64_t length_ = 0;
  // The indexes, over [index_from_, index_to_) (empty when not built).
  int64_t index_from_ = 0, index_to_ = 0;
  std::vector<int32_t> next_zero_;   // relative position of the next zero byte, or the end
  std::vector<int32_t> run_;         // length of the run of equal bytes from here
  std::vector<int32_t> ff_before_;   // FFh sectors wholly before each sector start
};

// A position judged whole: its afile and, when the afile is valid, its
// texts.
struct Judgement {
  HeaderVerdict header;
  bool sound;            // a record lies soundly here
  bool cut_short;        // a valid afile (or a valid start of one) that the end cuts
  int64_t fail_position; // the first byte that shows damage, or -1
};
// false after a failed read.
bool judge_at(DataWindow *window, const KnownAreas *areas, int64_t position, Judgement *judgement);

// Whether the record [start, end) that ends where a break lies (first bad
// byte `fail_position`, `failures` failing checks in the afile there) is
// damaged with the sector: it runs into that byte's sector and
//   - the bytes from the break to the sector's end are one run of a byte,
//     as are the record's bytes in the sector (a sector filled with that
//     byte), or
//   - they are not one run, no valid afile begins in the rest of the
//     sector kTellingBytes before its end (next_afile: the first behind the
//     break, -1 for none), and the afile at the break is garbage (2
//     failing checks or more).
// A record whose afile lies in the sector passed its checks, so the sector
// is not one damaged whole, and the record is never judged damaged.
// [start, sector end) held.
bool straddler_damaged(DataWindow *window, int64_t start, int64_t end, int64_t fail_position,
                       int failures, int64_t next_afile);

// ---- Anchors (data_anchors.cpp) ------------------------------------------------

class Anchors {
 public:
  // The area index's positions and the names: sorted once all are in.
  void add(const DataAnchor &anchor) { fixed_.push_back(anchor); }
  void sort();
  // A record's link to `position`, of `area`.
  void add_link(int64_t position, uint16_t area);
  // The first position in (after, until] whose bytes confirm one of its
  // anchors: a valid afile there, of the anchor's area or with the
  // anchor's name; -1 when none does. The anchors up to the one found (or up to `until`)
  // are passed: the walk only moves on. Positions up to until + 64 held.
  int64_t first_confirmed(DataWindow *window, const KnownAreas *areas, int64_t after, int64_t until);
  // The counted anchors (names, firsts, insertion records) at distinct
  // positions in [from, to), each given to `visit` once.
  template <typename Visit>
  void counted_in(int64_t from, int64_t to, Visit visit) const;
  // True when the name index names `position` with another name than that
  // of the valid afile there: the afile's bytes are damaged.
  bool name_contradicted(int64_t position, const uint8_t *afile) const;

 private:
  bool confirmed(DataWindow *window, const KnownAreas *areas, int64_t position, uint8_t kinds,
                 uint32_t name_hash, uint16_t area) const;
  std::vector<DataAnchor> fixed_;  // sorted by position after sort()
  size_t next_fixed_ = 0;          // the first not passed yet
  // Links, the nearest first.
  std::priority_queue<std::pair<int64_t, uint16_t>, std::vector<std::pair<int64_t, uint16_t>>,
                      std::greater<>> links_;
};

template <typename Visit>
void Anchors::counted_in(int64_t from, int64_t to, Visit visit) const {
  auto at = std::lower_bound(fixed_.begin(), fixed_.end(), from,
                             [](const DataAnchor &a, int64_t p) { return a.position < p; });
  int64_t last = -1;
  for (; at != fixed_.end() && at->position < to; ++at) {
    if (at->position == last || !(at->kinds & (ANCHOR_NAME | ANCHOR_FIRST | ANCHOR_INSERT))) continue;
    last = at->position;
    visit(*at);
  }
}

// ---- The account of a stretch (data_account.cpp) ---------------------------------

// What is known of a position in a stretch where a record starts, the one
// that tells most first.
enum class StartKind : uint8_t { live, deleted, named_file, named_other, unknown };
struct StretchStart {
  int64_t position;
  StartKind kind;
  int64_t size;  // live, deleted: what the afile's lengths claim
};

// The sizes of the live records kept so far: files (flag 01h) and others.
class SizeStats {
 public:
  void add(bool file, int64_t size);
  // The records in a part of a stretch, `length` bytes from a start of
  // `kind` (`size` its claim), the end of the file behind it when at_end.
  int32_t in_part(StartKind kind, int64_t size, int64_t length, bool at_end) const;

 private:
  struct Kind {
    int64_t count = 0, bytes = 0, largest = 0;
  };
  Kind files_, others_;
};

// The records lost in a stretch that ends at `to`, from the starts known
// in it (sorted here).
int32_t records_in_stretch(std::vector<StretchStart> *starts, int64_t to, bool at_end, const SizeStats &sizes);

// ---- The search across a break (data_gap.cpp) ----------------------------------

struct KnownRecord {
  int64_t position;
  int64_t size;   // what its lengths claim
  bool deleted;
};

// What the walk does with the bytes behind a break.
struct GapPlan {
  std::vector<std::pair<int64_t, int64_t>> kept;  // records to keep (position, size), in order
  std::vector<KnownRecord> dropped;               // the valid afiles of the bytes dropped
  int64_t resume;      // where the walk goes on
  bool read_on;        // reading records from `resume`; else searching again behind it
};

// The search across a break, with its tables over the positions it weighs.
class GapSearch {
 public:
  // Weighs the positions from `from` on behind the break at `break_at`
  // (from <= break_at + 1: those before the break lie in the record held
  // when the walk met it). The bytes that may be dropped begin at
  // `dropped_from`; `afile_before` is a position before `from` that holds
  // a valid afile (the held record, or the break), or -1. false after a
  // failed read.
  bool weigh(DataWindow *window, const KnownAreas *areas, Anchors *anchors, int64_t from, int64_t break_at,
             int64_t dropped_from, int64_t afile_before);
  // The first position in [from, to) that holds a valid afile (or the
  // target), or -1; within the positions weighed. Sound data holds none
  // inside a record: its texts have no zero bytes for the reserved ones.
  int64_t afile_in(int64_t from, int64_t to) const;
  // The best readings from `start` on (a position weighed, or the first
  // behind them).
  void plan(DataWindow *window, const KnownAreas *areas, int64_t start, GapPlan *plan) const;

 private:
  enum Kind : uint8_t { none, reach, open, broken };
  // The reading from position first_ + i, whose successors are weighed.
  void weigh_reading(DataWindow *window, const KnownAreas *areas, int64_t i);
  // A valid afile at first_ + i that no reading kept, into plan->dropped.
  void drop_afile(const DataWindow &window, const KnownAreas *areas, int64_t i, GapPlan *plan) const;
  // True when the afile at `position` begins in the last kTellingBytes of
  // a sector whose bytes before it may all be dropped and hold no valid
  // afile: the sector may be damaged, and with it the afile's first bytes.
  bool starts_in_dropped_sector(int64_t position) const;
  int64_t first_ = 0, target_ = -1, last_ = 0, end_ = 0;  // end_: behind the positions weighed
  int64_t dropped_from_ = 0, afile_before_ = -1;
  bool passed_run_ = false;          // a run of zero or FFh bytes: nothing weighed
  std::vector<int32_t> size_;        // the sound record's size at each position, or 0
  std::vector<uint8_t> kind_;        // how the reading from there ends
  std::vector<uint8_t> dropped_;     // its last record is dropped
  std::vector<uint8_t> break_afile_; // a broken reading: a valid afile lies where its kept part ends
  std::vector<int16_t> count_;       // the records it keeps
  std::vector<int32_t> resume_;      // a broken reading: where the next one may start
  std::vector<int32_t> best_;        // the best score from each position on
  std::vector<uint8_t> take_;        // the best takes the reading from there
  std::vector<int32_t> next_afile_;  // the first position from here on with a valid afile
};
