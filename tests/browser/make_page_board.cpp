// Writes a board for the browser tests of the listing into the directory
// given (its drive C:): the sample board of the FDBTOOL tests
// (tool_test_util.h), or with --generated AREAS FILES a generated board
// with its database (boardgen::generate_file_base, seed 1).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "board_plan.h"
#include "tool_test_util.h"

int main(int argc, char **argv) {
  if (argc == 5 && std::string(argv[1]) == "--generated") {
    std::string error;
    if (!boardgen::generate_file_base(argv[4], std::atoi(argv[2]), std::atoi(argv[3]), 1, &error)) {
      std::fprintf(stderr, "make_page_board: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_page_board DIRECTORY\n       make_page_board --generated AREAS FILES DIRECTORY\n");
    return 2;
  }
  std::vector<int32_t> positions;
  if (!fdbtool_board::write(argv[1], &positions)) {
    std::fprintf(stderr, "make_page_board: cannot write the board in %s\n", argv[1]);
    return 1;
  }
  return 0;
}
