// Pieces of test boards that the tests of several folders share.
#include <cstdio>

#include "testsupport.h"

namespace testsupport {

// Builders of the fixed areas and boards that tests compare against. hex goes through uint32_t
// first, so that a negative position such as -1 prints as FFFFFFFF even where long has 64 bits.
// write_uploads_board writes its three parts in turn and stops with false at the first that fails.
std::string hex(int32_t position) {
  char text[16];
  std::snprintf(text, sizeof text, "%lX", static_cast<unsigned long>(static_cast<uint32_t>(position)));
  return text;
}

boardgen::Area make_area(uint16_t number, const std::string &name, const std::string &downpath,
                         uint8_t privilege, uint32_t keys) {
  boardgen::Area a;
  a.number = number;
  a.name = name;
  a.downpath = downpath;
  a.privilege = privilege;
  a.keys = keys;
  return a;
}

bool write_uploads_board(const std::string &dir) {
  return boardgen::write_board(dir, {make_area(1, "Uploads", "C:\\FILES\\")}) &&
         boardgen::write_prm(dir + "/board.prm", boardgen::Prm{}) &&
         boardgen::write_database(dir, {boardgen::make_record(1, "", AF_COMMENT, "Uploads")});
}

std::vector<boardgen::Area> catalogue_areas(const std::string &second_name,
                                            const std::string &second_dir) {
  std::vector<boardgen::Area> areas = {make_area(1, "Nodelists", "C:\\FILES\\NODES\\", 20, 0x12345678),
                                       make_area(2, second_name, second_dir, 30, 0xF0),
                                       make_area(7, "Hidden", "C:\\FILES\\SEVEN\\", 99, 0xFFFF)};
  // Index 2 is area 7 by its place in the list above, so reordering the list would clear the flag
  // of another area.
  areas[2].in_number_fdx = false;
  return areas;
}

}  // namespace testsupport
