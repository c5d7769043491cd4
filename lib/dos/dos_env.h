// The seam under the DOS layer: every host call the layer makes goes through
// one process-wide DosEnv. Tests replace it with a DosEnvWrapper subclass that
// overrides one call, or with a FaultInjectingEnv, and a DosEnvGuard restores
// the default when it goes out of scope.
//
// Paths here are host paths (already resolved); handles are descriptors.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dos.h"

struct DosHostEntry {
  std::string name;      // host name as stored
  bool regular;          // a regular file (symbolic links followed)
  int64_t size;
  int64_t mtime;         // seconds since the epoch
  int32_t mtime_ns = 0;  // nanoseconds within that second
  uint32_t mode = 0;     // host permission bits and file type (st_mode)
  uint64_t device = 0;   // which file it is: device and inode numbers
  uint64_t inode = 0;
};

class DosEnv {
 public:
  virtual ~DosEnv() = default;
  virtual int open(const char *host_path, int flags, int mode) = 0;
  virtual int close(int fd) = 0;
  virtual ssize_t read(int fd, void *buf, size_t count) = 0;
  virtual ssize_t write(int fd, const void *buf, size_t count) = 0;
  // Positional read and write: the file position does not move.
  virtual ssize_t pread(int fd, void *buf, size_t count, int64_t offset) = 0;
  virtual ssize_t pwrite(int fd, const void *buf, size_t count, int64_t offset) = 0;
  virtual int64_t seek(int fd, int64_t offset, int whence) = 0;
  virtual int ftruncate(int fd, int64_t length) = 0;
  virtual int fsync(int fd) = 0;
  // Sets an open file's modification time (ns since the epoch), leaving
  // its access time; 0, or -1 with errno.
  virtual int set_mtime(int fd, int64_t mtime_ns) = 0;
  // An advisory lock on the whole file, held by the open file (so it goes
  // with the last descriptor of that open, and with the process when it
  // dies): DOS_LOCK_SHARED, DOS_LOCK_EXCLUSIVE or DOS_UNLOCK. Never waits:
  // -1 with EWOULDBLOCK while another open file holds a conflicting lock.
  virtual int lock(int fd, int type) = 0;
  // The same lock, waiting in the kernel for at most `timeout_ms` while a
  // conflicting lock is held: 0 once it is had, -1 with EWOULDBLOCK when the
  // time ran out first.
  virtual int lock_wait(int fd, int type, int64_t timeout_ms) = 0;
  // A whole-file lock (flock) on a directory held open by open_dir, held by
  // that open: DOS_LOCK_SHARED, DOS_LOCK_EXCLUSIVE or DOS_UNLOCK, waiting at
  // most `timeout_ms` (0: one try) as lock_wait does.
  virtual int lock_dir(int dir_fd, int type, int64_t timeout_ms) = 0;
  virtual int unlink(const char *host_path) = 0;
  // Renames, replacing an existing `to` in one step (POSIX rename).
  virtual int rename(const char *from, const char *to) = 0;
  // Creates a directory (permissions 0777 less the umask); 0, or -1 with errno.
  virtual int mkdir(const char *host_path) = 0;
  // A second name `to` for the file `from` (a hard link); -1 with errno
  // where the file system has none (EPERM on FAT, ENOTSUP, ...).
  virtual int link(const char *from, const char *to) = 0;
  // stat: 0 and the entry's facts, or -1 with errno.
  virtual int stat(const char *host_path, DosHostEntry *out, bool *is_dir) = 0;
  // The facts of an open file (its name left empty); 0, or -1 with errno.
  virtual int fstat(int fd, DosHostEntry *out) = 0;
  // A directory held open so that its entries are stat'ed by name without
  // walking the whole path again: a descriptor, or -1 with errno. Closed
  // with close_dir, never with close.
  virtual int open_dir(const char *host_path) = 0;
  virtual int close_dir(int dir_fd) = 0;
  // stat of the entry `name` of an open directory, as stat.
  virtual int stat_at(int dir_fd, const char *name, DosHostEntry *out, bool *is_dir) = 0;
  // Lists the names of a directory's entries (not . and ..), nothing more:
  // a caller stats what it needs. `out` is replaced, not appended to (the
  // listing cache reads into the names it kept). 0, or -1 with errno, when
  // `out` may hold part of the names.
  virtual int list_dir(const char *host_path, std::vector<std::string> *out) = 0;
  // Runs a program (host path) with argv and waits; exit status,
  // 128 + signal, or -1 with errno when it could not be started.
  virtual int run(const char *host_path, const std::vector<std::string> &argv) = 0;
  // The host's current directory (absolute); 0, or -1 with errno.
  virtual int getcwd(std::string *out) = 0;
  // 1 when the descriptor is a terminal, else 0.
  virtual int isatty(int fd) = 0;
  // One byte from a terminal in raw mode without echo (the interrupt key
  // keeps its action); the byte, or -1 at end of input or on failure.
  virtual int read_key(int fd) = 0;
};

// The host implementation.
DosEnv *dos_default_env();
// The current implementation, and replacing it (nullptr restores the default).
DosEnv *dos_env();
void dos_set_env(DosEnv *env);

