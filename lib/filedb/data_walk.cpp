// The walk of a data file (data_walk.h): records read one after the other,
// what is done at a break, and the account of what each damage lost.
//
// The last sound record read is held until the next one proves sound: at
// a break it may be damaged with the sector of the first bad byte
// (straddler_damaged), which only the bytes behind the break tell. Every
// other record before the break is kept: its afile lies before that
// sector, or in it, and then the sector passed for sound.
//
// The account of a stretch of bytes between two records kept is
// data_account.cpp's, from the starts known there: the valid afiles (the
// held record dropped, the one at the break, those of the bytes dropped
// behind it) and the positions the old indexes name. Past the end of the
// file count the name index's positions, and an area index's `first` or
// insertion record of an area of which no record was kept (a `first` past
// the end of an area whose records were kept is only a damaged entry). The
// name index is read for that only when a break was met, or a link or a
// `first` lies at or past the end.
#include <algorithm>

#include "coding.h"
#include "data_walk_internal.h"

namespace {

struct HeldRecord {
  bool valid = false;
  int64_t position = 0;
  int64_t size = 0;
  uint8_t afile[AFILE_SIZE] = {};
};

// A damage found, told once the walk is over: its count needs the sizes of
// all records kept.
struct FoundDamage {
  DataDamage damage;
  std::vector<StretchStart> starts;  // a stretch's: the starts known in it
  std::vector<DataAnchor> names;     // the name anchors it counts
};

// A stretch whose one record fails one check of its afile.
struct SingleFault {
  int64_t from = -1, to = -1;
  uint8_t check = 0;
};

class Walk {
 public:
  Walk(const DataWalkSetup *setup, const DataWalkSink *sink)
      : setup_(setup), sink_(sink), window_(setup->source), size_(setup->source.size) {}
  int run();

 private:
  void load_names();
  void hold(int64_t position, int64_t size);
  void keep(int64_t position, int64_t size, const uint8_t *afile);
  bool cross_break(int64_t at, const Judgement &j, int64_t *next);
  void close_stretch(int64_t to, bool to_end);
  void tell_damage();
  bool finish();
  void count_past_end();

