// Starting hatch.exe for a catalogued file, and the activity log.
//
// hatch.exe is found in the current directory, then along PATH, and started
// without a shell. Its arguments travel on DOS as one command tail of at most
// 125 characters; a longer tail fails to start, like a missing program.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dos.h"
#include "nidrel.h"
#include "run_log.h"

// Stays null without /l, and log_line then prints to the console only; close_all sets it back to
// null after closing.
FILE *log_stream = nullptr;

namespace {

constexpr const char *kHatchProgram = "hatch.exe";
constexpr size_t LOG_MESSAGE_SIZE = 514;
constexpr const char *kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

// The switches /a, /f and /d are passed even when their value is unset, as the bare letter, while
// /c and /ON appear only when given. A release of 7 becomes "/R7".
std::vector<std::string> hatch_arguments(const NidrelRun &run) {
  char release[16];
  std::snprintf(release, sizeof release, "/R%ld", static_cast<long>(run.release));
  std::vector<std::string> args = {kHatchProgram, release};
  if (run.no_wait) args.push_back("/ON");
  if (run.tic_path) args.push_back("/c" + *run.tic_path);
  args.push_back("/a" + run.tag.value_or(""));
  args.push_back("/f" + run.file_name.value_or(""));
  args.push_back("/d" + run.description.value_or(""));
  return args;
}

int run_hatch(const NidrelRun &run) {
  std::vector<std::string> args = hatch_arguments(run);
  std::printf("invoking");
  // These pointers lead into the strings of args, which must stay unchanged until the spawn
  // returns.
  std::vector<const char *> argv;
  for (const std::string &arg : args) {
    std::printf(" %s", arg.c_str());
    argv.push_back(arg.c_str());
  }
  std::printf("\n");
  argv.push_back(nullptr);
  const std::string file = run.file_name.value_or(""), tag = run.tag.value_or("");
  if (dos_spawn(kHatchProgram, argv.data()) != 0) {
    log_line("!HATCH returned error status");
    log_event("hatch-failed", {{"file", file}, {"tag", tag}});
    // Makes nidrel_main stop its cycles with EXIT_CYCLE_FAILED. The catalogue step was committed
    // before this call, so the file's record stays in the database.
    return -1;
  }
  log_line(":area %s file %s -> %s", tag.c_str(), file.c_str(), run.description.value_or("").c_str());
  log_event("hatched", {{"file", file}, {"tag", tag}});
  log_count("hatched");
  return 1;
}

// Splits off the level mark: "!HATCH failed" on 5 March at 09:07:02 gives "! 05 Mar 09:07:02
// NIDREL HATCH failed".
std::string format_log_line(const char *message, const std::tm &when) {
  char line[LOG_MESSAGE_SIZE + 64];
  // An empty message has no text behind its mark, so the pointer stays on the terminator instead
  // of passing it.
  const char *rest = message[0] != '\0' ? message + 1 : message;
  std::snprintf(line, sizeof line, "%c %02i %s %02i:%02i:%02i NIDREL %s\n", message[0],
                when.tm_mday, kMonths[when.tm_mon % 12], when.tm_hour, when.tm_min, when.tm_sec,
                rest);
  return line;
}

void log_line(const char *fmt, ...) {
  char message[LOG_MESSAGE_SIZE] = {};
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(message, sizeof message, fmt, ap);
  va_end(ap);
  // A negative count is a formatting error and nothing is logged; a message that is too long is
  // merely cut to fit.
  if (n < 0) return;
  std::time_t now = std::time(nullptr);
  std::string line = format_log_line(message, *std::localtime(&now));
  std::fputs(line.c_str(), stdout);
  if (log_stream != nullptr) std::fputs(line.c_str(), log_stream);
}
