// The account of what a stretch of damaged bytes held (data_walk.h): the
// records lost there, counted where their starts are known and estimated
// from the sizes of the records kept where they are not.
//
// The starts known in a stretch: its own start (where the record before it
// ended), the valid afiles in it, and the positions the old indexes name.
// They cut the stretch into parts, each holding the record at its start and
// maybe records whose starts nothing tells (comments, star names: the name
// index holds files only):
//
//   | The part's start      | Records in a part of L bytes                        |
//   |-----------------------|-----------------------------------------------------|
//   | a valid afile         | 1 (0 when deleted), and for what lies behind what   |
//   |                       | its lengths claim, L' / the mean size, rounded, at  |
//   |                       | least 1 when L' holds an afile                      |
//   | a file's name         | 1, and more only where L exceeds the largest file   |
//   |                       | kept: the excess over a file's mean size / the mean |
//   | a `first`, `insert_rec`| the same with the other records kept               |
//   | nothing known         | L / the mean size, rounded, at least 1 when L holds |
//   |                       | an afile (or, at the end of the file, any byte)     |
//
// Records whose starts nothing tells are rare between files (a comment
// line, a deleted record, which does not count), so a part that a record
// as large as one kept can fill is taken for that one record. Sizes are
// those of the live records kept before the stretch (before any: 64
// bytes, and no extra records).
#include <algorithm>
#include <cmath>

#include "data_walk_internal.h"

void SizeStats::add(bool file, int64_t size) {
  Kind &k = file ? files_ : others_;
  ++k.count;
  k.bytes += size;
  k.largest = std::max(k.largest, size);
}

int32_t SizeStats::in_part(StartKind kind, int64_t size, int64_t length, bool at_end) const {
  const int64_t count = files_.count + others_.count;
  const double mean_all = count == 0 ? AFILE_SIZE : static_cast<double>(files_.bytes + others_.bytes) / count;
  auto by_mean = [&](int64_t bytes) -> int32_t {
    if (bytes <= 0 || (bytes < AFILE_SIZE && !at_end)) return 0;
    return std::max<int32_t>(1, static_cast<int32_t>(std::lround(static_cast<double>(bytes) / mean_all)));
  };
  auto beyond = [&](const Kind &k) -> int32_t {
    if (k.count == 0 || length <= k.largest) return 1;
    const double mean_first = static_cast<double>(k.bytes) / static_cast<double>(k.count);
    return 1 + std::max<int32_t>(1, static_cast<int32_t>(std::lround((static_cast<double>(length) - mean_first) / mean_all)));
  };
  switch (kind) {
    case StartKind::live:
    case StartKind::deleted:
      return (kind == StartKind::live ? 1 : 0) + by_mean(length - std::min(length, size));
    case StartKind::named_file:
      return beyond(files_);
    case StartKind::named_other:
      return beyond(others_);
    case StartKind::unknown:
      break;
  }
  return by_mean(length);
}

int32_t records_in_stretch(std::vector<StretchStart> *starts, int64_t to, bool at_end, const SizeStats &sizes) {
  std::sort(starts->begin(), starts->end(), [](const StretchStart &a, const StretchStart &b) {
    return a.position != b.position ? a.position < b.position : a.kind < b.kind;
  });
  int32_t lost = 0;
  for (size_t i = 0; i < starts->size(); ++i) {
    const StretchStart &s = (*starts)[i];
    // Of the starts at one position the first tells most (StartKind's order).
    if (i > 0 && (*starts)[i - 1].position == s.position) continue;
    size_t next = i + 1;
    while (next < starts->size() && (*starts)[next].position == s.position) ++next;
    const int64_t end = next < starts->size() ? (*starts)[next].position : to;
    lost += sizes.in_part(s.kind, s.size, end - s.position, at_end && end == to);
  }
  return lost;
}
