// Per-directory listing cache.
//
// The tools look up one name per listed file, thousands in one directory, and
// every lookup of a name in a case other than the host's needs the directory's
// entries. A directory's entry names are read once and kept, keyed on its
// absolute host path, with the directory's modification time, for the
// kMaxListings directories used last: the tools work one area's directory
// at a time, so a board of a million files never holds more than a few
// directories' names, and a tool done with an area drops them all
// (dos_forget_listings).
//
// A kept listing is used without a system call, except that it is
// revalidated (one stat of the directory; read again when its modification
// time changed, under the tick rule of dos_version.cpp):
//   - when it was last checked DOS_LISTING_RECHECK_NS or longer ago, or
//     when it was read within a tick of the directory's last change;
//   - when a name looked up is not in it, or a listed name is gone from the
//     disk (dos_dir_find);
//   - at every wildcard search (DOS_LISTING_REVALIDATE).
// A listing holds its directory open, so that the entries are stat'ed by
// name without a walk of the whole path; a directory found to be another
// one (other device or inode) is read again and opened again.
//
// So a file that another program created, deleted or renamed is seen by the
// next lookup of its name and by the next search, and a change made through
// the layer drops its directory's listing at once (dos_dir_changed). All a
// listing can miss for up to DOS_LISTING_RECHECK_NS is a second host name
// that differs only in case from one it holds, created meanwhile by another
// program: an exact match made that way is preferred by the lookups that
// come later.
#include <errno.h>

#include <algorithm>
#include <memory>

#include "dos_internal.h"

namespace {

constexpr size_t kMaxListings = 4;

// Built on first use: files may be opened while static objects are made.
std::vector<std::unique_ptr<DosDirListing>> &kept_listings() {
  static std::vector<std::unique_ptr<DosDirListing>> listings;
  return listings;
}
uint64_t use_clock = 0;

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }

