// NIDREL, the hatch pre-processor (the run is described in nidrel.h).
#include "nidrel.h"

int main(int argc, char *argv[]) { return nidrel_main(argc, argv); }