// Forwards every call to a target; subclass and override what a test needs.
class DosEnvWrapper : public DosEnv {
 public:
  explicit DosEnvWrapper(DosEnv *target = dos_default_env()) : target_(target) {}
  int open(const char *p, int f, int m) override { return target_->open(p, f, m); }
  int close(int fd) override { return target_->close(fd); }
  ssize_t read(int fd, void *b, size_t n) override { return target_->read(fd, b, n); }
  ssize_t write(int fd, const void *b, size_t n) override { return target_->write(fd, b, n); }
  ssize_t pread(int fd, void *b, size_t n, int64_t o) override { return target_->pread(fd, b, n, o); }
  ssize_t pwrite(int fd, const void *b, size_t n, int64_t o) override {
    return target_->pwrite(fd, b, n, o);
  }
  int64_t seek(int fd, int64_t o, int w) override { return target_->seek(fd, o, w); }
  int ftruncate(int fd, int64_t n) override { return target_->ftruncate(fd, n); }
  int fsync(int fd) override { return target_->fsync(fd); }
  int set_mtime(int fd, int64_t t) override { return target_->set_mtime(fd, t); }
  int lock(int fd, int type) override { return target_->lock(fd, type); }
  int lock_wait(int fd, int type, int64_t t) override { return target_->lock_wait(fd, type, t); }
  int lock_dir(int fd, int type, int64_t t) override { return target_->lock_dir(fd, type, t); }
  int unlink(const char *p) override { return target_->unlink(p); }
  int rename(const char *a, const char *b) override { return target_->rename(a, b); }
  int mkdir(const char *p) override { return target_->mkdir(p); }
  int link(const char *a, const char *b) override { return target_->link(a, b); }
  int stat(const char *p, DosHostEntry *o, bool *d) override { return target_->stat(p, o, d); }
  int fstat(int fd, DosHostEntry *o) override { return target_->fstat(fd, o); }
  int open_dir(const char *p) override { return target_->open_dir(p); }
  int close_dir(int fd) override { return target_->close_dir(fd); }
  int stat_at(int fd, const char *n, DosHostEntry *o, bool *d) override {
    return target_->stat_at(fd, n, o, d);
  }
  int list_dir(const char *p, std::vector<std::string> *o) override { return target_->list_dir(p, o); }
  int run(const char *p, const std::vector<std::string> &a) override { return target_->run(p, a); }
  int getcwd(std::string *o) override { return target_->getcwd(o); }
  int isatty(int fd) override { return target_->isatty(fd); }
  int read_key(int fd) override { return target_->read_key(fd); }

 protected:
  DosEnv *target_;
};

// Installs an env for the guard's lifetime and restores the previous one.
class DosEnvGuard {
 public:
  explicit DosEnvGuard(DosEnv *env) : saved_(dos_env()) { dos_set_env(env); }
  ~DosEnvGuard() { dos_set_env(saved_); }
  DosEnvGuard(const DosEnvGuard &) = delete;
  DosEnvGuard &operator=(const DosEnvGuard &) = delete;

 private:
  DosEnv *saved_;
};

// Fault injection that counts: per operation class, the Nth call from now
// fails with the given errno (countdown 0 = off); `injected` counts the
// faults actually delivered, so a test proves its fault was reached.
// Positional reads and writes count as reads and writes; a truncation counts
// as a write; every kind of lock counts as a lock. A full device is a fault
// of its own: after a budget of bytes a write is cut short at the budget,
// and every write from then on fails with ENOSPC (each such failure counts
// as an injected write fault).
enum DosFaultOp { DOS_FAULT_OPEN, DOS_FAULT_READ, DOS_FAULT_WRITE, DOS_FAULT_SEEK,
                  DOS_FAULT_CLOSE, DOS_FAULT_FSYNC, DOS_FAULT_UNLINK, DOS_FAULT_RENAME,
                  DOS_FAULT_LOCK, DOS_FAULT_LINK, DOS_FAULT_COUNT };

class FaultInjectingEnv : public DosEnvWrapper {
 public:
  using DosEnvWrapper::DosEnvWrapper;
  // Fail the nth call (1 = the next one) of `op` with `err`; with
  // `persist` every call from then on fails.
  void fail(DosFaultOp op, int nth, int err, bool persist = false);
  // The device takes `bytes` more bytes of writes, then is full.
  void fill_device_after(int64_t bytes) { device_room_ = bytes; }
  // Count of calls of `op` seen and of faults injected so far.
  int calls(DosFaultOp op) const { return calls_[op]; }
  int injected(DosFaultOp op) const { return injected_[op]; }
  int injected_total() const;

  int open(const char *p, int f, int m) override;
  int close(int fd) override;
  ssize_t read(int fd, void *b, size_t n) override;
  ssize_t write(int fd, const void *b, size_t n) override;
  ssize_t pread(int fd, void *b, size_t n, int64_t o) override;
  ssize_t pwrite(int fd, const void *b, size_t n, int64_t o) override;
  int64_t seek(int fd, int64_t o, int w) override;
  int ftruncate(int fd, int64_t n) override;
  int fsync(int fd) override;
  int lock(int fd, int type) override;
  int lock_wait(int fd, int type, int64_t timeout_ms) override;
  int lock_dir(int dir_fd, int type, int64_t timeout_ms) override;
  int unlink(const char *p) override;
  int rename(const char *a, const char *b) override;
  int link(const char *a, const char *b) override;

 private:
  bool should_fail(DosFaultOp op);
  // How much of a write of `count` bytes the device takes; -1 (ENOSPC) when
  // it is full.
  ssize_t device_takes(size_t count);
  int64_t device_room_ = -1;  // -1: no limit
  int countdown_[DOS_FAULT_COUNT] = {};
  int err_[DOS_FAULT_COUNT] = {};
  bool persist_[DOS_FAULT_COUNT] = {};
  bool failing_[DOS_FAULT_COUNT] = {};
  int calls_[DOS_FAULT_COUNT] = {};
  int injected_[DOS_FAULT_COUNT] = {};
};
