// DASKO's switches and usage text (the switch table is in dasko.h).
#include <cstdio>

#include "dasko.h"
#include "exit_status.h"

// Holds the switches as flags that the record writer and the block copy consult later in the run.
// Arguments are taken left to right; a help request or a bad argument ends the parse at once, and
// flags set before it stay set.
ReindexOptions reindex_options;

void print_usage() {
  printf("Qavo 1.70 filesbbs.dat re-indexer\n");
  printf("  allowable command line switches are:\n");
  printf("    /o  include orphan files\n");
  printf("    /m  exclude missing files\n");
  printf("    /q  quick mode (don't update file date/time/size\n");
  printf("    /v  show the data file's size at start-up\n");
}

int read_switches(int argc, const char *const argv[]) {
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    // Tested before the prefix check, so that a bare "?" ends with status 0 instead of being
    // refused for lacking a dash.
    if (asks_for_help(arg)) {
      print_usage();
      return EXIT_OK;
    }
    if (arg[0] != '-' && arg[0] != '/') {
      report_bad_usage("unknown argument `%s'", arg);
      print_usage();
      return EXIT_USAGE;
    }
    // Only this letter counts: "/orphans" acts as "/o".
    char letter = arg[1];
    if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
    switch (letter) {
      case 'o': reindex_options.keep_orphans = true; break;
      case 'm': reindex_options.drop_missing = true; break;
      case 'q': reindex_options.quick = true; break;
      case 'v': reindex_options.verbose = true; break;
      default:
        report_bad_usage("unknown switch `%s'", arg);
        print_usage();
        return EXIT_USAGE;
    }
  }
  return SWITCHES_READ;
}
