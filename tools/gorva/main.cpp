// GORVA, the TIC importer (the run is described in gorva.h).
#include "gorva.h"

int main(int argc, char *argv[]) { return gorva_main(argc, argv); }
