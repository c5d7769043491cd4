// Files by handle and by name: open, create, open-or-create, open for
// appending, read, write (plain and positional), seek, truncate, close,
// commit, file times, locks (of files and of directories), write watches
// and the writes they hold (dos_held.cpp keeps those), delete, rename,
// replace, link, exists (of a file or a directory), size, and the DOS
// version.
//
// Handles are host descriptors. Descriptors 0, 1 and 2 are made sure to be
// open before the first file is opened (and at start-up), so a database
// handle is never 0, 1 or 2.
//
// DOS rules kept on the host:
//   - a directory cannot be opened as a file: EISDIR;
//   - delete refuses a read-only file (no owner write permission): EACCES;
//   - rename refuses an existing target other than the source: EEXIST;
//   - offsets and sizes are 32-bit; a file past 2^31 - 1 bytes gives
//     EOVERFLOW rather than a wrapped value (the ...64 calls reach it).
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <vector>

#include "dos.h"
#include "dos_internal.h"

namespace {

bool std_fds_checked = false;

struct Watch {
  DosWriteWatch call = nullptr;
  void *context = nullptr;
};
std::vector<Watch> watches;  // by handle
bool in_watch = false;

// The file position of each handle as the layer's own calls left it (-1:
// not known), so that a watched write, or a read of a handle that holds
// bytes, need not ask the host where the handle stands. Opens, seeks,
// reads and writes through the layer keep it; a handle opened for appends
// starts unknown.
std::vector<int64_t> positions;  // by handle

void set_position(int fh, int64_t position) {
  if (fh < 0) return;
  if (static_cast<size_t>(fh) >= positions.size()) {
    if (position < 0) return;
    positions.resize(fh + 1, -1);
  }
  positions[fh] = position;
}

void advance_position(int fh, int32_t moved) {
  if (fh >= 0 && static_cast<size_t>(fh) < positions.size() && positions[fh] >= 0)
    positions[fh] += moved;
}

// The handle's position: the one kept, or the host's (kept from then on).
int64_t position_of(int fh) {
  if (fh >= 0 && static_cast<size_t>(fh) < positions.size() && positions[fh] >= 0)
    return positions[fh];
  const int64_t at = dos_env()->seek(fh, 0, SEEK_CUR);
  set_position(fh, at);
  return at;
}

// Asks the handle's watch, if any, before `count` bytes go at *offset (-1:
// at the current position, which is then looked up into *offset): -1 to
// refuse, else how many of the first bytes to hold (0: none).
int32_t ask_watch(int fh, int64_t *offset, uint32_t count) {
  if (fh < 0 || static_cast<size_t>(fh) >= watches.size() || !watches[fh].call || in_watch) return 0;
  if (*offset < 0) *offset = position_of(fh);
  if (*offset < 0) return -1;
  in_watch = true;
  int32_t r = watches[fh].call(fh, *offset, count, watches[fh].context);
  in_watch = false;
  if (r > static_cast<int64_t>(count)) r = static_cast<int32_t>(count);
  return r;
}

// Runs at start-up so that even a program that opens nothing through the
// layer has its standard descriptors.
struct StdFdsAtStartup {
  StdFdsAtStartup() { dos_ensure_std_fds(); }
} std_fds_at_startup;

// The host name and status of a file; a directory is refused (EISDIR).
int stat_file(const char *path, std::string *host, DosHostEntry *st) {
  if (dos_host_path(path, host) != 0) return -1;
  bool is_dir = false;
  if (dos_env()->stat(host->c_str(), st, &is_dir) != 0) return -1;
  if (is_dir) {
    errno = EISDIR;
    return -1;
  }
  return 0;
}

}  // namespace

void dos_forget_position(int fh) { set_position(fh, -1); }

void dos_ensure_std_fds() {
  if (std_fds_checked) return;
  std_fds_checked = true;
  int saved = errno;
  for (int fd = 0; fd <= 2; ++fd) {
    if (dos_env()->seek(fd, 0, SEEK_CUR) < 0 && errno == EBADF) {
      // The lowest free descriptor is the one just found closed.
      dos_env()->open("/dev/null", O_RDWR, 0);
    }
  }
  errno = saved;
}

