// DASKO on any old database: the input gives filesbbs.dat and filesbbs.adx
// of a board of areas 1 to 4 (area 4 with a FILES.BBS, and files on disk
// in every area), and the switches. The run either stops through the fatal
// path or completes with status 0 or 1, and then the new database must be
// one the re-indexer builds (testsupport::rebuilt_database_problem).
//
// Input: byte (bit 0 /q, 1 /o, 2 /m, 3 no filesbbs.ndx, 4 the answer "n"
// to the re-create question), part (filesbbs.adx), rest (filesbbs.dat).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "boardgen.h"
#include "dasko.h"
#include "fuzz_support.h"
#include "testsupport.h"

namespace {

std::string board() { return fuzz_dir() + "dasko"; }

std::string empty_index;

}  // namespace

void dasko_setup() {
  std::vector<boardgen::Area> areas(4);
  for (uint16_t n = 1; n <= 4; ++n) {
    const std::string dir = board() + "/files" + std::to_string(n);
    areas[n - 1].number = n;
    areas[n - 1].downpath = dir + "/";
    fuzz_expect(boardgen::make_files(dir, {{"A.ZIP", 1, 0}, {"B.ZIP", 2, 0}, {"C.ARJ", 3, 0}}),
                "the area's files are made");
  }
  fuzz_expect(boardgen::write_listing(board() + "/files4/FILES.BBS", {"A.ZIP new", "*.ARJ arj", "GONE.ZIP", " -"}),
              "area 4's listing is written");
  fuzz_expect(boardgen::write_board(board(), areas), "the board is written");
  fuzz_expect(boardgen::write_prm(board() + "/board.prm", boardgen::Prm{}), "the parameter file is written");
  fuzz_expect(boardgen::write_index(board() + "/empty.ndx", {}), "an empty index is written");
  empty_index = boardgen::read_file(board() + "/empty.ndx");
  fuzz_file("yes", "y\n");
  fuzz_file("no", "n\n");
  setenv("QAVO", (board() + "/board.prm").c_str(), 1);
}

void dasko_run(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t choice = in.byte();
  fuzz_expect(boardgen::write_file(board() + "/filesbbs.adx", in.part()), "filesbbs.adx is written");
  fuzz_expect(boardgen::write_file(board() + "/filesbbs.dat", in.rest()), "filesbbs.dat is written");
  std::filesystem::remove(board() + "/filesbbs.ndx");
  if (!(choice & 8)) fuzz_expect(boardgen::write_file(board() + "/filesbbs.ndx", empty_index), "filesbbs.ndx");
  fuzz_expect(std::freopen((fuzz_dir() + (choice & 16 ? "no" : "yes")).c_str(), "r", stdin) != nullptr,
              "the answer is on standard input");

  std::vector<const char *> argv{"dasko"};
  if (choice & 1) argv.push_back("/q");
  if (choice & 2) argv.push_back("/o");
  if (choice & 4) argv.push_back("/m");
  dasko_reset();
  const int status = dasko_main(static_cast<int>(argv.size()), argv.data());
  fuzz_expect(status == 0 || status == 1, "a complete run ends with status 0 or 1");
  const std::string problem = testsupport::rebuilt_database_problem(board());
  if (!problem.empty()) std::fprintf(stderr, "fuzz: %s\n", problem.c_str());
  fuzz_expect(problem.empty(), "the new database is one the re-indexer builds");
}

void dasko_reset() {
  unlock_database();  // a fatal stop leaves the board's lock held
  free_strings(&current_record);
  cbexit();
  sysfile_fh = filesbbs_fh = new_dat_fh = new_adx_fh = 0;
  number_fdx = filesbbs_ndx = new_ndx = nullptr;
  release_area_table();
  reindex_options = ReindexOptions{};
  reindex_stats = ReindexStats{};
  listing_counters = ListingCounters{};
}
