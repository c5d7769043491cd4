// The host implementation of the DosEnv seam, the process-wide current env,
// and the counting fault injector. This file and its host calls are the only
// place where the layer meets the operating system.
#include "dos_env.h"

#include "dos.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <ctime>

// Maps DosEnv calls onto POSIX calls, with most failures passed back as -1 and errno. Callers go
// through dos_env(), which yields the installed env or else the one shared HostEnv.
// FaultInjectingEnv stands in front of another env: its overrides ask should_fail first, and a due
// fault replaces the target's result. Its writes also draw on a byte budget that both kinds of
// write share. The counters and the current env are plain variables without locking.
extern char **environ;

namespace {

// Older C libraries name the thread of a SIGEV_THREAD_ID timer only by the
// union member.
#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

// How often the timer of wait_at_most fires again once the time is up: a
// signal that came just before the call began to wait is not the last.
constexpr long kWakeRepeatNs = 5'000'000;

int64_t monotonic_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void wake_up(int) {}

// Runs `call`, a system call that waits in the kernel until it succeeds
// and that a caught signal interrupts with EINTR, for at most `timeout_ms`:
// a timer aimed at this thread alone sends the signal when the time is up,
// and again every 5 ms after. 0 once the call succeeded, -1 with
// EWOULDBLOCK when the time ran out, -1 with the call's errno otherwise.
// The signal's action and mask are the caller's again on return, and no
// signal of the timer is left pending.
template <typename Call>
int wait_at_most(int64_t timeout_ms, Call call) {
  const int sig = SIGRTMIN;
  struct sigaction wake = {}, saved_action;
  wake.sa_handler = wake_up;
  sigemptyset(&wake.sa_mask);  // no SA_RESTART: the call must come back
  sigset_t only, saved_mask;
  sigemptyset(&only);
  sigaddset(&only, sig);
  struct sigevent ev = {};
  ev.sigev_notify = SIGEV_THREAD_ID;
  ev.sigev_signo = sig;
  ev.sigev_notify_thread_id = gettid();
  timer_t timer;
  if (::sigaction(sig, &wake, &saved_action) != 0) return -1;
  ::pthread_sigmask(SIG_UNBLOCK, &only, &saved_mask);
  if (::timer_create(CLOCK_MONOTONIC, &ev, &timer) != 0) {
    int err = errno;
    ::pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
    ::sigaction(sig, &saved_action, nullptr);
    errno = err;
    return -1;
  }
  const int64_t deadline = monotonic_ns() + timeout_ms * 1'000'000;
  struct itimerspec when = {};
  when.it_value.tv_sec = timeout_ms / 1000;
  when.it_value.tv_nsec = (timeout_ms % 1000) * 1'000'000 + 1;  // never all zero: that disarms
  when.it_interval.tv_nsec = kWakeRepeatNs;
  ::timer_settime(timer, 0, &when, nullptr);
  int r, err;
  for (;;) {
    r = call();
    err = errno;
    if (r == 0 || err != EINTR) break;
    if (monotonic_ns() >= deadline) {
      err = EWOULDBLOCK;
      break;
    }
  }
  ::pthread_sigmask(SIG_BLOCK, &only, nullptr);
  ::timer_delete(timer);
  const struct timespec none = {};
  while (::sigtimedwait(&only, nullptr, &none) > 0) {
  }
  ::sigaction(sig, &saved_action, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
  errno = err;
  return r == 0 ? 0 : -1;
}

// The kernel's answer to a conflicting lock, as the seam reports it.
int busy_result() {
  if (errno == EACCES || errno == EAGAIN) errno = EWOULDBLOCK;
  return -1;
}

struct flock whole_file(int type) {
  struct flock fl = {};
  fl.l_type = type == DOS_LOCK_EXCLUSIVE ? F_WRLCK : type == DOS_LOCK_SHARED ? F_RDLCK : F_UNLCK;
  fl.l_whence = SEEK_SET;
  return fl;
}

// Leaves the name and the directory flag to the caller, since the status structure holds no name.
void fill_entry(const struct stat &st, DosHostEntry *out) {
  out->regular = S_ISREG(st.st_mode);
  out->size = st.st_size;
  out->mtime = st.st_mtim.tv_sec;
  out->mtime_ns = static_cast<int32_t>(st.st_mtim.tv_nsec);
  out->mode = st.st_mode;
  out->device = st.st_dev;
  out->inode = st.st_ino;
}

class HostEnv : public DosEnv {
 public:
  int open(const char *host_path, int flags, int mode) override {
    int fd;
    do {
      fd = ::open(host_path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
  }
  int close(int fd) override { return ::close(fd); }
  ssize_t read(int fd, void *buf, size_t count) override {
    ssize_t n;
    do {
      n = ::read(fd, buf, count);
    } while (n < 0 && errno == EINTR);
    return n;
  }
  ssize_t write(int fd, const void *buf, size_t count) override {
    ssize_t n;
    do {
      n = ::write(fd, buf, count);
    } while (n < 0 && errno == EINTR);
    return n;
  }
  ssize_t pread(int fd, void *buf, size_t count, int64_t offset) override {
    ssize_t n;
    do {
      n = ::pread(fd, buf, count, offset);
    } while (n < 0 && errno == EINTR);
    return n;
  }
  ssize_t pwrite(int fd, const void *buf, size_t count, int64_t offset) override {
    ssize_t n;
    do {
      n = ::pwrite(fd, buf, count, offset);
    } while (n < 0 && errno == EINTR);
    return n;
  }
  int64_t seek(int fd, int64_t offset, int whence) override {
    return ::lseek(fd, offset, whence);
  }
  int ftruncate(int fd, int64_t length) override {
    int r;
    do {
      r = ::ftruncate(fd, length);
    } while (r < 0 && errno == EINTR);
    return r;
  }
  int fsync(int fd) override { return ::fsync(fd); }
  int set_mtime(int fd, int64_t mtime_ns) override {
    const struct timespec times[2] = {{0, UTIME_OMIT},
                                      {static_cast<time_t>(mtime_ns / 1000000000),
                                       static_cast<long>(mtime_ns % 1000000000)}};
    return ::futimens(fd, times);
  }
  int lock(int fd, int type) override {
    // Open-file-description locks: held by the open, not the process, so
    // two opens in one process exclude each other as two processes do, and
    // the kernel drops the lock when the last descriptor of the open closes.
    struct flock fl = whole_file(type);
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
    return busy_result();
  }
  int lock_wait(int fd, int type, int64_t timeout_ms) override {
    struct flock fl = whole_file(type);
    return wait_at_most(timeout_ms, [&] { return ::fcntl(fd, F_OFD_SETLKW, &fl); });
  }
  int lock_dir(int dir_fd, int type, int64_t timeout_ms) override {
    const int op = type == DOS_LOCK_EXCLUSIVE ? LOCK_EX : type == DOS_LOCK_SHARED ? LOCK_SH : LOCK_UN;
    if (op == LOCK_UN || timeout_ms <= 0)
      return ::flock(dir_fd, op | LOCK_NB) == 0 ? 0 : busy_result();
    return wait_at_most(timeout_ms, [&] { return ::flock(dir_fd, op); });
  }
  int unlink(const char *host_path) override { return ::unlink(host_path); }
  int rename(const char *from, const char *to) override { return ::rename(from, to); }
  int mkdir(const char *host_path) override { return ::mkdir(host_path, 0777); }
  int link(const char *from, const char *to) override { return ::link(from, to); }
  int stat(const char *host_path, DosHostEntry *out, bool *is_dir) override {
    struct stat st;
    if (::stat(host_path, &st) != 0) return -1;
    const char *slash = strrchr(host_path, '/');
    out->name = slash ? slash + 1 : host_path;
    fill_entry(st, out);
    *is_dir = S_ISDIR(st.st_mode);
    return 0;
  }
  int open_dir(const char *host_path) override {
    int fd;
    do {
      fd = ::open(host_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
  }
  int close_dir(int dir_fd) override { return ::close(dir_fd); }
  int stat_at(int dir_fd, const char *name, DosHostEntry *out, bool *is_dir) override {
    struct stat st;
    if (::fstatat(dir_fd, name, &st, 0) != 0) return -1;
    out->name = name;
    fill_entry(st, out);
    *is_dir = S_ISDIR(st.st_mode);
    return 0;
  }
  int fstat(int fd, DosHostEntry *out) override {
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    out->name.clear();
    fill_entry(st, out);
    return 0;
  }
  int list_dir(const char *host_path, std::vector<std::string> *out) override {
    DIR *dir = ::opendir(host_path);
    if (!dir) return -1;
    out->clear();
    errno = 0;
    while (struct dirent *d = ::readdir(dir)) {
      if (strcmp(d->d_name, ".") == 0 || strcmp(d->d_name, "..") == 0) continue;
      out->emplace_back(d->d_name);
      errno = 0;
    }
    int err = errno;
    ::closedir(dir);
    if (err != 0) {
      errno = err;
      return -1;
    }
    return 0;
  }
  int run(const char *host_path, const std::vector<std::string> &argv) override {
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int rc = ::posix_spawn(&pid, host_path, nullptr, nullptr, args.data(), environ);
    if (rc != 0) {
      errno = rc;
      return -1;
    }
    int status;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
  }
  int getcwd(std::string *out) override {
    std::vector<char> buf(PATH_MAX);
    while (!::getcwd(buf.data(), buf.size())) {
      if (errno != ERANGE) return -1;
      buf.resize(buf.size() * 2);
    }
    *out = buf.data();
    return 0;
  }
  int isatty(int fd) override { return ::isatty(fd) ? 1 : 0; }
  int read_key(int fd) override {
    struct termios saved;
    bool raw = ::tcgetattr(fd, &saved) == 0;
    if (raw) {
      struct termios t = saved;
      t.c_lflag &= ~(ICANON | ECHO);
      t.c_iflag &= ~ICRNL;  // Enter is CR, as DOS reports it
      t.c_cc[VMIN] = 1;
      t.c_cc[VTIME] = 0;
      ::tcsetattr(fd, TCSANOW, &t);
    }
    unsigned char c;
    ssize_t n = read(fd, &c, 1);
    if (raw) ::tcsetattr(fd, TCSANOW, &saved);
    return n == 1 ? c : -1;
  }
};

// Borrowed, not owned: an installed env must outlive its use. Null selects the host env.
DosEnv *current_env = nullptr;

}  // namespace

// Built on first call, so initializers in other files, such as the start-up descriptor check, can
// use it whatever the static order.
DosEnv *dos_default_env() {
  // Never destroyed: streams still open at exit are flushed through it after
  // static objects are gone.
  static HostEnv *host = new HostEnv;
  return host;
}

DosEnv *dos_env() { return current_env ? current_env : dos_default_env(); }

void dos_set_env(DosEnv *env) { current_env = env; }

// ---- FaultInjectingEnv -----------------------------------------------------

void FaultInjectingEnv::fail(DosFaultOp op, int nth, int err, bool persist) {
  // Arming again replaces the earlier plan for this operation, and nth of 0 turns it off; the call
  // and injection counts carry on.
  countdown_[op] = nth;
  err_[op] = err;
  persist_[op] = persist;
  failing_[op] = false;
}

int FaultInjectingEnv::injected_total() const {
  int total = 0;
  for (int n : injected_) total += n;
  return total;
}

bool FaultInjectingEnv::should_fail(DosFaultOp op) {
  ++calls_[op];
  // With nth 3 the countdown goes 2, 1, 0 and the third call fails. It stops at 0, so a one-shot
  // fault does not fire again.
  if (!failing_[op] && countdown_[op] > 0 && --countdown_[op] == 0) failing_[op] = true;
  if (!failing_[op]) return false;
  // A one-shot fault clears itself here; a persistent one stays set for later calls.
  failing_[op] = persist_[op];
  ++injected_[op];
  errno = err_[op];
  return true;
}

int FaultInjectingEnv::open(const char *p, int f, int m) {
  return should_fail(DOS_FAULT_OPEN) ? -1 : DosEnvWrapper::open(p, f, m);
}

int FaultInjectingEnv::close(int fd) {
  if (!should_fail(DOS_FAULT_CLOSE)) return DosEnvWrapper::close(fd);
  // The descriptor is released all the same, as a failing host close does.
  int err = errno;
  // The real close may overwrite errno, so the injected value is kept aside and put back.
  DosEnvWrapper::close(fd);
  errno = err;
  return -1;
}

ssize_t FaultInjectingEnv::read(int fd, void *b, size_t n) {
  return should_fail(DOS_FAULT_READ) ? -1 : DosEnvWrapper::read(fd, b, n);
}

ssize_t FaultInjectingEnv::device_takes(size_t count) {
  // With room for 10 bytes, a write of 16 is cut to 10; once those are written the next non-empty
  // write gets ENOSPC. Negative room means no limit.
  if (device_room_ < 0 || static_cast<int64_t>(count) <= device_room_) return static_cast<ssize_t>(count);
  if (device_room_ == 0) {
    ++injected_[DOS_FAULT_WRITE];
    errno = ENOSPC;
    return -1;
  }
  return static_cast<ssize_t>(device_room_);
}

ssize_t FaultInjectingEnv::write(int fd, const void *b, size_t n) {
  if (should_fail(DOS_FAULT_WRITE)) return -1;
  ssize_t room = device_takes(n);
  if (room < 0) return -1;
  ssize_t done = DosEnvWrapper::write(fd, b, static_cast<size_t>(room));
  // Charges what the target really wrote, so a short or failed write uses up no extra room.
  if (done > 0 && device_room_ >= 0) device_room_ -= done;
  return done;
}

ssize_t FaultInjectingEnv::pread(int fd, void *b, size_t n, int64_t o) {
  return should_fail(DOS_FAULT_READ) ? -1 : DosEnvWrapper::pread(fd, b, n, o);
}

ssize_t FaultInjectingEnv::pwrite(int fd, const void *b, size_t n, int64_t o) {
  // An injected fault returns before the budget is consulted, so it costs no room. Overwriting
  // existing bytes does cost room.
  if (should_fail(DOS_FAULT_WRITE)) return -1;
  ssize_t room = device_takes(n);
  if (room < 0) return -1;
  ssize_t done = DosEnvWrapper::pwrite(fd, b, static_cast<size_t>(room), o);
  if (done > 0 && device_room_ >= 0) device_room_ -= done;
  return done;
}

int64_t FaultInjectingEnv::seek(int fd, int64_t o, int w) {
  return should_fail(DOS_FAULT_SEEK) ? -1 : DosEnvWrapper::seek(fd, o, w);
}

int FaultInjectingEnv::ftruncate(int fd, int64_t n) {
  // Counted as a write, but the byte budget is neither checked nor charged, even when the file
  // grows.
  return should_fail(DOS_FAULT_WRITE) ? -1 : DosEnvWrapper::ftruncate(fd, n);
}

int FaultInjectingEnv::fsync(int fd) {
  return should_fail(DOS_FAULT_FSYNC) ? -1 : DosEnvWrapper::fsync(fd);
}

int FaultInjectingEnv::lock(int fd, int type) {
  return should_fail(DOS_FAULT_LOCK) ? -1 : DosEnvWrapper::lock(fd, type);
}

int FaultInjectingEnv::lock_wait(int fd, int type, int64_t timeout_ms) {
  return should_fail(DOS_FAULT_LOCK) ? -1 : DosEnvWrapper::lock_wait(fd, type, timeout_ms);
}

int FaultInjectingEnv::lock_dir(int dir_fd, int type, int64_t timeout_ms) {
  return should_fail(DOS_FAULT_LOCK) ? -1 : DosEnvWrapper::lock_dir(dir_fd, type, timeout_ms);
}

int FaultInjectingEnv::link(const char *a, const char *b) {
  return should_fail(DOS_FAULT_LINK) ? -1 : DosEnvWrapper::link(a, b);
}

int FaultInjectingEnv::unlink(const char *p) {
  return should_fail(DOS_FAULT_UNLINK) ? -1 : DosEnvWrapper::unlink(p);
}

int FaultInjectingEnv::rename(const char *a, const char *b) {
  return should_fail(DOS_FAULT_RENAME) ? -1 : DosEnvWrapper::rename(a, b);
}

// Asks the host directly, so an installed env has no influence on it.
int dos_process_id() { return static_cast<int>(::getpid()); }