int dos_open_host(const std::string &host, int flags, int mode) {
  DosHostEntry st;
  bool is_dir = false;
  if ((flags & O_ACCMODE) == O_RDONLY && dos_env()->stat(host.c_str(), &st, &is_dir) == 0 && is_dir) {
    errno = EISDIR;
    return -1;
  }
  int fd = dos_env()->open(host.c_str(), flags, mode);
  if (fd >= 0 && (flags & O_CREAT)) dos_dir_changed(dos_host_parent(host));
  set_position(fd, (flags & O_APPEND) ? -1 : 0);
  return fd;
}

int dos_access_flags(int mode) {
  int access = mode & 0xFF;
  static const int kFlags[] = {O_RDONLY, O_WRONLY, O_RDWR};
  if (access > DOS_READWRITE) {
    errno = EINVAL;
    return -1;
  }
  return kFlags[access] | O_CLOEXEC;
}

int dos_open(const char *path, int mode) {
  dos_ensure_std_fds();
  const int flags = dos_access_flags(mode);
  if (flags == -1) return -1;
  std::string host;
  if (dos_host_path(path, &host) != 0) return -1;
  return dos_open_host(host, flags, 0);
}

int dos_create(const char *path) {
  dos_ensure_std_fds();
  std::string host;
  if (dos_host_path(path, &host) != 0) return -1;
  return dos_open_host(host, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

int dos_open_or_create(const char *path) {
  dos_ensure_std_fds();
  std::string host;
  if (dos_host_path(path, &host) != 0) return -1;
  return dos_open_host(host, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
}

int dos_open_append(const char *path) {
  dos_ensure_std_fds();
  std::string host;
  if (dos_host_path(path, &host) != 0) return -1;
  return dos_open_host(host, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
}

int dos_close(int fh) {
  dos_watch_writes(fh, nullptr, nullptr);
  dos_drop_held(fh);
  set_position(fh, -1);
  return dos_env()->close(fh);
}

int32_t dos_read(int fh, void *buf, uint32_t count) {
  if (count > INT32_MAX) count = INT32_MAX;
  const int64_t at = dos_holds(fh) ? position_of(fh) : 0;
  if (at < 0) return -1;
  const int32_t got = static_cast<int32_t>(dos_env()->read(fh, buf, count));
  if (got > 0) {
    dos_lay_held(fh, buf, static_cast<uint32_t>(got), at);
    advance_position(fh, got);
  }
  return got;
}

int32_t dos_pread64(int fh, void *buf, uint32_t count, int64_t offset) {
  if (offset < 0) {
    errno = EINVAL;
    return -1;
  }
  if (count > INT32_MAX) count = INT32_MAX;
  char *p = static_cast<char *>(buf);
  const int32_t got = dos_move_all(count, [&](uint32_t done) {
    return dos_env()->pread(fh, p + done, count - done, offset + done);
  });
  if (got > 0) dos_lay_held(fh, buf, static_cast<uint32_t>(got), offset);
  return got;
}

int32_t dos_pread(int fh, void *buf, uint32_t count, int32_t offset) {
  return dos_pread64(fh, buf, count, offset);
}

namespace {

// A write of `count` bytes at `at` (-1: the current position) whose first
// bytes the watch may hold; `rest` writes the others from a given count on
// (none when all are held) and returns what it moved, as dos_move_all does.
template <typename Rest>
int32_t watched_write(int fh, const void *buf, uint32_t count, int64_t at, Rest rest) {
  const int32_t hold = ask_watch(fh, &at, count);
  if (hold < 0) return -1;
  if (hold > 0) dos_hold(fh, buf, static_cast<uint32_t>(hold), at);
  const int32_t put = rest(static_cast<uint32_t>(hold), at);
  return put < 0 ? (hold > 0 ? hold : -1) : hold + put;
}

}  // namespace

int32_t dos_pwrite64(int fh, const void *buf, uint32_t count, int64_t offset) {
  if (offset < 0) {
    errno = EINVAL;
    return -1;
  }
  if (count > INT32_MAX) count = INT32_MAX;
  const char *p = static_cast<const char *>(buf);
  return watched_write(fh, buf, count, offset, [&](uint32_t from, int64_t at) {
    return dos_move_all(count - from, [&](uint32_t done) {
      return dos_env()->pwrite(fh, p + from + done, count - from - done, at + from + done);
    });
  });
}

int32_t dos_pwrite(int fh, const void *buf, uint32_t count, int32_t offset) {
  return dos_pwrite64(fh, buf, count, offset);
}

int32_t dos_write(int fh, const void *buf, uint32_t count) {
  if (count > INT32_MAX) count = INT32_MAX;
  const char *p = static_cast<const char *>(buf);
  const int32_t put = watched_write(fh, buf, count, -1, [&](uint32_t from, int64_t at) -> int32_t {
    // Held bytes count as written: the position moves past them.
    if (from > 0 && dos_env()->seek(fh, at + from, SEEK_SET) < 0) {
      set_position(fh, -1);
      return -1;
    }
    return dos_move_all(count - from, [&](uint32_t done) {
      return dos_env()->write(fh, p + from + done, count - from - done);
    });
  });
  if (put > 0) advance_position(fh, put);
  return put;
}

int64_t dos_seek64(int fh, int64_t offset, int origin) {
  static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (origin < DOS_SEEK_SET || origin > DOS_SEEK_END) {
    errno = EINVAL;
    return -1;
  }
  const int64_t at = dos_env()->seek(fh, offset, kWhence[origin]);
  set_position(fh, at);
  return at;
}

int32_t dos_seek(int fh, int32_t offset, int origin) {
  int64_t pos = dos_seek64(fh, offset, origin);
  if (pos < 0) return -1;
  if (pos > INT32_MAX) {
    errno = EOVERFLOW;
    return -1;
  }
  return static_cast<int32_t>(pos);
}

int32_t dos_tell(int fh) { return dos_seek(fh, 0, DOS_SEEK_CUR); }

int dos_truncate64(int fh, int64_t length) {
  if (length < 0) {
    errno = EINVAL;
    return -1;
  }
  const int r = dos_env()->ftruncate(fh, length);
  if (r == 0) dos_cut_held(fh, length);
  return r;
}

int dos_truncate(int fh, int32_t length) { return dos_truncate64(fh, length); }

int dos_commit(int fh) { return dos_env()->fsync(fh); }

int dos_set_file_time(int fh, int64_t mtime_ns) { return dos_env()->set_mtime(fh, mtime_ns); }

namespace {

// The host directory that holds `path`, or the directory itself when the
// path names one.
int directory_of(const char *path, std::string *host) {
  if (dos_host_path(path, host) != 0) return -1;
  DosHostEntry st;
  bool is_dir = false;
  if (dos_env()->stat(host->c_str(), &st, &is_dir) != 0 || !is_dir) {
    size_t slash = host->find_last_of('/');
    *host = slash == std::string::npos ? "." : slash == 0 ? "/" : host->substr(0, slash);
  }
  return 0;
}

bool valid_lock_type(int type) {
  if (type == DOS_UNLOCK || type == DOS_LOCK_SHARED || type == DOS_LOCK_EXCLUSIVE) return true;
  errno = EINVAL;
  return false;
}

}  // namespace

int dos_commit_dir(const char *path) {
  std::string host;
  if (directory_of(path, &host) != 0) return -1;
  int fd = dos_env()->open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  int r = dos_env()->fsync(fd);
  int err = errno;
  dos_env()->close(fd);
  errno = err;
  return r;
}

int dos_lock(int fh, int type) {
  if (!valid_lock_type(type)) return -1;
  return dos_env()->lock(fh, type);
}

int dos_lock_wait(int fh, int type, int32_t timeout_ms) {
  if (!valid_lock_type(type)) return -1;
  if (timeout_ms <= 0) return dos_env()->lock(fh, type);
  return dos_env()->lock_wait(fh, type, timeout_ms);
}

int dos_lock_directory(const char *path, int type, int32_t timeout_ms) {
  if (type == DOS_UNLOCK || !valid_lock_type(type)) {
    errno = EINVAL;
    return -1;
  }
  std::string host;
  if (directory_of(path, &host) != 0) return -1;
  int fd = dos_env()->open_dir(host.c_str());
  if (fd < 0) return -1;
  if (dos_env()->lock_dir(fd, type, timeout_ms < 0 ? 0 : timeout_ms) == 0) return fd;
  int err = errno;
  dos_env()->close_dir(fd);
  errno = err;
  return -1;
}

int dos_unlock_directory(int dir_fh) { return dos_env()->close_dir(dir_fh); }

void dos_watch_writes(int fh, DosWriteWatch watch, void *context) {
  if (fh < 0) return;
  if (static_cast<size_t>(fh) >= watches.size()) {
    if (!watch) return;
    watches.resize(fh + 1);
  }
  watches[fh] = Watch{watch, context};
}

namespace {

// The host name of a file that DOS would let one delete: it exists, is no
// directory and is not read-only.
int deletable(const char *path, std::string *host) {
  DosHostEntry st;
  if (stat_file(path, host, &st) != 0) return -1;
  if (!(st.mode & S_IWUSR)) {
    errno = EACCES;
    return -1;
  }
  return 0;
}

}  // namespace

int dos_can_delete(const char *path) {
  std::string host;
  return deletable(path, &host);
}

int dos_delete(const char *path) {
  std::string host;
  if (deletable(path, &host) != 0) return -1;
  if (dos_env()->unlink(host.c_str()) != 0) return -1;
  dos_dir_changed(dos_host_parent(host));
  return 0;
}

namespace {

// Renames on the host; `replace` lets an existing target go in the same
// step, else it is refused as DOS does.
int rename_file(const char *from, const char *to, bool replace) {
  std::string src, dst;
  if (dos_host_path(from, &src) != 0 || dos_host_path(to, &dst) != 0) return -1;
  DosHostEntry st;
  bool is_dir = false;
  if (!replace && dst != src && dos_env()->stat(dst.c_str(), &st, &is_dir) == 0) {
    errno = EEXIST;
    return -1;
  }
  if (dos_env()->rename(src.c_str(), dst.c_str()) != 0) return -1;
  dos_dir_moved(src);
  dos_dir_changed(dos_host_parent(src));
  dos_dir_changed(dos_host_parent(dst));
  return 0;
}

}  // namespace

int dos_rename(const char *from, const char *to) { return rename_file(from, to, false); }

int dos_replace(const char *from, const char *to) { return rename_file(from, to, true); }

int dos_link(const char *from, const char *to) {
  std::string src, dst;
  if (dos_host_path(from, &src) != 0 || dos_host_path(to, &dst) != 0) return -1;
  if (dos_env()->link(src.c_str(), dst.c_str()) != 0) return -1;
  dos_dir_changed(dos_host_parent(dst));
  return 0;
}

int dos_exists(const char *path) {
  std::string host;
  DosHostEntry st;
  int saved = errno;
  int r = stat_file(path, &host, &st) == 0;
  errno = saved;
  return r;
}

int64_t dos_file_size64(const char *path) {
  std::string host;
  DosHostEntry st;
  if (stat_file(path, &host, &st) != 0) return -1;
  return st.size;
}

int32_t dos_file_size(const char *path) {
  std::string host;
  DosHostEntry st;
  if (stat_file(path, &host, &st) != 0) return -1;
  if (st.size > INT32_MAX) {
    errno = EOVERFLOW;
    return -1;
  }
  return static_cast<int32_t>(st.size);
}

int dos_major_version() { return 5; }
