// DASKO, the file-area re-indexer (the run is described in dasko.h).
#include "dasko.h"
#include "run_log.h"

int main(int argc, char *argv[]) {
  log_start("DASKO");
  return log_finish(dasko_main(argc, argv));
}