// Byte order of the upper-case forms.
int compare_upper(const std::string &a, const std::string &b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(upper(a[i]));
    unsigned char y = static_cast<unsigned char>(upper(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

void close_listing(DosDirListing *l) {
  if (l->fd >= 0) dos_env()->close_dir(l->fd);
  l->fd = -1;
}

DosDirListing *kept(const std::string &dir) {
  for (const auto &l : kept_listings()) {
    if (l->dir == dir) return l.get();
  }
  return nullptr;
}

void drop(const std::string &dir) {
  auto &listings = kept_listings();
  for (auto it = listings.begin(); it != listings.end(); ++it) {
    if ((*it)->dir == dir) {
      close_listing(it->get());
      listings.erase(it);
      return;
    }
  }
}

// A place for a new listing of `dir`, the one used longest ago giving way.
DosDirListing *make_room(const std::string &dir) {
  auto &listings = kept_listings();
  if (listings.size() >= kMaxListings) {
    auto oldest = std::min_element(listings.begin(), listings.end(),
                                   [](const std::unique_ptr<DosDirListing> &a,
                                      const std::unique_ptr<DosDirListing> &b) {
                                     return a->last_used < b->last_used;
                                   });
    close_listing(oldest->get());
    listings.erase(oldest);
  }
  listings.push_back(std::make_unique<DosDirListing>());
  listings.back()->dir = dir;
  return listings.back().get();
}

// Reads the names of `dir` into `l`, whose directory status is `st`.
int read_names(DosDirListing *l, const DosHostEntry &st, int64_t started) {
  if (dos_env()->list_dir(l->dir.c_str(), &l->names) != 0) return -1;
  l->names.shrink_to_fit();
  std::sort(l->names.begin(), l->names.end());
  l->status.assign(l->names.size(), {});
  l->by_upper.resize(l->names.size());
  for (uint32_t i = 0; i < l->by_upper.size(); ++i) l->by_upper[i] = i;
  // Names sorted already: a stable sort keeps equal upper-case names in
  // byte order of the host names.
  std::stable_sort(l->by_upper.begin(), l->by_upper.end(), [l](uint32_t a, uint32_t b) {
    return compare_upper(l->names[a], l->names[b]) < 0;
  });
  l->version = dos_version_of(st, started);
  close_listing(l);
  dos_ensure_std_fds();  // the descriptor must not take the place of 0, 1 or 2
  l->fd = dos_env()->open_dir(l->dir.c_str());  // without one, stats go by path
  return 0;
}

// The host name in `l` for `name`, or nullptr.
const std::string *find_in(const DosDirListing *l, const std::string &name) {
  if (std::binary_search(l->names.begin(), l->names.end(), name)) {
    return &*std::lower_bound(l->names.begin(), l->names.end(), name);
  }
  auto it = std::lower_bound(l->by_upper.begin(), l->by_upper.end(), name,
                             [l](uint32_t i, const std::string &key) {
                               return compare_upper(l->names[i], key) < 0;
                             });
  if (it == l->by_upper.end() || compare_upper(l->names[*it], name) != 0) return nullptr;
  return &l->names[*it];
}

}  // namespace

const DosDirListing *dos_dir_listing(const std::string &dir, DosListingCheck check) {
  DosDirListing *l = kept(dir);
  int64_t now = dos_monotonic_ns();
  if (l && check == DOS_LISTING_KEPT && now - l->checked_at < DOS_LISTING_RECHECK_NS &&
      dos_still_trusted(l->version.trusted_until)) {
    l->checked_now = false;
    l->last_used = ++use_clock;
    return l;
  }
  int64_t started = dos_now_ns();
  DosHostEntry st;
  bool is_dir = false;
  int r = dos_env()->stat(dir.c_str(), &st, &is_dir);
  if (r != 0 || !is_dir) {
    int err = r != 0 ? errno : ENOTDIR;
    if (l) drop(dir);
    errno = err;
    return nullptr;
  }
  if (!l || !dos_version_holds(l->version, st)) {
    if (!l) l = make_room(dir);
    if (read_names(l, st, started) != 0) {
      int err = errno;
      drop(dir);
      errno = err;
      return nullptr;
    }
  }
  l->checked_at = now;
  l->checked_now = true;
  l->last_used = ++use_clock;
  return l;
}

int dos_dir_find(const std::string &dir, const std::string &name, std::string *found,
                 DosHostEntry *st, bool *is_dir) {
  DosHostEntry scratch;
  bool scratch_dir = false;
  if (!st) st = &scratch;
  if (!is_dir) is_dir = &scratch_dir;
  const DosDirListing *l = nullptr;
  if (!kept(dir)) {
    // No listing kept: an exact name costs one stat and no listing.
    if (dos_env()->stat(dos_join(dir, name).c_str(), st, is_dir) == 0) {
      *found = name;
      return 1;
    }
  }
  for (DosListingCheck check : {DOS_LISTING_KEPT, DOS_LISTING_REVALIDATE}) {
    if (check == DOS_LISTING_REVALIDATE && l->checked_now) return 0;
    l = dos_dir_listing(dir, check);
    if (!l) {
      // A directory that may be searched but not read: only exact names.
      return errno == EACCES ? 0 : -1;
    }
    const std::string *host = find_in(l, name);
    if (host && (st == &scratch || dos_listing_stat(l, *host, st, is_dir, false) == 0)) {
      *found = *host;
      return 1;
    }
  }
  return 0;
}

int dos_listing_stat(const DosDirListing *l, const std::string &name, DosHostEntry *st,
                     bool *is_dir, bool reuse) {
  auto at = std::lower_bound(l->names.begin(), l->names.end(), name);
  DosDirListing::KnownStatus *known =
      at != l->names.end() && *at == name ? &l->status[at - l->names.begin()] : nullptr;
  if (reuse && known && known->known) {
    st->name = name;
    st->regular = known->regular;
    st->size = known->size;
    st->mtime = known->mtime;
    st->mtime_ns = known->mtime_ns;
    st->mode = known->mode;
    *is_dir = known->is_dir;
    return 0;
  }
  int r = l->fd >= 0 ? dos_env()->stat_at(l->fd, name.c_str(), st, is_dir)
                     : dos_env()->stat(dos_join(l->dir, name).c_str(), st, is_dir);
  if (known) {
    known->known = r == 0;
    if (r == 0)
      *known = {true, *is_dir, st->regular, st->mtime_ns, st->mode, st->size, st->mtime};
  }
  return r;
}

void dos_dir_changed(const std::string &dir) {
  drop(dir);
  dos_forget_directories();
}

void dos_forget_listings(void) {
  auto &listings = kept_listings();
  for (auto &l : listings) close_listing(l.get());
  listings.clear();
}

void dos_dir_moved(const std::string &path) {
  auto &listings = kept_listings();
  for (auto it = listings.begin(); it != listings.end();) {
    const std::string &dir = (*it)->dir;
    if (dir == path || (dir.size() > path.size() && dir.compare(0, path.size(), path) == 0 &&
                        dir[path.size()] == '/')) {
      close_listing(it->get());
      it = listings.erase(it);
    } else {
      ++it;
    }
  }
}

std::string dos_host_parent(const std::string &host) {
  size_t slash = host.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : host.substr(0, slash);
}
