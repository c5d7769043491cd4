// The fatal path of every tool, the standard error report and the
// assertion report.
//
// Order on the console: standard output is flushed before anything goes to
// standard error, so a redirected run keeps the order a DOS console shows.
// abnormal_end leaves the process without running exit handlers: index
// blocks still held by the B-tree buffer pool are not written back.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "filedb.h"

void abnormal_end() {
  std::fflush(nullptr);  // every open output stream, standard output first
  std::fputs("abnormal program termination\n", stderr);
  std::fflush(stderr);
  std::_Exit(3);
}

void error_report(const char *name) {
  int saved = errno;
  std::fflush(stdout);
  if (name != nullptr && *name != '\0') {
    std::fprintf(stderr, "%s: %s\n", name, std::strerror(saved));
  } else {
    std::fprintf(stderr, "%s\n", std::strerror(saved));
  }
  std::fflush(stderr);
  errno = saved;
}

void fatal(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::vprintf(fmt, args);
  va_end(args);
  abnormal_end();
}

void fatal_errno(const char *name) {
  error_report(name);
  abnormal_end();
}

void fatal_file_error(const char *action, const char *name) {
  int saved = errno;
  std::printf("%s `%s'\n", action, name);
  errno = saved;
  fatal_errno(nullptr);
}

void fatal_open_error(const char *name) { fatal_file_error("couldn't open", name); }

void assert_failed(const char *condition, const char *source, int line) {
  std::fflush(stdout);
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", condition, source, line);
  abnormal_end();
}
