// Per-directory listing cache.
//
// The tools look up one name per listed file, thousands in one directory, and
// every lookup of a name in a case other than the host's needs the directory's
// entries. Each directory is read once and kept, keyed on its absolute host
// path, with the directory's modification time; a later lookup first stats
// the directory and reads it again only when that time has changed.
//
// A change made in the same timestamp tick as the reading would leave the
// modification time as it was, so a listing read within one tick of the
// directory's last change is used once and read again next time. A tick is
// taken as kFineTickNs where times carry fractions of a second, and as
// kCoarseTickNs where they do not (FAT volumes shared with a DOS box keep
// times to 2 seconds). A modification time ahead of the host clock (a share
// whose clock or time zone differs) is safe until the clock comes within a
// tick of it: a change before then gets an earlier time.
#include <errno.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "dos_internal.h"

namespace {

constexpr int64_t kFineTickNs = 50'000'000;
constexpr int64_t kCoarseTickNs = 2'000'000'000;
constexpr int64_t kForever = INT64_MAX;

int64_t now_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::unordered_map<std::string, DosDirListing> &cache() {
  static std::unordered_map<std::string, DosDirListing> listings;
  return listings;
}

}  // namespace

const DosDirListing *dos_dir_listing(const std::string &dir) {
  DosHostEntry st;
  bool is_dir = false;
  if (dos_env()->stat(dir.c_str(), &st, &is_dir) != 0) {
    cache().erase(dir);
    return nullptr;
  }
  if (!is_dir) {
    cache().erase(dir);
    errno = ENOTDIR;
    return nullptr;
  }
  DosDirListing &l = cache()[dir];
  if (l.mtime == st.mtime && l.mtime_ns == st.mtime_ns &&
      (l.trusted_until == kForever || now_ns() < l.trusted_until)) {
    return &l;
  }

  int64_t started = now_ns();
  std::vector<DosHostEntry> entries;
  if (dos_env()->list_dir(dir.c_str(), &entries) != 0) {
    int err = errno;
    cache().erase(dir);
    errno = err;
    return nullptr;
  }
  std::sort(entries.begin(), entries.end(),
            [](const DosHostEntry &a, const DosHostEntry &b) { return a.name < b.name; });
  l.mtime = st.mtime;
  l.mtime_ns = st.mtime_ns;
  int64_t tick = st.mtime_ns != 0 ? kFineTickNs : kCoarseTickNs;
  int64_t changed = st.mtime * 1'000'000'000 + st.mtime_ns;
  l.trusted_until = started - changed >= tick ? kForever : changed - tick;
  l.entries = std::move(entries);
  l.by_upper.clear();
  l.by_upper.reserve(l.entries.size());
  for (uint32_t i = 0; i < l.entries.size(); ++i) {
    l.by_upper.emplace_back(dos_upper(l.entries[i].name), i);
  }
  // Pairs sort by upper-case name, then by entry index: the first of equal
  // names is the first in byte order of the host names.
  std::sort(l.by_upper.begin(), l.by_upper.end());
  return &l;
}

int dos_dir_find(const std::string &dir, const std::string &name, std::string *found) {
  DosHostEntry st;
  bool is_dir = false;
  if (dos_env()->stat(dos_join(dir, name).c_str(), &st, &is_dir) == 0) {
    *found = name;
    return 1;
  }
  const DosDirListing *l = dos_dir_listing(dir);
  if (!l) {
    // A directory that may be searched but not read: only exact names.
    return errno == EACCES ? 0 : -1;
  }
  std::string key = dos_upper(name);
  auto it = std::lower_bound(l->by_upper.begin(), l->by_upper.end(),
                             std::make_pair(key, uint32_t{0}));
  if (it == l->by_upper.end() || it->first != key) return 0;
  *found = l->entries[it->second].name;
  return 1;
}
