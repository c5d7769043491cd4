// Files by handle and by name: open, create, open-or-create, read, write (plain and
// positional), seek, truncate, close, commit, lock, write watches, delete,
// rename, exists, size, and the DOS version.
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
//     EOVERFLOW rather than a wrapped value.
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

// Asks the handle's watch, if any, before `count` bytes go at `offset`
// (-1: at the current position). 0 lets the write go on.
int ask_watch(int fh, int64_t offset, uint32_t count) {
  if (fh < 0 || static_cast<size_t>(fh) >= watches.size() || !watches[fh].call || in_watch) return 0;
  if (offset < 0) offset = dos_env()->seek(fh, 0, SEEK_CUR);
  if (offset < 0) return -1;
  if (offset > INT32_MAX) {
    errno = EOVERFLOW;
    return -1;
  }
  in_watch = true;
  int r = watches[fh].call(fh, static_cast<int32_t>(offset), count, watches[fh].context);
  in_watch = false;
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
  return fd;
}

int dos_open(const char *path, int mode) {
  dos_ensure_std_fds();
  int access = mode & 0xFF;
  static const int kFlags[] = {O_RDONLY, O_WRONLY, O_RDWR};
  if (access > DOS_READWRITE) {
    errno = EINVAL;
    return -1;
  }
  std::string host;
  if (dos_host_path(path, &host) != 0) return -1;
  return dos_open_host(host, kFlags[access] | O_CLOEXEC, 0);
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

int dos_close(int fh) {
  dos_watch_writes(fh, nullptr, nullptr);
  return dos_env()->close(fh);
}

int32_t dos_read(int fh, void *buf, uint32_t count) {
  if (count > INT32_MAX) count = INT32_MAX;
  return static_cast<int32_t>(dos_env()->read(fh, buf, count));
}

namespace {

// Moves `count` bytes by repeated calls of `step(done)` (bytes moved by one
// host call, 0 at the end, -1 on failure): the count moved, or -1 when the
// first call failed. A failure after some bytes went is a short count.
template <typename Step>
int32_t move_all(uint32_t count, Step step) {
  uint32_t done = 0;
  while (done < count) {
    ssize_t n = step(done);
    if (n < 0) return done > 0 ? static_cast<int32_t>(done) : -1;
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return static_cast<int32_t>(done);
}

}  // namespace

int32_t dos_pread(int fh, void *buf, uint32_t count, int32_t offset) { return dos_pread64(fh, buf, count, offset); }

int32_t dos_pread64(int fh, void *buf, uint32_t count, int64_t offset) {
  if (offset < 0) {
    errno = EINVAL;
    return -1;
  }
  if (count > INT32_MAX) count = INT32_MAX;
  char *p = static_cast<char *>(buf);
  return move_all(count, [&](uint32_t done) { return dos_env()->pread(fh, p + done, count - done, offset + done); });
}

int32_t dos_pwrite(int fh, const void *buf, uint32_t count, int32_t offset) {
  if (offset < 0) {
    errno = EINVAL;
    return -1;
  }
  if (count > INT32_MAX) count = INT32_MAX;
  if (ask_watch(fh, offset, count) != 0) return -1;
  const char *p = static_cast<const char *>(buf);
  return move_all(count, [&](uint32_t done) {
    return dos_env()->pwrite(fh, p + done, count - done, static_cast<int64_t>(offset) + done);
  });
}

int32_t dos_write(int fh, const void *buf, uint32_t count) {
  if (count > INT32_MAX) count = INT32_MAX;
  if (ask_watch(fh, -1, count) != 0) return -1;
  const char *p = static_cast<const char *>(buf);
  return move_all(count,
                  [&](uint32_t done) { return dos_env()->write(fh, p + done, count - done); });
}

int64_t dos_seek64(int fh, int64_t offset, int origin) {
  static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (origin < DOS_SEEK_SET || origin > DOS_SEEK_END) {
    errno = EINVAL;
    return -1;
  }
  return dos_env()->seek(fh, offset, kWhence[origin]);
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

int dos_truncate(int fh, int32_t length) {
  if (length < 0) {
    errno = EINVAL;
    return -1;
  }
  return dos_env()->ftruncate(fh, length);
}

int dos_commit(int fh) { return dos_env()->fsync(fh); }

int dos_commit_dir(const char *path) {
  std::string host;
  if (dos_host_path(path, &host) != 0) return -1;
  DosHostEntry st;
  bool is_dir = false;
  if (dos_env()->stat(host.c_str(), &st, &is_dir) != 0 || !is_dir) {
    size_t slash = host.find_last_of('/');
    host = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
  }
  int fd = dos_env()->open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  int r = dos_env()->fsync(fd);
  int err = errno;
  dos_env()->close(fd);
  errno = err;
  return r;
}

int dos_lock(int fh, int type) {
  if (type != DOS_UNLOCK && type != DOS_LOCK_SHARED && type != DOS_LOCK_EXCLUSIVE) {
    errno = EINVAL;
    return -1;
  }
  return dos_env()->lock(fh, type);
}

void dos_watch_writes(int fh, DosWriteWatch watch, void *context) {
  if (fh < 0) return;
  if (static_cast<size_t>(fh) >= watches.size()) {
    if (!watch) return;
    watches.resize(fh + 1);
  }
  watches[fh] = Watch{watch, context};
}

int dos_delete(const char *path) {
  std::string host;
  DosHostEntry st;
  if (stat_file(path, &host, &st) != 0) return -1;
  if (!(st.mode & S_IWUSR)) {
    errno = EACCES;
    return -1;
  }
  if (dos_env()->unlink(host.c_str()) != 0) return -1;
  dos_dir_changed(dos_host_parent(host));
  return 0;
}

int dos_rename(const char *from, const char *to) {
  std::string src, dst;
  if (dos_host_path(from, &src) != 0 || dos_host_path(to, &dst) != 0) return -1;
  DosHostEntry st;
  bool is_dir = false;
  if (dst != src && dos_env()->stat(dst.c_str(), &st, &is_dir) == 0) {
    errno = EEXIST;
    return -1;
  }
  if (dos_env()->rename(src.c_str(), dst.c_str()) != 0) return -1;
  dos_dir_moved(src);
  dos_dir_changed(dos_host_parent(src));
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
