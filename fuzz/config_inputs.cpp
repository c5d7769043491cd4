// The readers of the board's own files on any bytes: the parameter file
// (find_system_path) and SYSFILE.DAT, as the tools read it: the area of a
// download directory (get_area_number), DASKO's sorted area list and area
// records found through number.fdx, and the area defaults of GORVA and
// NIDREL. number.fdx names records at offsets that a damaged SYSFILE.DAT
// may not have.
//
// Inputs: parameter file: rest. SYSFILE.DAT: part (a download directory
// to look for), rest (the file).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "boardgen.h"
#include "dasko.h"
#include "echo.h"
#include "fuzz_support.h"

namespace {

constexpr int kAreas = 10;

}  // namespace

void parameter_file_setup() {
  // No "." in the name: ".prm" is appended.
  setenv("QAVO", (fuzz_dir() + "board").c_str(), 1);
}

void parameter_file_run(const uint8_t *data, size_t size) {
  fuzz_file("board.prm", FuzzInput(data, size).rest());
  find_system_path();
  fuzz_expect(std::strlen(system_path) <= SYSTEM_PATH_MAX, "the system path fits");
}

void sysfile_setup() {
  const int32_t items[kAreas] = {0, 126, 130, 252, 400, 1000, 5000, 65535, 70000, -1};
  std::vector<boardgen::KeyItem> keys;
  for (int n = 0; n < kAreas; ++n) {
    char key[8];
    std::snprintf(key, sizeof key, "%05d", n);
    keys.push_back({key, items[n]});
  }
  fuzz_expect(boardgen::write_index(fuzz_dir() + "number.fdx", keys), "number.fdx is written");
  std::strcpy(system_path, fuzz_dir().c_str());
  fuzz_expect(cbinit(0, 0) == 1, "the B-tree library starts");
  number_fdx = cbopen((fuzz_dir() + "number.fdx").c_str(), nullptr);
  fuzz_expect(number_fdx != nullptr, "number.fdx opens");
}

void sysfile_run(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  const std::string directory = in.part();
  fuzz_file("SYSFILE.DAT", in.rest());
  sysfile_fh = 0;  // opened anew by get_area_number
  const std::string wanted = directory.c_str();
  get_area_number(wanted.empty() ? "C:\\FILES" : wanted.c_str());
  std::vector<uint16_t> areas;
  read_sysfile_areas(&areas);
  for (size_t i = 1; i < areas.size(); ++i) fuzz_expect(areas[i - 1] < areas[i], "the area list is sorted");
  for (uint16_t n = 0; n + 1 < kAreas; ++n) {
    lookup_area_record(n);
    fuzz_expect(std::strlen(area_turn.downpath) <= 255, "a download directory fits");
    Afile a{};
    area_defaults(n, &a);
  }
  lookup_area_record(kAreas - 1);  // a negative offset: the fatal path
}

void config_reset() { sysfile_fh = 0; }  // the driver closes what the input opened
