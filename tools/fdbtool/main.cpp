// FDBTOOL: see fdbtool.h.
#include "fdbtool.h"
#include "run_log.h"

// Brackets fdbtool_main with the run log; log_finish turns its status into the exit code.
int main(int argc, char **argv) {
  log_start("FDBTOOL");
  return log_finish(fdbtool_main(argc, argv));
}
