// What a tool needs for output of its own beside the DOS file services:
// the identity of a file or directory, making a directory, every name of a
// directory (a directory search sees only 8.3 names), and files of the
// tool's own naming made, put in the place of the ones they replace,
// moved and deleted by name in a directory resolved once.
//
// Replacing keeps one rule: at every moment the name holds either the old
// file whole or the new one whole, where the host's rename can replace a
// file. Where it cannot (a file system that refuses an existing target, as
// DOS does), the old file is deleted first and the name is empty for the
// moment between the two calls; it never holds part of a file.
#include <errno.h>
#include <fcntl.h>

#include <algorithm>

#include "dos.h"
#include "dos_internal.h"

namespace {

// The host path and status of an existing entry.
int stat_entry(const char *path, std::string *host, DosHostEntry *st, bool *is_dir) {
  if (dos_host_path(path, host) != 0) return -1;
  return dos_env()->stat(host->c_str(), st, is_dir);
}

// A rename that fails for one of these reasons may go through once the
// target is gone.
bool target_refused(int err) { return err == EEXIST || err == EPERM || err == EACCES || err == EBUSY; }

// Renames src onto dst (host paths), deleting dst first where the rename
// refuses to replace it.
int replace_host(const std::string &src, const std::string &dst) {
  DosHostEntry st;
  bool is_dir = false;
  bool target_there = dos_env()->stat(dst.c_str(), &st, &is_dir) == 0;
  if (target_there && is_dir) {
    errno = EISDIR;
    return -1;
  }
  int r = dos_env()->rename(src.c_str(), dst.c_str());
  if (r != 0 && target_there && target_refused(errno)) {
    if (dos_env()->unlink(dst.c_str()) != 0) return -1;
    r = dos_env()->rename(src.c_str(), dst.c_str());
  }
  return r;
}

// The layer's kept listings of `dir` may no longer hold; errno is kept.
void changed(const std::string &dir) {
  int err = errno;
  dos_dir_changed(dir);
  errno = err;
}

}  // namespace

int dos_file_id(const char *path, DosFileId *out) {
  std::string host;
  DosHostEntry st;
  bool is_dir = false;
  if (stat_entry(path, &host, &st, &is_dir) != 0) return -1;
  out->device = st.device;
  out->inode = st.inode;
  return 0;
}

int dos_is_dir(const char *path) {
  std::string host;
  DosHostEntry st;
  bool is_dir = false;
  int saved = errno;
  int r = stat_entry(path, &host, &st, &is_dir) == 0 && is_dir;
  errno = saved;
  return r;
}

int dos_make_dir(const char *path) {
  std::string host;
  if (dos_host_path(path, &host) != 0) return -1;
  if (dos_env()->mkdir(host.c_str()) != 0) return -1;
  dos_dir_changed(dos_host_parent(host));
  return 0;
}

int dos_list_names(const char *path, std::vector<std::string> *names) {
  std::string host;
  if (dos_host_path(path, &host) != 0) return -1;
  if (dos_env()->list_dir(host.c_str(), names) != 0) return -1;
  std::sort(names->begin(), names->end());
  return 0;
}

int dos_create_named(const std::string &host_dir, const std::string &name) {
  dos_ensure_std_fds();
  int fd = dos_open_host(dos_join(host_dir, name), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  changed(host_dir);
  return fd;
}

int dos_replace_named(const std::string &host_dir, const std::string &from, const std::string &to) {
  int r = replace_host(dos_join(host_dir, from), dos_join(host_dir, to));
  changed(host_dir);
  return r;
}

int dos_delete_named(const std::string &host_dir, const std::string &name) {
  int r = dos_env()->unlink(dos_join(host_dir, name).c_str());
  changed(host_dir);
  return r;
}

int dos_exists_named(const std::string &host_dir, const std::string &name) {
  DosHostEntry st;
  bool is_dir = false;
  int saved = errno;
  int r = dos_env()->stat(dos_join(host_dir, name).c_str(), &st, &is_dir) == 0 && !is_dir;
  errno = saved;
  return r;
}

int dos_open_named(const std::string &host_dir, const std::string &name, int mode) {
  dos_ensure_std_fds();
  const int flags = dos_access_flags(mode);
  return flags == -1 ? -1 : dos_open_host(dos_join(host_dir, name), flags, 0);
}

int dos_move_named(const std::string &from_dir, const std::string &from, const std::string &to_dir,
                   const std::string &to) {
  const std::string dst = dos_join(to_dir, to);
  DosHostEntry st;
  bool is_dir = false;
  if (dos_env()->stat(dst.c_str(), &st, &is_dir) == 0) {
    errno = EEXIST;
    return -1;
  }
  int r = dos_env()->rename(dos_join(from_dir, from).c_str(), dst.c_str());
  changed(from_dir);
  changed(to_dir);
  return r;
}
