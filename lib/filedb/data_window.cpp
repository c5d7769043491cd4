// The window on a data file, the judgement of one position and the damage
// of a sector (data_walk_internal.h).
//
// The window holds 2 * kGapBytes bytes from where it was last moved; a
// move keeps the bytes it held from the new start on and reads the rest,
// so a walk that moves on reads the file about once. Its indexes describe
// the file's bytes, not the window's, and stay valid when it moves.
#include <cerrno>
#include <cstring>

#include "data_walk_internal.h"

namespace {

constexpr int64_t kSpan = 2 * kGapBytes;
// Bytes from a break to its sector's end that tell a filled sector.
constexpr int64_t kFillRun = 16;
// Failing checks that make an afile garbage rather than one damaged field.
constexpr int kGarbageChecks = 2;

int64_t round_up_to_sector(int64_t position) { return sector_start(position + kSector - 1); }

}  // namespace

bool DataWindow::hold(int64_t position, int64_t count) {
  if (count > size() - position) count = size() - position;
  if (count <= 0 || (position >= start_ && position + count <= start_ + length_)) return true;
  bytes_.resize(kSpan);
  const int64_t want = std::min(kSpan, size() - position);
  int64_t held = 0;
  if (position >= start_ && position < start_ + length_) {
    held = start_ + length_ - position;
    std::memmove(bytes_.data(), bytes_.data() + (position - start_), static_cast<size_t>(held));
  }
  while (held < want) {
    const int64_t got = source_.read(source_.context, position + held, bytes_.data() + held, want - held);
    if (got <= 0) {
      if (got == 0) errno = EIO;  // the file is shorter than it was
      start_ = length_ = 0;
      return false;
    }
    held += got;
  }
  start_ = position;
  length_ = want;
  return true;
}

void DataWindow::index(int64_t from, int64_t to) {
  const int64_t n = to - from;
  index_from_ = from;
  index_to_ = to;
  next_zero_.resize(static_cast<size_t>(n) + 1);
  run_.resize(static_cast<size_t>(n) + 1);
  const uint8_t *b = at(from);
  next_zero_[n] = static_cast<int32_t>(n);
  run_[n] = 0;
  for (int64_t i = n - 1; i >= 0; --i) {
    next_zero_[i] = b[i] == 0 ? static_cast<int32_t>(i) : next_zero_[i + 1];
    run_[i] = i + 1 < n && b[i] == b[i + 1] ? run_[i + 1] + 1 : 1;
  }
  const int64_t first = round_up_to_sector(from);
  ff_before_.assign(1, 0);
  for (int64_t s = first; s + kSector <= to; s += kSector)
    ff_before_.push_back(ff_before_.back() + (b[s - from] == 0xFF && run_[s - from] >= kSector ? 1 : 0));
}

int64_t DataWindow::first_zero(int64_t from, int64_t to) const {
  if (from >= to) return -1;
  if (indexed(from, to)) {
    const int64_t zero = index_from_ + next_zero_[from - index_from_];
    return zero < to ? zero : -1;
  }
  const void *zero = std::memchr(at(from), 0, static_cast<size_t>(to - from));
  return zero == nullptr ? -1 : from + (static_cast<const uint8_t *>(zero) - at(from));
}

int64_t DataWindow::run_length(int64_t from, int64_t to) const {
  if (from >= to) return 0;
  if (indexed(from, to)) return std::min<int64_t>(run_[from - index_from_], to - from);
  const uint8_t *b = at(from);
  const int64_t length = to - from;
  // Eight bytes at a time: a long run of zeros (a hole in a sparse file)
  // is passed over at the speed of memory.
  uint64_t word;
  std::memset(&word, b[0], sizeof word);
  int64_t n = 1;
  while (n + 8 <= length && std::memcmp(b + n, &word, 8) == 0) n += 8;
  while (n < length && b[n] == b[0]) ++n;
  return n;
}

int64_t DataWindow::ff_sector_inside(int64_t from, int64_t to) const {
  const int64_t first = round_up_to_sector(from);
  if (first + kSector > to) return -1;
  if (indexed(from, to)) {
    const int64_t base = round_up_to_sector(index_from_);
    const int64_t k = (first - base) / kSector, last = (sector_start(to) - base) / kSector;
    if (ff_before_[last] == ff_before_[k]) return -1;
    for (int64_t s = first;; s += kSector)
      if (*at(s) == 0xFF && run_length(s, s + kSector) == kSector) return s;
  }
  for (int64_t s = first; s + kSector <= to; s += kSector)
    if (*at(s) == 0xFF && run_length(s, s + kSector) == kSector) return s;
  return -1;
}

bool judge_at(DataWindow *window, const KnownAreas *areas, int64_t position, Judgement *j) {
  *j = Judgement{};
  j->fail_position = -1;
  const int64_t left = window->size() - position;
  const int available = left < AFILE_SIZE ? static_cast<int>(left) : AFILE_SIZE;
  if (!window->hold(position, AFILE_SIZE)) return false;
  const uint8_t *afile = window->at(position);
  judge_header(afile, available, areas, &j->header);
  const HeaderVerdict &h = j->header;
  if (h.fail_at >= 0) j->fail_position = position + h.fail_at;
  if (available < AFILE_SIZE) {
    j->cut_short = h.fail_at < 0;
    return true;
  }
  if (h.failed != 0) return true;
  if (h.size > left) {
    j->cut_short = true;
    return true;
  }
  if (!window->hold(position, h.size)) return false;
  const int64_t texts = position + AFILE_SIZE, end = position + h.size;
  int64_t bad = window->first_zero(texts, end);
  if (bad >= 0 && end - texts <= AFILE_SIZE && record_texts_valid(afile, h.size)) bad = -1;  // the placeholder
  const int64_t ff = window->ff_sector_inside(texts, end);
  if (ff >= 0 && (bad < 0 || ff < bad)) bad = ff;
  j->fail_position = bad;
  j->sound = bad < 0;
  return true;
}

bool straddler_damaged(DataWindow *window, int64_t start, int64_t end, int64_t fail_position, int failures,
                       int64_t next_afile) {
  if (fail_position < 0) return false;
  const int64_t d = sector_start(fail_position);
  if (!(start < d && d < end)) return false;
  const int64_t limit = std::min(d + kSector, window->size());
  const int64_t run = window->run_length(end, limit);
  if (run == limit - end && run >= kFillRun) {
    const uint8_t fill = *window->at(end);
    return *window->at(d) == fill && window->run_length(d, end) == end - d;
  }
  if (next_afile >= 0 && next_afile < d + kSector - kTellingBytes) return false;
  return failures >= kGarbageChecks;
}
