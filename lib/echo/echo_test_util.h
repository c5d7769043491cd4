// Shared pieces of the echo tests: the areas of a small board (those of
// the NIDREL and GORVA tests too, from testsupport) and stdout capture.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "boardgen.h"
#include "echo.h"
#include "testsupport.h"

namespace echo_test {

// The areas of every test board: 1 Nodelists, 2 Uploads (C:\FILES\UP)
// and 7 Hidden, which number.fdx does not know.
inline std::vector<boardgen::Area> board_areas() {
  return testsupport::catalogue_areas("Uploads", "C:\\FILES\\UP");
}

// The name as the library opens it (capitalize_words applied).
inline std::string capitalized(const std::string &name) {
  std::vector<char> copy(name.begin(), name.end());
  copy.push_back('\0');
  capitalize_words(copy.data());
  return copy.data();
}

// Runs `step` and returns what it printed on standard output.
template <typename Step>
std::string stdout_of(Step step) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  step();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

}  // namespace echo_test
