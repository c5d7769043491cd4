// The anchors of the walk of a data file (data_walk_internal.h): positions
// that the old database names as record starts, each trusted only where
// the bytes there confirm it, so that a damaged index gives fewer anchors,
// never wrong ones.
//
// One entry per position: anchors of one position are merged (kinds
// joined; the first name and the first area kept). Links arrive while the
// walk keeps records and wait in a queue, the nearest first; the walk only
// moves on, so every anchor is looked at about once.
#include <algorithm>
#include <cstring>

#include "coding.h"
#include "data_walk_internal.h"

namespace {

uint32_t afile_name_hash(const uint8_t *afile) {
  const char *name = reinterpret_cast<const char *>(afile + AF_NAME);
  return anchor_name_hash(name, strnlen(name, AF_NAME_MAX));
}

}  // namespace

void Anchors::sort() {
  std::stable_sort(fixed_.begin(), fixed_.end(),
                   [](const DataAnchor &a, const DataAnchor &b) { return a.position < b.position; });
  std::vector<DataAnchor> merged;
  for (const DataAnchor &a : fixed_) {
    if (merged.empty() || merged.back().position != a.position) {
      merged.push_back(a);
      continue;
    }
    DataAnchor &m = merged.back();
    if ((a.kinds & ANCHOR_NAME) && !(m.kinds & ANCHOR_NAME)) m.name_hash = a.name_hash;
    if ((a.kinds & ~ANCHOR_NAME) && !(m.kinds & ~ANCHOR_NAME)) m.area = a.area;
    m.kinds |= a.kinds;
  }
  fixed_.swap(merged);
  next_fixed_ = 0;
}

void Anchors::add_link(int64_t position, uint16_t area) { links_.emplace(position, area); }

bool Anchors::confirmed(DataWindow *window, const KnownAreas *areas, int64_t position, uint8_t kinds,
                        uint32_t name_hash, uint16_t area) const {
  if (position < 0 || position > window->size() - AFILE_SIZE) return false;
  const uint8_t *afile = window->at(position);
  HeaderVerdict v;
  judge_header(afile, AFILE_SIZE, areas, &v);
  if (v.end_record) return true;
  if (v.failed != 0) return false;
  return ((kinds & ANCHOR_NAME) && afile_name_hash(afile) == name_hash) ||
         ((kinds & ~ANCHOR_NAME) && get_u16(afile + AF_AREA) == area);
}

bool Anchors::name_contradicted(int64_t position, const uint8_t *afile) const {
  auto at = std::lower_bound(fixed_.begin(), fixed_.end(), position,
                             [](const DataAnchor &a, int64_t p) { return a.position < p; });
  return at != fixed_.end() && at->position == position && (at->kinds & ANCHOR_NAME) &&
         at->name_hash != afile_name_hash(afile);
}

int64_t Anchors::first_confirmed(DataWindow *window, const KnownAreas *areas, int64_t after, int64_t until) {
  int64_t found = -1;
  while (next_fixed_ < fixed_.size() && fixed_[next_fixed_].position <= after) ++next_fixed_;
  for (; next_fixed_ < fixed_.size() && fixed_[next_fixed_].position <= until; ++next_fixed_) {
    const DataAnchor &a = fixed_[next_fixed_];
    if (confirmed(window, areas, a.position, a.kinds, a.name_hash, a.area)) {
      found = a.position;
      break;
    }
  }
  while (!links_.empty() && links_.top().first <= until && (found < 0 || links_.top().first < found)) {
    const auto [position, area] = links_.top();
    links_.pop();
    if (position > after && confirmed(window, areas, position, ANCHOR_LINK, 0, area)) {
      found = position;
      break;
    }
  }
  return found;
}

