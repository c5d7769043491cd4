// Writes the sample board of the FDBTOOL tests (tool_test_util.h) into the
// directory given (its drive C:), for the browser test of the listing page.
#include <cstdio>

#include "tool_test_util.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_page_board DIRECTORY\n");
    return 2;
  }
  std::vector<int32_t> positions;
  if (!fdbtool_board::write(argv[1], &positions)) {
    std::fprintf(stderr, "make_page_board: cannot write the board in %s\n", argv[1]);
    return 1;
  }
  return 0;
}
