// The readers of text files on any bytes: a FILES.BBS listing (both
// readers' rules), a TIC or FLEA control file (GORVA's line reader) and
// tic.cfg. Each checks what every record or entry it yields must be.
//
// Inputs: listing: byte (bit 0 the re-indexer's rules, bit 1 area 0),
// rest (the listing). Control file: byte (the FLEA pass and /s), rest
// (the file). tic.cfg: byte (GORVA's reader, quiet, verbose), rest.
#include <cstdio>
#include <cstring>
#include <string>

#include "boardgen.h"
#include "dos.h"
#include "echo.h"
#include "fuzz_support.h"
#include "gorva.h"
#include "listing.h"

namespace {

// Runs the listing, control file and tic.cfg readers on arbitrary bytes and aborts when a result
// breaks a rule. Each run takes a choice byte, writes the rest to a file in the fuzz folder and
// hands that to the reader under test. The listing and control file runs share this record through
// entry, so its texts must be freed before the next input; when the fatal path cuts a run short,
// the reset functions do that.
Afile afile;
FileEntry entry{0, &afile, nullptr, nullptr, nullptr};

// A missing text counts as length 0, so a record without one must store 0 as well.
size_t text_length(const char *text) { return text != nullptr ? std::strlen(text) : 0; }

// Called by read_listing through the writer table, while the texts of the entry are still held.
void check_record(FileEntry *e, void *) {
  const Afile &a = *e->afile;
  const size_t name = std::strlen(a.name);
  fuzz_expect(name <= AF_NAME_MAX, "a name of at most 12 characters");
  if (a.flags & (AF_FILE | AF_WILDCARD)) fuzz_expect(name >= 1, "a file record has a name");
  fuzz_expect(a.descr_len == text_length(e->descr), "the description's length");
  fuzz_expect(a.altpath_len == text_length(e->altpath) && text_length(e->altpath) <= 255,
              "the alternate path's length");
}

void check_expanded(FileEntry *e, void *) {
  // Compared as a whole, so one flag too many fails as surely as one missing.
  fuzz_expect(e->afile->flags == (AF_FILE | AF_EXPANDED), "an expanded entry's flags");
}

void board_with_sysfile() {
  std::vector<boardgen::Area> areas(2);
  areas[0].number = 1;
  areas[0].downpath = "C:\\FILES\\NODES\\";
  areas[1].number = 2;
  areas[1].downpath = fuzz_dir() + "area/";
  // The board has to be written before SYSFILE.DAT can be opened below.
  fuzz_expect(boardgen::write_board(fuzz_dir(), areas), "the board is written");
  std::strcpy(system_path, fuzz_dir().c_str());
  // Opened here, once: get_area_number keeps the handle for the process.
  sysfile_fh = hopen((fuzz_dir() + "SYSFILE.DAT").c_str(), DOS_READ);
  fuzz_expect(sysfile_fh > 0, "SYSFILE.DAT opens");
}

}  // namespace

void listing_setup() {
  // Real files give the names and wildcards of a listing something to match: *.ZIP fits A.ZIP and
  // B.ZIP.
  fuzz_expect(boardgen::make_files(fuzz_dir() + "area", {{"A.ZIP", 1, 0}, {"B.ZIP", 2, 0}, {"C.ARJ", 3, 0},
                                                          {"README.TXT", 4, 0}}),
              "the area's files are made");
}

void listing_run(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t choice = in.byte();
  fuzz_file("area/FILES.BBS", in.rest());
  const std::string downpath = fuzz_dir() + "area/";
  // Bit 1 gives area 0, otherwise 7; a choice of 3 is thus area 0 under the re-indexer's rules.
  ListingArea area{static_cast<uint16_t>(choice & 2 ? 0 : 7), downpath.c_str(), 16, 0};
  const ListingWriter writer{check_record, check_expanded, nullptr, nullptr, nullptr, nullptr};
  read_listing(&area, (downpath + "FILES.BBS").c_str(), choice & 1 ? &reindexer_rules : &converter_rules,
               &writer, &entry);
  fuzz_expect(entry.descr == nullptr && entry.altpath == nullptr, "the reader releases the texts");
}

void listing_reset() { free_strings(&entry); }

void control_file_setup() {
  board_with_sysfile();
  // The first two directories are those of board areas 1 and 2; C:\NONE belongs to no area, so
  // ORPHAN is a tag without one. The table is read once here and serves every control file input.
  fuzz_file("tic.cfg", "in " + fuzz_dir() + "in\nAREA C:\\FILES\\NODES NODELIST\nAREA " + fuzz_dir() +
                           "area UTILS\nlocal DupByCrc\nAREA C:\\NONE ORPHAN\n");
  EchoOptions opt;
  opt.gorva_mode = true;
  opt.quiet = true;
  read_tic_config((fuzz_dir() + "tic.cfg").c_str(), opt);
}

void control_file_run(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t choice = in.byte();
  fuzz_file("control.tic", in.rest());
  GorvaRun run;
  run.sender = choice & 1;
  run.flea = (choice & 2) ? FleaPass::reading : FleaPass::off;
  ControlFile cf;
  FILE *file = dos_fopen((fuzz_dir() + "control.tic").c_str(), "r");
  fuzz_expect(file != nullptr, "the control file opens");
  // fgets hands over at most 511 characters, so a line of 600 reaches the reader as two calls, the
  // second starting in mid-line.
  char line[512];
  while (std::fgets(line, sizeof line, file) != nullptr) read_control_line(line, run, &cf, &entry);
  std::fclose(file);
  fuzz_expect(std::strlen(afile.name) <= AF_NAME_MAX, "a name of at most 12 characters");
  // An area other than -1 requires tic_index to lie within the table read during setup.
  if (cf.area != -1) fuzz_expect(cf.tic_index >= 0 && cf.tic_index < tic_area_count, "the tag's entry");
  // The results are dropped; the two calls are made just to run them on whatever name the input
  // left.
  name_holds_path(afile.name);
  name_holds_wildcard(afile.name);
  free_strings(&entry);
  // Clears the name and flags too, so that the next input starts from an empty record.
  afile = Afile{};
}

void tic_config_setup() { board_with_sysfile(); }

void tic_config_run(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t choice = in.byte();
  fuzz_file("tic.cfg", in.rest());
  EchoOptions opt;
  opt.gorva_mode = choice & 1;
  opt.quiet = choice & 2;
  opt.verbose = choice & 4;
  read_tic_config((fuzz_dir() + "tic.cfg").c_str(), opt);
  for (int i = 0; i < tic_area_count; ++i) {
    fuzz_expect(tic_areas[i].tag != nullptr && tic_areas[i].tag[0] != '\0', "an entry has a tag");
    // Starts at -1 so that a lookup that leaves it unset fails the check.
    int index = -1;
    find_tic_area(tic_areas[i].tag, &index);
    // Tags may repeat: if entries 0 and 2 share one, looking up entry 2's tag may give 0, but
    // never a later entry.
    fuzz_expect(index >= 0 && index <= i, "a tag finds its entry or an earlier one");
  }
  // An empty string must be skipped, as it has no last character to look at.
  if (tic_inbound != nullptr && tic_inbound[0] != '\0') {
    const char last = tic_inbound[std::strlen(tic_inbound) - 1];
    fuzz_expect(last == '\\' || last == '/', "the inbound directory ends with a separator");
  }
}

// Serves both the control file and tic.cfg targets; the texts go first, while the entry still
// points to them.
void text_reset() {
  free_strings(&entry);
  afile = Afile{};
}
