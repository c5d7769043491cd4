// What the tools' command lines share: the arguments that ask for the
// usage text or the version, the version line, and the line on standard
// error that names a bad argument before the usage text is shown (status
// 2, exit_status.h).
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "filedb.h"

bool asks_for_help(const char *arg) {
  if (arg[0] == '?' || std::strcmp(arg, "--help") == 0) return true;
  if (arg[0] != '-' && arg[0] != '/') return false;
  return arg[1] == 'h' || arg[1] == 'H' || arg[1] == '?';
}

bool asks_for_version(int argc, const char *const argv[]) {
  return argc > 1 && std::strcmp(argv[1], "--version") == 0;
}

const char *tools_version() { return QAVO_VERSION; }

void print_version(const char *program) {
  std::printf("%s (Qavo file-database tools) %s\n", program, tools_version());
}

void report_bad_usage(const char *fmt, ...) {
  std::fflush(stdout);  // the banner stands before the complaint
  va_list args;
  va_start(args, fmt);
  std::vfprintf(stderr, fmt, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}
