// Held writes: the bytes that a write watch chose to keep in memory for a
// while (dos.h), laid over the file's bytes by every read of the handle
// through the layer, until dos_write_held sends them to the file.
//
// In memory, per handle: the held bytes in pages of 512 bytes of the file,
// by page number; each page has a bit per byte that tells whether the byte
// is held.
//
// Invariants
//   1. A held byte has not been written to the file by the layer; the page
//      holds the newest bytes written for it through the handle.
//   2. A handle holds something exactly when it has a page, and every page
//      holds at least one byte.
//   3. A truncation through the layer cuts what the handle holds at and
//      behind the new length, as it cuts the file's bytes there.
//   4. dos_write_held writes the held bytes in ascending order of position,
//      each run of consecutive held bytes in one positional write (none for
//      a run whose bytes the file holds already), and drops a page only
//      once all of its bytes are in the file: a failed write keeps the page
//      it failed in and every page after it.
#include <errno.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "dos.h"
#include "dos_internal.h"

namespace {

constexpr int kPage = 512;

struct HeldPage {
  uint8_t bytes[kPage];
  uint64_t mask[kPage / 64] = {};
  bool held(int i) const { return (mask[i / 64] >> (i % 64)) & 1; }
  void hold(int i) { mask[i / 64] |= uint64_t{1} << (i % 64); }
};

using HeldPages = std::map<int64_t, HeldPage>;
std::vector<std::unique_ptr<HeldPages>> held;  // by handle; null: nothing held

HeldPages *pages_of(int fh) {
  if (fh < 0 || static_cast<size_t>(fh) >= held.size()) return nullptr;
  return held[fh].get();
}

}  // namespace

bool dos_holds(int fh) { return pages_of(fh) != nullptr; }

void dos_hold(int fh, const void *data, uint32_t count, int64_t offset) {
  if (fh < 0 || count == 0) return;
  if (static_cast<size_t>(fh) >= held.size()) held.resize(fh + 1);
  if (!held[fh]) held[fh] = std::make_unique<HeldPages>();
  HeldPages &pages = *held[fh];
  const uint8_t *p = static_cast<const uint8_t *>(data);
  for (int64_t at = offset, end = offset + count; at < end;) {
    HeldPage &page = pages[at / kPage];
    const int first = static_cast<int>(at % kPage);
    const int last = static_cast<int>(std::min<int64_t>(kPage, first + (end - at)));
    for (int i = first; i < last; ++i) {
      page.bytes[i] = *p++;
      page.hold(i);
    }
    at += last - first;
  }
}

void dos_lay_held(int fh, void *buf, uint32_t count, int64_t offset) {
  const HeldPages *pages = pages_of(fh);
  if (pages == nullptr || count == 0) return;
  uint8_t *out = static_cast<uint8_t *>(buf);
  const int64_t end = offset + count;
  for (auto it = pages->lower_bound(offset / kPage); it != pages->end() && it->first * kPage < end;
       ++it) {
    const int64_t base = it->first * kPage;
    const int first = static_cast<int>(std::max<int64_t>(offset, base) - base);
    const int last = static_cast<int>(std::min<int64_t>(end, base + kPage) - base);
    for (int i = first; i < last; ++i)
      if (it->second.held(i)) out[base + i - offset] = it->second.bytes[i];
  }
}

void dos_drop_held(int fh) {
  if (pages_of(fh) != nullptr) held[fh].reset();
}

void dos_cut_held(int fh, int64_t length) {
  HeldPages *pages = pages_of(fh);
  if (pages == nullptr) return;
  auto it = pages->lower_bound(length / kPage);
  if (it != pages->end() && it->first == length / kPage) {
    HeldPage &page = it->second;
    for (int i = static_cast<int>(length % kPage); i < kPage; ++i)
      page.mask[i / 64] &= ~(uint64_t{1} << (i % 64));
    const bool empty = std::all_of(std::begin(page.mask), std::end(page.mask),
                                   [](uint64_t m) { return m == 0; });
    if (!empty) ++it;
  }
  pages->erase(it, pages->end());
  if (pages->empty()) held[fh].reset();
}

int64_t dos_held_bytes(int fh) {
  const HeldPages *pages = pages_of(fh);
  return pages == nullptr ? 0 : static_cast<int64_t>(pages->size()) * kPage;
}

int dos_write_held(int fh) {
  HeldPages *pages = pages_of(fh);
  if (pages == nullptr) return 0;
  std::vector<uint8_t> run;
  int64_t run_at = 0;
  std::vector<uint8_t> stored;
  // Writes the run gathered so far, unless the file holds those bytes
  // already (a control record flushed unchanged: the file, its time
  // included, stays as it was); false when the file did not take it.
  auto write_run = [&]() {
    if (run.empty()) return true;
    const uint32_t count = static_cast<uint32_t>(run.size());
    stored.resize(count);
    const int saved = errno;
    if (dos_env()->pread(fh, stored.data(), count, run_at) == static_cast<ssize_t>(count) &&
        stored == run) {
      errno = saved;
      run.clear();
      return true;
    }
    errno = saved;
    const int32_t put = dos_move_all(count, [&](uint32_t done) {
      return dos_env()->pwrite(fh, run.data() + done, count - done, run_at + done);
    });
    if (put >= 0 && static_cast<uint32_t>(put) != count) errno = ENOSPC;
    const bool ok = put >= 0 && static_cast<uint32_t>(put) == count;
    run.clear();
    return ok;
  };
  for (auto it = pages->begin(); it != pages->end();) {
    const int64_t base = it->first * kPage;
    for (int i = 0; i < kPage; ++i) {
      if (!it->second.held(i)) {
        if (!write_run()) return -1;
        continue;
      }
      if (run.empty()) run_at = base + i;
      run.push_back(it->second.bytes[i]);
    }
    // A run that goes on into the next page is written with it; a page is
    // dropped only once nothing of it waits.
    auto next = std::next(it);
    if (next == pages->end() || next->first != it->first + 1 || !next->second.held(0)) {
      if (!write_run()) return -1;
      pages->erase(pages->begin(), next);
    }
    it = next;
  }
  held[fh].reset();
  return 0;
}
