// DASKO, the file-area re-indexer (the run is described in dasko.h).
#include "dasko.h"

int main(int argc, char *argv[]) { return dasko_main(argc, argv); }
