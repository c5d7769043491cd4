// Helpers shared by the filedb tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "boardgen.h"

// In a death-test child: standard output goes to the file from here on.
inline void stdout_to_file(const std::string &path) {
  if (std::freopen(path.c_str(), "w", stdout) == nullptr) std::_Exit(99);
}

// The statement must end the process through the fatal path: exit status
// 3, standard error matching err_regex (which ends with the termination
// line), and exactly out_text on standard output.
#define EXPECT_FATAL(statement, out_text, err_regex)                                  \
  do {                                                                                \
    boardgen::TempBoard fatal_dir_;                                                   \
    std::string fatal_out_ = fatal_dir_.file("stdout.txt");                           \
    EXPECT_EXIT(                                                                      \
        {                                                                             \
          stdout_to_file(fatal_out_);                                                 \
          statement;                                                                  \
        },                                                                            \
        testing::ExitedWithCode(3), err_regex);                                       \
    EXPECT_EQ(boardgen::read_file(fatal_out_), out_text);                             \
  } while (0)

constexpr const char *kTermination = "abnormal program termination\n$";
