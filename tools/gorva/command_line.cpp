// GORVA's switches: "-" or "/" and one letter of either case; /c takes the
// rest of the argument, the other letters ignore anything behind them.
#include <cctype>
#include <cstdio>

#include "gorva.h"

GorvaArgs parse_command_line(int argc, const char *const argv[], GorvaRun *run) {
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    if (asks_for_help(arg)) return GorvaArgs::help;
    if (arg[0] != '-' && arg[0] != '/') {
      report_bad_usage("unknown argument `%s'", arg);
      return GorvaArgs::bad_usage;
    }
    switch (std::tolower(static_cast<unsigned char>(arg[1]))) {
      case 'c':
        // The configuration reader needs a name: an empty one is no switch.
        if (arg[2] == '\0') {
          report_bad_usage("switch `%s' needs a file name", arg);
          return GorvaArgs::bad_usage;
        }
        run->config = arg + 2;
        break;
      case 'd':
        run->echo.no_duplicates = true;
        break;
      case 's':
        run->sender = true;
        break;
      case 'q':
        run->echo.quiet = true;
        break;
      case 'v':
        run->echo.verbose = true;
        break;
      default:
        report_bad_usage("unknown switch `%s'", arg);
        return GorvaArgs::bad_usage;
    }
  }
  return GorvaArgs::ok;
}

void print_usage() {
  std::printf("Qavo 1.70 update file database from TIC/FLEA files\n");
  std::printf("   command line switches are:\n");
  std::printf("    /c  TIC configuration file name\n");
  std::printf("    /d  no duplicate file entries\n");
  std::printf("    /s  use sender instead of originator for uploader name\n");
  std::printf("    /q  quiet mode\n");
  std::printf("    /v  verbose gives very detailed output (for debugging)\n");
}
