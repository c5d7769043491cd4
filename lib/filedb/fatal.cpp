// The fatal path of every tool, the standard error report and the
// assertion report.
//
// Order on the console: standard output is flushed before anything goes to
// standard error, so a redirected run keeps the order a DOS console shows.
// abnormal_end leaves the process without running exit handlers: index
// blocks still held by the B-tree buffer pool are not written back. Every
// end through here writes the run log's summary line first (run_log.h),
// with what the fatal messages said as its reason.
//
// A failure without an error number of the system's (errno 0: a read that
// met the end of its file, which the system does not count as an error) is
// reported as "unexpected end of file", never as the system's text for 0.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "exit_status.h"
#include "filedb.h"
#include "run_log.h"

namespace {

const char *system_text(int err) { return err == 0 ? "unexpected end of file" : std::strerror(err); }

// What the B-tree library last reported, for a fatal end that gave no
// message of its own (a cbt_report, then abnormal_end).
void note_index_failure() {
  if (cbt_error == 0) return;
  const char *error = cbt_error_text(cbt_error);
  const char *function = cbt_function_text(cbt_function);
  const char *context = cbt_context_text(cbt_context);
  std::string text = std::string(error ? error : "index error") + " (" + (function ? function : "?") +
                     ", " + (context ? context : "?") + ")";
  log_reason(text.c_str());
}

}  // namespace

void end_run(int status) {
  std::fflush(nullptr);  // every open output stream, standard output first
  log_finish(status);
  std::_Exit(status);
}

void abnormal_end() {
  std::fflush(nullptr);
  std::fputs("abnormal program termination\n", stderr);
  std::fflush(stderr);
  if (!log_reason_noted()) note_index_failure();
  end_run(EXIT_FATAL);
}

void error_report(const char *name) {
  int saved = errno;
  std::fflush(stdout);
  if (name != nullptr && *name != '\0') {
    std::fprintf(stderr, "%s: %s\n", name, system_text(saved));
  } else {
    std::fprintf(stderr, "%s\n", system_text(saved));
  }
  std::fflush(stderr);
  errno = saved;
}

void fatal(const char *fmt, ...) {
  va_list args, again;
  va_start(args, fmt);
  va_copy(again, args);
  int length = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string message(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(message.data(), message.size() + 1, fmt, again);
  va_end(again);
  std::fputs(message.c_str(), stdout);
  log_reason(message.c_str());
  abnormal_end();
}

void fatal_errno(const char *name) {
  int saved = errno;
  error_report(name);
  std::string text = name != nullptr && *name != '\0' ? std::string(name) + ": " : "";
  log_reason((text + system_text(saved)).c_str());
  abnormal_end();
}

void fatal_file_error(const char *action, const char *name) {
  int saved = errno;
  std::printf("%s `%s'\n", action, name);
  log_reason((std::string(action) + " `" + name + "'").c_str());
  errno = saved;
  fatal_errno(nullptr);
}

void fatal_open_error(const char *name) { fatal_file_error("couldn't open", name); }

void fatal_report(const char *text) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", text);
  log_reason(text);
  abnormal_end();
}

void assert_failed(const char *condition, const char *source, int line) {
  std::fflush(stdout);
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", condition, source, line);
  char text[512];
  std::snprintf(text, sizeof text, "Assertion failed: %s, file %s, line %d", condition, source, line);
  log_reason(text);
  abnormal_end();
}
