// mkboard, the maker of boards to try the tools on (the run is described in
// mkboard.h).
#include "mkboard.h"

int main(int argc, char *argv[]) { return mkboard_main(argc, argv); }
