// mkboard: makes a board in a host directory (drive C:) from a board
// description text or generated for timing, through lib/boardgen's
// board_plan.h, and tells how to point the tools at it.
//
//   mkboard DESCRIPTION DIR
//   mkboard --areas N --files M [--seed S] [--tics T] DIR
//
// Exit statuses (exit_status.h): 0 after the board was written and after
// --help and --version; 2 for a malformed command line; 3 when the description cannot be
// read or is malformed, or the board cannot be written.
#pragma once

#include <string>
#include <vector>

struct MkboardOptions {
  std::string description;  // "" = generated
  std::string dir;
  int areas = 50;
  int files = 2000;
  unsigned seed = 1;
  int tics = 500;
  bool help = false;
  bool version = false;
};

// Reads the arguments after the program name. False with *error naming
// the first bad argument.
bool parse_mkboard_args(const std::vector<std::string> &args, MkboardOptions *options,
                        std::string *error);

int mkboard_main(int argc, char *argv[]);
