// The walk of a damaged data file, timed: DASKO /q and `fdbtool check` on a
// board of one area whose filesbbs.dat is 4 MiB of bytes of one kind. The
// walk is what both spend their time in here (the area has no record to
// copy), so wall time over the size is the walk's cost per MiB.
//
//   sound       records back to back (what a sound board costs)
//   afiles      valid afiles back to back, each claiming a description of
//               65,520 bytes that runs over the next ones
//   claims      every eighth byte the start of an afile (flags 01h, a zero
//               in its name) that claims 65,092 bytes of texts without two
//               zero bytes in a row, its end falling between two such
//               starts: what made the walk before this one quadratic
//   random      random bytes
//   zeros       a hole of zero bytes
#include <cstdio>
#include <random>
#include <string>

#include "bench.h"
#include "boardgen.h"
#include "coding.h"

namespace bench {

namespace {

constexpr size_t kSize = 4 << 20;

std::string built(const std::string &relative) { return std::string(QAVO_BINARY_DIR) + "/" + relative; }

std::string afile(uint16_t descr_len) {
  boardgen::Record r = boardgen::make_record(1, "A.ZIP", AF_FILE);
  r.afile.descr_len = descr_len;
  return boardgen::record_bytes(r, true).substr(0, AFILE_SIZE);
}

std::string crafted(const std::string &kind) {
  std::string bytes;
  if (kind == "sound") {
    for (int i = 0; bytes.size() < kSize; ++i)
      bytes += boardgen::record_bytes(boardgen::make_record(1, "A.ZIP", AF_FILE, "record " + std::to_string(i)));
  } else if (kind == "afiles") {
    const std::string unit = afile(65520);
    while (bytes.size() < kSize) bytes += unit;
  } else if (kind == "claims") {
    // Flags 01h at 0 (and its zero high byte, the name's zero), the
    // description's length FE02h at 4, the two lengths 1 at 6 and 7: from
    // every eighth byte, 64 + 65,026 + 2 bytes, 4 past a multiple of 8.
    const std::string unit("\x01\x00\x41\x41\x02\xFE\x01\x01", 8);
    while (bytes.size() < kSize) bytes += unit;
  } else if (kind == "random") {
    std::mt19937 random(1);
    bytes.resize(kSize);
    for (char &c : bytes) c = static_cast<char>(random());
  } else {
    bytes.assign(kSize, '\0');
  }
  bytes.resize(kSize);
  return bytes;
}

}  // namespace

std::vector<WalkFigure> run_walks(const std::string &dir, int rounds) {
  const std::string root = dir + "/walk", bbs = root + "/bbs";
  boardgen::Area area;
  area.number = 1;
  area.name = "Damaged";
  area.downpath = "C:\\FILES\\";
  if (!boardgen::make_dir(bbs) || !boardgen::write_board(bbs, {area}) ||
      !boardgen::write_prm(bbs + "/board.prm", boardgen::Prm{})) {
    std::fprintf(stderr, "cannot make the board of the walk in %s\n", root.c_str());
    return {};
  }
  const std::vector<std::pair<std::string, std::string>> env = {{"QAVO", "C:\\BBS\\BOARD"},
                                                                {"QAVO_DRIVES", "C=" + root}};
  std::vector<WalkFigure> figures;
  for (const char *kind : {"sound", "afiles", "claims", "random", "zeros"}) {
    const std::string bytes = crafted(kind);
    std::vector<double> dasko, check;
    for (int round = 0; round < rounds; ++round) {
      std::fprintf(stderr, "walk of %s bytes, round %d of %d\n", kind, round + 1, rounds);
      std::vector<numb_idx> index = {numb_idx{1, 0, 0, 0, 0, 0}};
      if (!boardgen::write_file(bbs + "/filesbbs.dat", bytes) || !boardgen::write_area_index(bbs + "/filesbbs.adx", index) ||
          !boardgen::write_index(bbs + "/filesbbs.ndx", {})) {
        std::fprintf(stderr, "cannot write the database of the walk\n");
        return {};
      }
      const ChildRun c = run_child({built("tools/fdbtool/fdbtool"), "check", bbs}, {}, root, "/dev/null", "/dev/null");
      const ChildRun d = run_child({built("tools/dasko/dasko"), "/q"}, env, root, "/dev/null", root + "/dasko.out");
      if (d.status > 1 || c.status > 1) {
        std::fprintf(stderr, "DASKO (%d) or fdbtool (%d) failed on %s bytes (see %s/dasko.out)\n", d.status,
                     c.status, kind, root.c_str());
        return {};
      }
      dasko.push_back(d.seconds);
      check.push_back(c.seconds);
    }
    figures.push_back({kind, median(dasko), median(check), static_cast<double>(kSize) / (1 << 20)});
  }
  return figures;
}

}  // namespace bench
