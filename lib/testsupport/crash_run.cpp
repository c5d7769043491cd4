// Runs of a tool that die at a chosen write or sync, for crash sweeps: the
// tool's main runs in a forked child through the DOS seam, and the child
// ends with _exit the moment the chosen call comes, before it is made. Also
// runs in which every write from a chosen one on fails.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "testsupport.h"

namespace testsupport {

using boardgen::TempBoard;
using boardgen::write_file;

// Repeats a tool's run on fresh copies of a board, moving the point of death one call further each
// time. crash_sweep makes the copy and goes through run_crashing and run_as_tool to
// status_in_child, which forks and hands back the exit status. In the child, CrashingEnv counts
// the calls of one kind and ends the process at the chosen one. That status, kCrashedStatus, tells
// the sweep to go on; any other ends the sweep for that kind.
std::string crash_point(CrashAt at, int n) {
  const char *kind = at == CrashAt::write ? "write " : at == CrashAt::sync ? "sync " : "rename ";
  return kind + std::to_string(n);
}

// Calls of other kinds leave seen_ alone. With at_ sync and n_ 2, the first fsync goes through and
// the second ends the process before it reaches the wrapped call.
void CrashingEnv::count(CrashAt op) {
  if (op == at_ && ++seen_ == n_) _exit(kCrashedStatus);
}

ssize_t CrashingEnv::write(int fd, const void *b, size_t n) {
  count(CrashAt::write);
  return DosEnvWrapper::write(fd, b, n);
}

ssize_t CrashingEnv::pwrite(int fd, const void *b, size_t n, int64_t o) {
  count(CrashAt::write);
  return DosEnvWrapper::pwrite(fd, b, n, o);
}

int CrashingEnv::ftruncate(int fd, int64_t n) {
  count(CrashAt::write);
  return DosEnvWrapper::ftruncate(fd, n);
}

int CrashingEnv::fsync(int fd) {
  count(CrashAt::sync);
  return DosEnvWrapper::fsync(fd);
}

int CrashingEnv::rename(const char *from, const char *to) {
  count(CrashAt::rename);
  return DosEnvWrapper::rename(from, to);
}

// Changes of directory entries share one count, so a rename, an unlink and a link are points 1, 2
// and 3 of the rename kind.
int CrashingEnv::unlink(const char *path) {
  count(CrashAt::rename);
  return DosEnvWrapper::unlink(path);
}

int CrashingEnv::link(const char *from, const char *to) {
  count(CrashAt::rename);
  return DosEnvWrapper::link(from, to);
}

int status_in_child(const std::function<void()> &body, bool quiet) {
  // Output still buffered at the fork would be written twice, once by each process.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (quiet && (std::freopen("/dev/null", "w", stdout) == nullptr ||
                  std::freopen("/dev/null", "w", stderr) == nullptr))
      _exit(99);
    body();
    std::fflush(nullptr);
    // _exit skips the exit handlers and static destructors that the child inherited from the
    // parent.
    _exit(0);
  }
  int status = 0;
  // A child ended by a signal gives -1, as a failed fork does.
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int status_with_write_fault(int nth, const std::function<void()> &run) {
  return status_in_child(
      [&] {
        FaultInjectingEnv env;
        env.fail(DOS_FAULT_WRITE, nth, EIO, true);
        DosEnvGuard guard(&env);
        run();
        // 42 says that a write was failed, 43 that run returned before reaching the nth write. A
        // run that exits by itself gives its own status instead.
        std::exit(env.injected(DOS_FAULT_WRITE) > 0 ? 42 : 43);
      },
      true);
}

// The log path should be absolute: the parent writes the input file beside it, and the child opens
// both after changing to cwd.
int run_as_tool(const std::string &cwd, const std::vector<std::pair<std::string, std::string>> &env,
                const std::string &stdin_text, const std::string &log,
                const std::function<int()> &body) {
  const std::string input = log + ".in";
  if (!write_file(input, stdin_text)) return -1;
  return status_in_child([&] {
    std::error_code ec;
    std::filesystem::current_path(cwd, ec);
    for (const auto &[name, value] : env) {
      // A leading '-' removes the variable: "-TZ" unsets TZ.
      if (!name.empty() && name[0] == '-')
        unsetenv(name.c_str() + 1);
      else
        setenv(name.c_str(), value.c_str(), 1);
    }
    // Both streams append to one log, so neither overwrites the other's lines.
    if (ec || std::freopen(input.c_str(), "r", stdin) == nullptr ||
        std::freopen(log.c_str(), "a", stdout) == nullptr ||
        std::freopen(log.c_str(), "a", stderr) == nullptr)
      _exit(99);
    const int status = body();
    std::fflush(nullptr);
    _exit(status);
  });
}

int run_crashing(CrashAt at, int n, const std::string &cwd,
                 const std::vector<std::pair<std::string, std::string>> &env,
                 const std::string &stdin_text, const std::string &log,
                 const std::function<int()> &run) {
  return run_as_tool(cwd, env, stdin_text, log, [&] {
    CrashingEnv crashing(at, n);
    dos_set_env(&crashing);
    return run();
  });
}

bool copy_tree(const std::string &from, const std::string &to) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::copy(from, to, fs::copy_options::recursive, ec);
  // The copies keep their originals' times: the tools read them.
  for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_regular_file())
      fs::last_write_time(to / fs::relative(it->path(), from), it->last_write_time(), ec);
  }
  return !ec;
}

// For a tool with three writes, n = 1 to 3 crash and n = 4 runs to its end, so writes becomes 3
// while visit is called four times, the last with the tool's own status.
CrashCounts crash_sweep(
    const std::string &board, const std::vector<std::pair<std::string, std::string>> &env,
    const std::string &stdin_text, const std::function<int()> &run,
    const std::function<void(const std::string &root, CrashAt at, int n, int status)> &visit) {
  CrashCounts crashed;
  for (CrashAt at : {CrashAt::write, CrashAt::sync, CrashAt::rename}) {
    for (int n = 1;; ++n) {
      TempBoard copy(sync_free_temp_dir());
      // The log lies beside the root, not in it, so visit finds only the board's files there.
      const std::string root = copy.file("c");
      if (!copy_tree(board, root)) return CrashCounts{-1, -1, -1};
      std::vector<std::pair<std::string, std::string>> child_env = env;
      for (auto &[name, value] : child_env)
        if (name == "QAVO_DRIVES") value = "C=" + root;
      const int status = run_crashing(at, n, root, child_env, stdin_text, copy.file("log"), run);
      visit(root, at, n, status);
      if (status != kCrashedStatus) break;
      ++(at == CrashAt::write  ? crashed.writes
         : at == CrashAt::sync ? crashed.syncs
                               : crashed.renames);
    }
  }
  return crashed;
}

}  // namespace testsupport
