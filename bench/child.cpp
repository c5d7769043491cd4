// Children of the benchmark, timed and measured: the tools and the floor's
// commands run as processes of their own, each started by a fresh launcher
// whose wait4 gives the child's own peak memory. (The DOS layer starts hatch.exe for the tools; it reports no
// resource use, so the benchmark, like the tests, forks by itself.)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "bench.h"

namespace bench {

namespace {

// The child's figures, passed back by the launcher through a pipe.
struct Report {
  int status;
  long peak_kib;
};

}  // namespace

// A process's peak memory counts what it held before its exec, and a child
// forked from this benchmark starts with the benchmark's own pages (its key
// sets, its generated boards). So each program is started by a launcher:
// this binary run afresh (small, since nothing is loaded yet), which forks
// the program, waits for it and reports its figures.
int launcher_main(int argc, char **argv) {
  // argv: qavo_bench --launch FD CWD IN OUT -- PROGRAM ARGS...
  if (argc < 8 || std::string(argv[6]) != "--") return 2;
  const int report_fd = std::atoi(argv[2]);
  const char *cwd = argv[3], *in = argv[4], *out = argv[5];
  Report report = {-1, 0};
  pid_t pid = fork();
  if (pid == 0) {
    int fd_in = open(in, O_RDONLY);
    int fd_out = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd_in < 0 || fd_out < 0 || chdir(cwd) != 0) _exit(126);
    dup2(fd_in, 0);
    dup2(fd_out, 1);
    dup2(fd_out, 2);
    close(report_fd);
    execvp(argv[7], argv + 7);
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
    report.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    report.peak_kib = usage.ru_maxrss;
  }
  return write(report_fd, &report, sizeof report) == sizeof report ? 0 : 1;
}

ChildRun run_child(const std::vector<std::string> &argv,
                   const std::vector<std::pair<std::string, std::string>> &env,
                   const std::string &cwd, const std::string &in, const std::string &out) {
  ChildRun run;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return run;
  const std::string fd = std::to_string(pipe_fds[1]);
  std::vector<std::string> launch = {"qavo_bench", "--launch", fd, cwd, in, out, "--"};
  launch.insert(launch.end(), argv.begin(), argv.end());
  std::vector<char *> args;
  for (const std::string &a : launch) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid < 0) return run;
  if (pid == 0) {
    for (const auto &[name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    close(pipe_fds[0]);
    execv("/proc/self/exe", args.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  Report report = {-1, 0};
  bool reported = read(pipe_fds[0], &report, sizeof report) == sizeof report;
  close(pipe_fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !reported) return run;
  run.seconds = seconds_since(start);
  run.peak_kib = report.peak_kib;
  run.status = report.status;
  return run;
}

}  // namespace bench
