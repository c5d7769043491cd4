// NIDREL's switches: "-" or "/", one letter of either case, the value
// directly behind the letter. /d takes the rest of the command line; /R
// takes a whole number of days from 0 to 255 (hatch.exe's range).
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nidrel.h"

namespace {

constexpr const char *kWhiteSpace = " \t\n\v\f\r";

// /d: the text behind the letter, then a blank and each following argument.
// The length counted is that of the pieces as given.
ParseResult take_description(int first, int argc, const char *const argv[], NidrelRun *run) {
  const char *head = argv[first] + 2;
  size_t length = std::strlen(head);
  for (int i = first + 1; i < argc; ++i) length += std::strlen(argv[i]) + 1;
  if (length > DESCRIPTION_MAX) return ParseResult::description_too_long;
  std::string text = head + std::strspn(head, kWhiteSpace);
  for (int i = first + 1; i < argc; ++i) {
    text += ' ';
    text += argv[i];
  }
  run->description = text;
  return ParseResult::ok;
}

}  // namespace

int32_t read_long(const char *text) {
  long long value = std::strtoll(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

bool read_release_switch(const char *text, int32_t *days) {
  size_t digits = std::strspn(text, "0123456789");
  if (digits == 0 || digits > 3 || text[digits] != '\0') return false;
  int value = std::atoi(text);
  if (value > RELEASE_DAYS_MAX) return false;
  *days = value;
  return true;
}

ParseResult parse_command_line(int argc, const char *const argv[], NidrelRun *run,
                               std::string *complaint) {
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    if (asks_for_help(arg)) return ParseResult::help;
    if (arg[0] != '-' && arg[0] != '/') {
      *complaint = std::string("unknown argument `") + arg + "'";
      return ParseResult::bad_usage;
    }
    const char *value = arg + 2;
    switch (std::tolower(static_cast<unsigned char>(arg[1]))) {
      case 'a':
        run->tag = value;
        run->area_given = true;
        break;
      case 'c':
        // The configuration reader needs a name: an empty one is no switch.
        if (*value == '\0') {
          *complaint = std::string("switch `") + arg + "' needs a file name";
          return ParseResult::bad_usage;
        }
        run->tic_path = value;
        break;
      case 'd':
        return take_description(i, argc, argv, run);
      case 'f':
        run->file_name = value;
        break;
      case 'l':
        run->log_path = value;
        break;
      case 'o':
        run->no_wait = true;
        break;
      case 'q':
        run->echo.quiet = true;
        break;
      case 'r':
        if (!read_release_switch(value, &run->release)) {
          *complaint = std::string("release `") + value + "' is not a whole number of days from 0 to " +
                       std::to_string(RELEASE_DAYS_MAX);
          return ParseResult::bad_usage;
        }
        run->release_given = true;
        break;
      case 'v':
        run->echo.verbose = true;
        break;
      default:
        *complaint = std::string("unknown switch `") + arg + "'";
        return ParseResult::bad_usage;
    }
  }
  return ParseResult::ok;
}

void print_usage() {
  std::printf("HATCH a file and update Qavo 1.70 file database\n");
  std::printf("   command line switches are:\n");
  std::printf("    /a  file echo area name\n");
  std::printf("    /c  TIC configuration file name\n");
  std::printf("    /d  file description (must be last arg)\n");
  std::printf("    /f  name of file to HATCH\n");
  std::printf("    /l  log file name\n");
  std::printf("    /ON no wait\n");
  std::printf("    /Rxx release in xx days\n");
  std::printf("    /v  verbose gives very detailed output (for debugging)\n");
  std::printf("    /q  quiet mode\n");
}
