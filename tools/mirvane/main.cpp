// MIRVANE, the file-area converter. It takes no arguments: any shows the
// usage text.
#include "converter.h"
#include "run_log.h"

int main(int argc, char *argv[]) {
  log_start("MIRVANE");
  return log_finish(mirvane_command_line(argc, argv));
}
