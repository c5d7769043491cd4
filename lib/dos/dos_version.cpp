// Knowing whether something read earlier may have changed since: the tick
// rule shared by the listing cache and by versions of open files.
//
// A modification time proves content unchanged only when the content was
// read at least one timestamp tick after that time: a change made in the
// same tick as the reading would leave the time as it was. So what was read
// within a tick of its last change is trusted until no later than that
// moment (already past: the next use reads again). A tick is taken as
// kFineTickNs where times carry fractions of a second, and as kCoarseTickNs
// where they do not (FAT volumes shared with a DOS box keep times to 2
// seconds). A modification time ahead of the host clock (a share whose
// clock or time zone differs) is trusted until the clock comes within a tick
// of it: a change before then gets an earlier time.
//
// A named file is a name with the open file it led to when it was taken:
// while the host path still gives that device and inode, the name has not
// been deleted or replaced.
//
// A file version is the identity (device, inode), size and modification
// time of an open file taken just before its content is read; the file is
// unchanged while all of them are equal and the time is still trusted.
#include <errno.h>
#include <time.h>

#include "dos.h"
#include "dos_internal.h"

namespace {

constexpr int64_t kFineTickNs = 50'000'000;
constexpr int64_t kCoarseTickNs = 2'000'000'000;

int64_t clock_ns(clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int64_t change_time_ns(const DosHostEntry &st) {
  return st.mtime * 1'000'000'000 + st.mtime_ns;
}

}  // namespace

int64_t dos_now_ns() { return clock_ns(CLOCK_REALTIME); }

int64_t dos_monotonic_ns() { return clock_ns(CLOCK_MONOTONIC); }

int64_t dos_trusted_until(const DosHostEntry &st, int64_t read_started) {
  int64_t tick = st.mtime_ns != 0 ? kFineTickNs : kCoarseTickNs;
  int64_t changed = change_time_ns(st);
  return read_started - changed >= tick ? DOS_TRUSTED_FOREVER : changed - tick;
}

bool dos_still_trusted(int64_t trusted_until) {
  return trusted_until == DOS_TRUSTED_FOREVER || dos_now_ns() < trusted_until;
}

DosFileVersion dos_version_of(const DosHostEntry &st, int64_t read_started) {
  return {st.device, st.inode, st.size, change_time_ns(st), dos_trusted_until(st, read_started)};
}

bool dos_version_holds(const DosFileVersion &v, const DosHostEntry &st) {
  return dos_still_trusted(v.trusted_until) && st.device == v.device && st.inode == v.inode &&
         st.size == v.size && change_time_ns(st) == v.mtime_ns;
}

int dos_file_version(int fh, DosFileVersion *out) {
  int64_t started = dos_now_ns();
  DosHostEntry st;
  if (dos_env()->fstat(fh, &st) != 0) return -1;
  *out = dos_version_of(st, started);
  return 0;
}

int dos_path_version(const char *path, DosFileVersion *out) {
  std::string host;
  if (dos_host_path(path, &host) != 0) return -1;
  int64_t started = dos_now_ns();
  DosHostEntry st;
  bool is_dir = false;
  if (dos_env()->stat(host.c_str(), &st, &is_dir) != 0) return -1;
  if (is_dir) {
    errno = EISDIR;
    return -1;
  }
  *out = dos_version_of(st, started);
  return 0;
}

bool dos_name_open_file(int fh, const char *path, DosNamedFile *out) {
  DosHostEntry open_file, named;
  bool is_dir = false;
  std::string host;
  if (dos_env()->fstat(fh, &open_file) != 0 || dos_host_path(path, &host) != 0 ||
      dos_env()->stat(host.c_str(), &named, &is_dir) != 0)
    return false;
  if (is_dir || named.device != open_file.device || named.inode != open_file.inode) return false;
  *out = {host, open_file.device, open_file.inode};
  return true;
}

bool dos_name_still_leads(const DosNamedFile *named) {
  DosHostEntry st;
  bool is_dir = false;
  int saved = errno;
  bool same = dos_env()->stat(named->host.c_str(), &st, &is_dir) == 0 && !is_dir &&
              st.device == named->device && st.inode == named->inode;
  errno = saved;
  return same;
}

bool dos_version_final(const DosFileVersion *v) { return v->trusted_until == DOS_TRUSTED_FOREVER; }

bool dos_file_unchanged(int fh, const DosFileVersion *v) {
  if (!dos_still_trusted(v->trusted_until)) return false;
  DosHostEntry st;
  return dos_env()->fstat(fh, &st) == 0 && dos_version_holds(*v, st);
}
