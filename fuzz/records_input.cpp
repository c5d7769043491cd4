// The record routines on any data file: the input gives filesbbs.dat and
// filesbbs.adx of a board of areas 1 to 3. The database set is opened,
// records are added with add_record to areas the input names, a chain is
// followed with get_last_link and the data file walked with read_record
// from its start; then the set is closed. A damaged file may stop the run through
// the fatal path (a normal outcome); nothing else may go wrong, and every
// record that add_record put in must read back whole where it said.
//
// Input: part (filesbbs.adx), byte (area of the first addition), byte (of
// the second), part (a description), rest (filesbbs.dat).
#include <cstring>
#include <string>

#include "boardgen.h"
#include "dos.h"
#include "filedb.h"
#include "fuzz_support.h"

namespace {

constexpr int kWalkLimit = 5000;

std::string empty_index;
Afile afile, back;
FileEntry entry{0, &afile, nullptr, nullptr, nullptr};
FileEntry again{0, &back, nullptr, nullptr, nullptr};  // an added record read back

char *copy_of(const std::string &text) {
  char *copy = static_cast<char *>(checked_malloc(static_cast<uint16_t>(text.size() + 1)));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

void add(uint16_t area, const std::string &descr) {
  afile = Afile{};
  afile.area = area;
  std::strcpy(afile.name, "NEW.ZIP");
  afile.flags = AF_FILE;
  if (!descr.empty()) entry.descr = copy_of(descr.c_str());
  const int32_t at = hseek(filesbbs_fh, 0, DOS_SEEK_END);
  add_record(&entry);
  again.datfh = filesbbs_fh;
  fuzz_expect(read_record(at, &again) == 0 && back.area == area && std::strcmp(back.name, "NEW.ZIP") == 0,
              "an added record reads back at its position");
  free_strings(&again);
  free_strings(&entry);
}

}  // namespace

void records_setup() {
  std::vector<boardgen::Area> areas(3);
  for (uint16_t n = 1; n <= 3; ++n) {
    areas[n - 1].number = n;
    areas[n - 1].downpath = fuzz_dir() + "files/";
  }
  fuzz_expect(boardgen::write_board(fuzz_dir(), areas), "the board is written");
  fuzz_expect(boardgen::write_index(fuzz_dir() + "empty.ndx", {}), "an empty index is written");
  empty_index = boardgen::read_file(fuzz_dir() + "empty.ndx");
  std::strcpy(system_path, fuzz_dir().c_str());
}

void records_run(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  fuzz_file("filesbbs.adx", in.part());
  const uint16_t first_area = in.byte() % 4, second_area = in.byte() % 4;
  const std::string descr = in.part();
  fuzz_file("filesbbs.dat", in.rest());
  fuzz_file("filesbbs.ndx", empty_index);
  release_area_table();
  open_database();
  entry.datfh = filesbbs_fh;
  if (first_area != 0) add(first_area, descr.substr(0, 200));
  if (second_area != 0) add(second_area, "");
  Afile last;
  get_last_link(0, &last, filesbbs_fh);
  // The walk last: a record cut short ends it through the fatal path.
  int32_t position = 0;
  for (int n = 0; n < kWalkLimit && read_record(position, &entry) == 0; ++n) position = htell(filesbbs_fh);
  free_strings(&entry);
  close_database();
}

void records_reset() {
  free_strings(&entry);
  free_strings(&again);
  cbexit();
  filesbbs_fh = sysfile_fh = 0;
  filesbbs_ndx = number_fdx = nullptr;
  release_area_table();
}
