// Children of the benchmark, timed and measured: the tools and the floor's
// commands run as processes of their own, and wait4 gives each one's peak
// memory. (The DOS layer starts hatch.exe for the tools; it reports no
// resource use, so the benchmark, like the tests, forks by itself.)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "bench.h"

namespace bench {

ChildRun run_child(const std::vector<std::string> &argv,
                   const std::vector<std::pair<std::string, std::string>> &env,
                   const std::string &cwd, const std::string &in, const std::string &out) {
  ChildRun run;
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid < 0) return run;
  if (pid == 0) {
    for (const auto &[name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    int fd_in = open(in.c_str(), O_RDONLY);
    int fd_out = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd_in < 0 || fd_out < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    dup2(fd_in, 0);
    dup2(fd_out, 1);
    dup2(fd_out, 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = seconds_since(start);
  run.peak_kib = usage.ru_maxrss;
  run.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  return run;
}

}  // namespace bench
