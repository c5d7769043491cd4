// Shared pieces of the echo tests: a small board and stdout capture.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "boardgen.h"
#include "echo.h"

namespace echo_test {

// The areas of every test board: 1 and 2 known to number.fdx, 7 not.
inline std::vector<boardgen::Area> board_areas() {
  std::vector<boardgen::Area> areas(3);
  areas[0].number = 1;
  areas[0].name = "Nodelists";
  areas[0].downpath = "C:\\FILES\\NODES\\";
  areas[0].privilege = 20;
  areas[0].keys = 0x12345678;
  areas[1].number = 2;
  areas[1].name = "Uploads";
  areas[1].downpath = "C:\\FILES\\UP";
  areas[1].privilege = 30;
  areas[1].keys = 0xF0;
  areas[2].number = 7;
  areas[2].name = "Hidden";
  areas[2].downpath = "C:\\FILES\\SEVEN\\";
  areas[2].privilege = 99;
  areas[2].keys = 0xFFFF;
  areas[2].in_number_fdx = false;
  return areas;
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
