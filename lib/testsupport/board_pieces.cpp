// Pieces of test boards that the tests of several folders share.
#include <cstdio>

#include "testsupport.h"

namespace testsupport {

std::string hex(int32_t position) {
  char text[16];
  std::snprintf(text, sizeof text, "%lX", static_cast<unsigned long>(static_cast<uint32_t>(position)));
  return text;
}

std::vector<boardgen::Area> catalogue_areas(const std::string &second_name,
                                            const std::string &second_dir) {
  std::vector<boardgen::Area> areas(3);
  areas[0].number = 1;
  areas[0].name = "Nodelists";
  areas[0].downpath = "C:\\FILES\\NODES\\";
  areas[0].privilege = 20;
  areas[0].keys = 0x12345678;
  areas[1].number = 2;
  areas[1].name = second_name;
  areas[1].downpath = second_dir;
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

}  // namespace testsupport
