// FDBTOOL: see fdbtool.h.
#include "fdbtool.h"

int main(int argc, char **argv) { return fdbtool_main(argc, argv); }
