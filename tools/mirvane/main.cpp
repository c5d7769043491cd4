// MIRVANE, the file-area converter. It takes no arguments.
#include "converter.h"

int main() { return mirvane_main(); }
