// GORVA, the TIC importer (the run is described in gorva.h).
#include "gorva.h"
#include "run_log.h"

int main(int argc, char *argv[]) {
  log_start("GORVA");
  return log_finish(gorva_main(argc, argv));
}