  const DataWalkSetup *setup_;
  const DataWalkSink *sink_;
  DataWindow window_;
  const int64_t size_;
  Anchors anchors_;
  GapSearch gap_;
  GapPlan plan_;
  bool names_loaded_ = false;
  bool look_past_end_ = false;  // a break, or a link or `first` at or past the end
  HeldRecord held_;
  int64_t kept_end_ = 0;        // where the last record kept ends
  std::vector<KnownRecord> known_;  // in the stretch from kept_end_
  std::vector<FoundDamage> found_;
  SingleFault single_;
  SizeStats sizes_;
  std::vector<bool> area_kept_ = std::vector<bool>(65536);
};

void Walk::load_names() {
  if (names_loaded_) return;
  names_loaded_ = true;
  if (setup_->load_names == nullptr) return;
  std::vector<DataAnchor> names;
  setup_->load_names(setup_->context, &names);
  for (const DataAnchor &a : names) anchors_.add(a);
  anchors_.sort();
}

void Walk::hold(int64_t position, int64_t size) {
  if (held_.valid) keep(held_.position, held_.size, held_.afile);
  held_.valid = true;
  held_.position = position;
  held_.size = size;
  std::copy_n(window_.at(position), AFILE_SIZE, held_.afile);
}

void Walk::keep(int64_t position, int64_t size, const uint8_t *afile) {
  if (position > kept_end_) close_stretch(position, false);
  sink_->kept(sink_->context, position, afile);
  kept_end_ = position + size;
  const uint16_t area = get_u16(afile + AF_AREA), flags = get_u16(afile + AF_FLAGS);
  if (!(flags & AF_DELETED)) sizes_.add((flags & AF_FILE) != 0, size);
  area_kept_[area] = true;
  const int64_t link = get_i32(afile + AF_LINK);
  if (link >= size_)
    look_past_end_ = true;
  else if (link > 0)
    anchors_.add_link(link, area);
}

// The break at `at`: the held record judged (dropped when its sector is
// damaged, or when a valid afile starts inside it: its lengths are then
// what is wrong), the bytes behind searched until a reading goes on
// (*next) or the file ends.
bool Walk::cross_break(int64_t at, const Judgement &j, int64_t *next) {
  load_names();
  look_past_end_ = true;
  const int64_t from = held_.valid ? held_.position + 1 : at + 1;
  const int64_t afile_before = held_.valid ? held_.position : j.header.failed == 0 ? at : -1;
  if (!gap_.weigh(&window_, setup_->areas, &anchors_, from, at, kept_end_, afile_before)) return false;
  int64_t start = at + 1;
  if (held_.valid) {
    held_.valid = false;
    if (gap_.afile_in(from, at) >= 0 ||
        straddler_damaged(&window_, held_.position, at, j.fail_position, j.header.failures,
                          gap_.afile_in(at + 1, size_))) {
      known_.push_back({held_.position, held_.size, (held_.afile[AF_FLAGS] & AF_DELETED) != 0});
      start = from;
    } else {
      keep(held_.position, held_.size, held_.afile);
    }
  }
  if (j.header.failed == 0) {
    if (start > at) known_.push_back({at, j.header.size, j.header.deleted});  // else the plan has it
  } else if (j.header.failures == 1 && j.header.size > 0) {
    single_ = {at, at + j.header.size, j.header.failed};
  }
  for (;;) {
    gap_.plan(&window_, setup_->areas, start, &plan_);
    known_.insert(known_.end(), plan_.dropped.begin(), plan_.dropped.end());
    for (const auto &[position, size] : plan_.kept) keep(position, size, window_.at(position));
    if (plan_.read_on || plan_.resume + 1 >= size_) {
      *next = plan_.read_on ? plan_.resume : size_;
      return true;
    }
    at = plan_.resume;
    start = at + 1;
    if (!gap_.weigh(&window_, setup_->areas, &anchors_, start, at, kept_end_, -1)) return false;
  }
}

void Walk::close_stretch(int64_t to, bool to_end) {
  FoundDamage found{{DamageKind::stretch, kept_end_, to, to_end, 0, 0}, {{kept_end_, StartKind::unknown, 0}}, {}};
  anchors_.counted_in(kept_end_, to, [&](const DataAnchor &a) {
    found.starts.push_back({a.position, (a.kinds & ANCHOR_NAME) ? StartKind::named_file : StartKind::named_other, 0});
    if (a.kinds & ANCHOR_NAME) found.names.push_back(a);
  });
  // The known records of the stretch; those behind it wait for theirs.
  bool any_known = false;
  std::vector<KnownRecord> behind;
  for (const KnownRecord &k : known_) {
    if (k.position >= to) {
      behind.push_back(k);
    } else if (k.position >= kept_end_) {
      found.starts.push_back({k.position, k.deleted ? StartKind::deleted : StartKind::live, k.size});
      any_known = true;
    }
  }
  known_.swap(behind);
  if (single_.from == kept_end_ && single_.to == to && !any_known) found.damage.single_check = single_.check;
  single_ = SingleFault{};
  found_.push_back(std::move(found));
}

void Walk::count_past_end() {
  if (!look_past_end_) return;
  load_names();
  FoundDamage found{{DamageKind::cut_off, size_, size_, true, 0, 0}, {}, {}};
  anchors_.counted_in(size_, INT64_MAX, [&](const DataAnchor &a) {
    if (!(a.kinds & ANCHOR_NAME) && area_kept_[a.area]) return;
    ++found.damage.lost;
    if (a.kinds & ANCHOR_NAME) found.names.push_back(a);
  });
  if (found.damage.lost != 0) found_.push_back(std::move(found));
}

void Walk::tell_damage() {
  for (FoundDamage &found : found_) {
    DataDamage &d = found.damage;
    if (d.kind == DamageKind::stretch) d.lost = records_in_stretch(&found.starts, d.to, d.to_end, sizes_);
    sink_->damage(sink_->context, d);
    for (const DataAnchor &a : found.names) sink_->named_lost(sink_->context, a);
  }
}

// The end: the held record kept, then what lies behind the last record
// kept: a record the end cuts, or bytes that hold none. false after a
// failed read.
bool Walk::finish() {
  if (held_.valid) keep(held_.position, held_.size, held_.afile);
  held_.valid = false;
  Judgement j;
  if (kept_end_ < size_ && !judge_at(&window_, setup_->areas, kept_end_, &j)) return false;
  if (kept_end_ < size_ && j.cut_short) {
    const int64_t cut_at = kept_end_;
    uint8_t end[AFILE_SIZE];
    end_record_encode(end);
    const bool end_remnant = size_ - cut_at <= AFILE_SIZE && std::equal(window_.at(cut_at), window_.at(size_), end);
    found_.push_back({{DamageKind::cut_short, cut_at, size_, true, end_remnant || j.header.deleted ? 0 : 1, 0}, {}, {}});
    known_.clear();
  } else if (kept_end_ < size_) {
    close_stretch(size_, true);
  }
  count_past_end();
  tell_damage();
  return true;
}

int Walk::run() {
  for (const numb_idx &e : setup_->area_index) {
    if (e.first >= size_) look_past_end_ = true;
    if (e.first >= 0) anchors_.add({e.first, 0, e.area, ANCHOR_FIRST});
    if (!(e.flags & NUMB_HAS_INSERT_REC)) continue;
    if (e.insert_rec >= size_) look_past_end_ = true;
    if (e.insert_rec >= 0) anchors_.add({e.insert_rec, 0, e.area, ANCHOR_INSERT});
  }
  anchors_.sort();
  int64_t position = 0;
  while (position < size_) {
    Judgement j;
    if (!judge_at(&window_, setup_->areas, position, &j)) return -1;
    if (j.sound) {
      hold(position, j.header.size);
      position += j.header.size;
    } else if (!cross_break(position, j, &position)) {
      return -1;
    }
  }
  return finish() ? 0 : -1;
}

}  // namespace

int walk_data_file(const DataWalkSetup *setup, const DataWalkSink *sink) {
  Walk walk(setup, sink);
  return walk.run();
}
