// DASKO's switches and usage text (the switch table is in dasko.h).
#include <cstdio>

#include "dasko.h"

// Turns the command line into flags that the rest of the run reads, or shows the usage text and
// tells the caller to stop. The flags start false as static data and are only ever set here, so
// repeating a switch is harmless.
ReindexOptions reindex_options;

void print_usage() {
  printf("Qavo 1.70 filesbbs.dat re-indexer\n");
  printf("  allowable command line switches are:\n");
  printf("    /o  include orphan files\n");
  printf("    /m  exclude missing files\n");
  printf("    /q  quick mode (don't update file date/time/size\n");
}

int read_switches(int argc, const char *const argv[]) {
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    if (arg[0] != '-' && arg[0] != '/') {  // "?" and plain words alike
      print_usage();
      return 0;
    }
    // The prefix check guarantees that arg[1] exists, if only as the terminator, so a lone "-"
    // ends in the default case. Later characters are ignored: "/orphans" acts as /o.
    char letter = arg[1];
    if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
    switch (letter) {
      case 'o': reindex_options.keep_orphans = true; break;
      case 'm': reindex_options.drop_missing = true; break;
      case 'q': reindex_options.quick = true; break;
      case 'v': reindex_options.verbose = true; break;
      default: print_usage(); return 0;
    }
  }
  return 1;
}
