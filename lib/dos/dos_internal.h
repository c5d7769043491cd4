// Shared pieces inside the DOS layer (not part of its interface): host path
// helpers, DOS path resolution and the per-directory listing cache.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
int dos_resolve_parent(const char *path, std::string *dir, std::string *leaf);

// ---- Directory listings (dos_dircache.cpp) ---------------------------------

// One directory as last read: entries sorted by host name (byte order) and
// an index of their upper-case names for lookups without regard to case.
struct DosDirListing {
  int64_t mtime = 0;
  int32_t mtime_ns = 0;
  // Host time (ns) until which the listing holds while the modification
  // time stays: INT64_MAX when read long enough after the last change, else
  // a tick before the change time (already past when read within a tick of
  // the change, so the next lookup reads again; ahead for a future time).
  int64_t trusted_until = 0;
  std::vector<DosHostEntry> entries;
  std::vector<std::pair<std::string, uint32_t>> by_upper;  // (name, entry)
};

// The listing of an absolute host directory, read again only when the
// directory's modification time changed. nullptr with errno on failure.
const DosDirListing *dos_dir_listing(const std::string &dir);

// Finds `name` in `dir`: an exact match first, else the first entry equal
// without regard to case in byte order of the host names. Returns 1 with the
// host name, 0 when there is none, -1 with errno when the directory cannot
// be read for a reason other than permission.
int dos_dir_find(const std::string &dir, const std::string &name, std::string *found);

// ---- Opening host files (dos_file.cpp) -------------------------------------

// Opens a resolved host path through the env. A directory is no file to
// DOS: opening one fails with EISDIR (the host lets a read-only open of a
// directory through, and every read of it would then fail).
int dos_open_host(const std::string &host, int flags, int mode);

// ---- Standard descriptors (dos_file.cpp) -----------------------------------

// Makes sure descriptors 0, 1 and 2 are open (the null device where one is
// closed). Runs once; every entry point that opens a file calls it.
void dos_ensure_std_fds();
