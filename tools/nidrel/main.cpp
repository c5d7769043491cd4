// NIDREL, the hatch pre-processor (the run is described in nidrel.h).
#include "nidrel.h"
#include "run_log.h"

int main(int argc, char *argv[]) {
  log_start("NIDREL");
  return log_finish(nidrel_main(argc, argv));
}
