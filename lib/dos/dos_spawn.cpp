// Starting a child program by name and waiting for it.
//
// The program is looked for as a file of that name in any case (an exact
// match first), in the current directory and then in each directory of
// PATH; a match that is not an executable regular file is passed over. A
// name with a drive or a directory is taken as that path alone. The child is
// started without a shell, with the arguments as separate arguments.
//
// DOS passes the arguments as one command tail, a blank followed by the
// arguments joined by single blanks, of at most 125 characters; a longer
// tail fails with E2BIG before anything is started.
#include <errno.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "dos.h"
#include "dos_internal.h"

namespace {

constexpr size_t kMaxCommandTail = 125;

bool runnable(const std::string &host) {
  DosHostEntry st;
  bool is_dir = false;
  return dos_env()->stat(host.c_str(), &st, &is_dir) == 0 && st.regular &&
         (st.mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

// The host path of the program, or false with errno (ENOENT none found,
// EACCES only matches that cannot be run).
bool find_program(const char *program, std::string *host) {
  if (strpbrk(program, "/\\:")) {
    if (dos_host_path(program, host) != 0) return false;
    if (runnable(*host)) return true;
    errno = dos_exists(program) ? EACCES : ENOENT;
    return false;
  }
  std::vector<std::string> dirs;
  std::string cwd;
  if (dos_env()->getcwd(&cwd) == 0) dirs.push_back(cwd);
  if (const char *path = getenv("PATH")) {
    std::string all = path;
    size_t i = 0;
    while (i <= all.size()) {
      size_t j = all.find(':', i);
      if (j == std::string::npos) j = all.size();
      // An empty entry of PATH is the current directory, and a relative
      // one lies below it.
      std::string dir = all.substr(i, j - i);
      dirs.push_back(dir.empty() ? cwd : dir[0] == '/' ? dir : dos_join(cwd, dir));
      i = j + 1;
    }
  }
  int err = ENOENT;
  for (const std::string &dir : dirs) {
    std::string found;
    if (dir.empty() || dos_dir_find(dir, program, &found) != 1) continue;
    *host = dos_join(dir, found);
    if (runnable(*host)) return true;
    err = EACCES;
  }
  errno = err;
  return false;
}

}  // namespace

int dos_spawn(const char *program, const char *const argv[]) {
  std::vector<std::string> args;
  size_t tail = 0;
  for (size_t i = 0; argv[i]; ++i) {
    args.push_back(argv[i]);
    if (i > 0) tail += 1 + strlen(argv[i]);  // the blank before each argument
  }
  if (tail > kMaxCommandTail) {
    errno = E2BIG;
    return -1;
  }
  std::string host;
  if (!find_program(program, &host)) return -1;
  if (args.empty()) args.push_back(program);
  // The child's output must follow what was printed before it started.
  fflush(stdout);
  fflush(stderr);
  return dos_env()->run(host.c_str(), args);
}
