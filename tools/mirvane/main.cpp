// MIRVANE, the file-area converter. It takes no arguments.
#include "converter.h"
#include "run_log.h"

int main() {
  log_start("MIRVANE");
  return log_finish(mirvane_main());
}
