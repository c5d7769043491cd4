// Shared pieces inside the DOS layer (not part of its interface): host path
// helpers, DOS path resolution with its remembered directories, the tick
// rule for change times, and the per-directory listing cache.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dos.h"
#include "dos_env.h"

// ---- Host path text (dos_path.cpp) ----------------------------------------

// `dir` joined with `name` by one slash (a root "/" gets no second one).
std::string dos_join(const std::string &dir, const std::string &name);
// ASCII case helpers.
std::string dos_upper(const std::string &s);
std::string dos_lower(const std::string &s);

// Splits a DOS path into the host directory it names (absolute, every
// component but the last resolved without regard to case) and its last
// component as written ("" when the path ends at a directory). Returns 0, or
// -1 with errno (ENOENT: unmapped drive, missing directory, empty path).
// Directories resolved once are remembered (*remembered tells whether this
// one was): dos_forget_directories drops them all.
int dos_resolve_parent(const char *path, std::string *dir, std::string *leaf,
                       bool *remembered = nullptr);
void dos_forget_directories();

// ---- Change times (dos_version.cpp) ----------------------------------------

constexpr int64_t DOS_TRUSTED_FOREVER = INT64_MAX;
// The host clock and a monotonic clock, in ns.
int64_t dos_now_ns();
int64_t dos_monotonic_ns();
// Host time (ns) until which content read at `read_started` (host clock)
// is proven unchanged by the unchanged modification time of `st`:
// DOS_TRUSTED_FOREVER when read a tick or more after the change, else a
// tick before the change.
int64_t dos_trusted_until(const DosHostEntry &st, int64_t read_started);
bool dos_still_trusted(int64_t trusted_until);
// The version of a file or directory whose status `st` was taken just
// before its content was read (started at host time `read_started`), and
// whether a status taken now shows the same one, still proven by its time.
DosFileVersion dos_version_of(const DosHostEntry &st, int64_t read_started);
bool dos_version_holds(const DosFileVersion &v, const DosHostEntry &st);

// ---- Directory listings (dos_dircache.cpp) ---------------------------------

// One directory's entry names as last read: sorted in byte order, and an
// index of them in order of their upper-case forms for lookups without
// regard to case (equal upper-case names in byte order of the host names).
struct DosDirListing {
  std::string dir;
  int fd = -1;                // the directory held open (DosEnv::open_dir), or -1
  DosFileVersion version;     // of the directory, when it was read
  int64_t checked_at = 0;     // monotonic ns of the last stat of the directory
  bool checked_now = false;   // read or revalidated by the call that returned it
  uint64_t last_used = 0;
  std::vector<std::string> names;
  std::vector<uint32_t> by_upper;
  // The status of each entry as last taken (by name), for the searches
  // that come after the lookups of the same names; forgotten with the names.
  struct KnownStatus {
    bool known = false;
    bool is_dir = false;
    bool regular = false;
    int32_t mtime_ns = 0;
    uint32_t mode = 0;
    int64_t size = 0;
    int64_t mtime = 0;
  };
  mutable std::vector<KnownStatus> status;
};

// How a kept listing is checked before use.
enum DosListingCheck {
  DOS_LISTING_KEPT,        // revalidated only when due (see dos_dircache.cpp)
  DOS_LISTING_REVALIDATE,  // revalidated now: one stat of the directory
};
// The longest a kept listing is used without a stat of its directory.
constexpr int64_t DOS_LISTING_RECHECK_NS = 50'000'000;

// The listing of an absolute host directory, read when it is not kept or
// its modification time changed. Valid until the next call into the cache.
// nullptr with errno on failure.
const DosDirListing *dos_dir_listing(const std::string &dir, DosListingCheck check);

// stat of the entry `name` (a name of the listing) of a listing's directory,
// through its held descriptor when it has one. With `reuse`, a status the
// listing took before is given without a system call: a wildcard search
// after the lookups of one area's listed files stats each file once. A
// lookup of one name always takes the status afresh (and keeps it).
int dos_listing_stat(const DosDirListing *l, const std::string &name, DosHostEntry *st,
                     bool *is_dir, bool reuse);

// Finds `name` in `dir`: an exact match first, else the first entry equal
// without regard to case in byte order of the host names. Returns 1 with the
// host name, 0 when there is none, -1 with errno when the directory cannot
// be read for a reason other than permission. With `st`, a found entry is
// also stat'ed (one stat; a listed entry that is gone is looked for again
// in the directory's current listing) and `st` and `is_dir` hold its facts.
int dos_dir_find(const std::string &dir, const std::string &name, std::string *found,
                 DosHostEntry *st = nullptr, bool *is_dir = nullptr);

// The layer created, deleted or renamed an entry of `dir`: its listing is
// dropped, and so are the remembered directories.
void dos_dir_changed(const std::string &dir);
// The entry at host path `path` was renamed or deleted: if it was a
// directory, the listings kept of it and of every directory below it are
// dropped (a listing holds its directory open and would follow it).
void dos_dir_moved(const std::string &path);
// The directory part of a host path ("/" for an entry of the root).
std::string dos_host_parent(const std::string &host);

// ---- Opening host files (dos_file.cpp) -------------------------------------

// The host open flags of a DOS access mode (DOS_READ, DOS_WRITE,
// DOS_READWRITE), close-on-exec; -1 (EINVAL) for another.
int dos_access_flags(int mode);
// Opens a resolved host path through the env. A directory is no file to
// DOS: opening one fails with EISDIR (the host lets a read-only open of a
// directory through, and every read of it would then fail).
int dos_open_host(const std::string &host, int flags, int mode);

// The handle's position is no longer the layer's to know: a stream
// (dos_fopen) moves it through the env directly.
void dos_forget_position(int fh);

// ---- Standard descriptors (dos_file.cpp) -----------------------------------

// Makes sure descriptors 0, 1 and 2 are open (the null device where one is
// closed). Runs once; every entry point that opens a file calls it.
void dos_ensure_std_fds();

// ---- Moving bytes (dos_file.cpp, dos_held.cpp) -----------------------------

// Moves `count` bytes by repeated calls of `step(done)` (bytes moved by one
// host call, 0 at the end, -1 on failure): the count moved, or -1 when the
// first call failed. A failure after some bytes went is a short count.
template <typename Step>
int32_t dos_move_all(uint32_t count, Step step) {
  uint32_t done = 0;
  while (done < count) {
    auto n = step(done);
    if (n < 0) return done > 0 ? static_cast<int32_t>(done) : -1;
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return static_cast<int32_t>(done);
}

// ---- Held writes (dos_held.cpp) --------------------------------------------

// True when `fh` holds bytes.
bool dos_holds(int fh);
// Holds `count` bytes of `data` for `offset` of `fh`, over what it held there.
void dos_hold(int fh, const void *data, uint32_t count, int64_t offset);
// Lays the bytes held within [offset, offset + count) over `buf`, which
// holds the file's bytes read from `offset`.
void dos_lay_held(int fh, void *buf, uint32_t count, int64_t offset);
// Forgets what `fh` holds.
void dos_drop_held(int fh);
// Forgets what `fh` holds at `length` and behind it (the file was cut there).
void dos_cut_held(int fh, int64_t length);
